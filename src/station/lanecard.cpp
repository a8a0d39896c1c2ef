/*
 * Builds one lane's card and changes it as it is told, keeping no state but what the widgets hold.
 * A unit runs through showStarted, which wipes the last one, then showState as it goes on, and
 * ends in showResult or showStopped. The reason and the printed label share room on the card, so
 * showLabel and showResult each look at the other's widget to settle which lines stay visible.
 */
#include "lanecard.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace station {

namespace {

// Ends in a semicolon, as kFailStyle does, because showResult appends kResultStyle to it to make
// one style sheet.
const QString kPassStyle = QStringLiteral("color: white; background-color: rgb(0, 150, 60); border-radius: 4px; padding: 2px 10px;");
const QString kFailStyle = QStringLiteral("color: white; background-color: rgb(200, 30, 30); border-radius: 4px; padding: 2px 10px;");
// Read from two metres: the lane's state and its result.
const QString kStateStyle = QStringLiteral("font-size: 15pt; font-weight: bold;");
const QString kResultStyle = QStringLiteral(" font-size: 22pt; font-weight: bold;");

QString unitText(const QString &serial)
{
    return serial.isEmpty() ? QString() : QStringLiteral("Unit ") + serial;
}

}  // namespace

LaneCard::LaneCard(const QString &port, QWidget *parent) : QFrame(parent)
{
    setFrameShape(QFrame::StyledPanel);
    // The children's object names are the same on every card, so a search for one must start from
    // the card with this name.
    setObjectName(QStringLiteral("lane:") + port);
    // A card: port and serial, the state in large type, the bar, the result
    // in larger type, Start and Stop.
    auto *card = new QVBoxLayout(this);
    card->setContentsMargins(8, 6, 8, 6);
    card->setSpacing(4);
    auto *top = new QHBoxLayout;
    // A port given as a path, such as /dev/ttyUSB0, shows as ttyUSB0; the tooltip keeps it whole.
    auto *name = new QLabel(QFileInfo(port).fileName());
    name->setObjectName(QStringLiteral("labelPort"));
    name->setToolTip(port);
    name->setStyleSheet(QStringLiteral("font-weight: bold;"));
    serial_ = new QLineEdit;
    serial_->setObjectName(QStringLiteral("lineEditSerial"));
    serial_->setToolTip(QStringLiteral("The serial of the next unit on this adapter. A scanner's Enter starts the unit."));
    top->addWidget(name);
    top->addWidget(serial_, 1);
    state_ = new QLabel(QStringLiteral("Checking the adapter"));
    state_->setObjectName(QStringLiteral("labelState"));
    state_->setStyleSheet(kStateStyle);
    bar_ = new QProgressBar;
    bar_->setObjectName(QStringLiteral("progressBar"));
    bar_->setRange(0, 100);
    bar_->setValue(0);
    bar_->setFormat(QStringLiteral("%p %"));
    bar_->setAlignment(Qt::AlignCenter);
    result_ = new QLabel;
    result_->setObjectName(QStringLiteral("labelResult"));
    result_->setAlignment(Qt::AlignCenter);
    result_->setMinimumHeight(42);
    result_->setStyleSheet(kResultStyle);
    reason_ = new QLabel;
    reason_->setObjectName(QStringLiteral("labelReason"));
    reason_->setWordWrap(true);
    reason_->setStyleSheet(QStringLiteral("color: rgb(200, 30, 30);"));
    unit_ = new QLabel;
    unit_->setObjectName(QStringLiteral("labelUnit"));
    // Whether the unit's label was printed, in smaller type: it takes the
    // line of a PASS unit's (empty) reason, so that eight lanes still fit.
    label_ = new QLabel;
    label_->setObjectName(QStringLiteral("labelPrinted"));
    label_->setWordWrap(true);
    label_->hide();   // a job without a label prints none
    start_ = new QPushButton(QStringLiteral("Start"));
    start_->setObjectName(QStringLiteral("btnStart"));
    // Both buttons stay off until setButtons says otherwise.
    start_->setEnabled(false);
    stop_ = new QPushButton(QStringLiteral("Stop"));
    stop_->setObjectName(QStringLiteral("btnStop"));
    stop_->setToolTip(QStringLiteral("Stops this unit between two frames; it is not recorded."));
    stop_->setEnabled(false);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(start_);
    buttons->addWidget(stop_);
    // The widgets were made without a parent: adding their layouts to the card's makes the card
    // their owner, which deletes them with itself.
    card->addLayout(top);
    card->addWidget(state_);
    card->addWidget(bar_);
    card->addWidget(result_);
    card->addWidget(reason_);
    card->addWidget(label_);
    card->addWidget(unit_);
    card->addStretch(1);
    card->addLayout(buttons);
}

void LaneCard::showState(const QString &text, int percent)
{
    state_->setText(text);
    // The lane sends -1 with texts such as "Ready" or "Printing the label", and the bar then stays
    // where the unit left it.
    if (percent >= 0)
        bar_->setValue(percent);
}

void LaneCard::showStarted(const QString &serial)
{
    result_->clear();
    // Drops the green or red background too, which clearing the text alone would leave.
    result_->setStyleSheet(kResultStyle);
    reason_->clear();
    bar_->setValue(0);
    // The lane may have numbered this unit itself, so the field takes the serial really used.
    serial_->setText(serial);
    unit_->setText(unitText(serial));
    label_->clear();
    label_->hide();
    // showLabel or showResult may have hidden the empty reason of the unit before.
    reason_->show();
}

void LaneCard::showResult(bool pass, const QString &reason, const QString &serial)
{
    result_->setText(pass ? QStringLiteral("PASS") : QStringLiteral("FAIL"));
    result_->setStyleSheet((pass ? kPassStyle : kFailStyle) + kResultStyle);
    reason_->setText(pass ? QString() : reason);
    reason_->setToolTip(reason);
    // A PASS with a label hides the empty reason, a PASS without one keeps its blank line, and a
    // FAIL shows it always. isHidden tells only of an explicit hide, so it holds even while the
    // window itself is not on screen.
    reason_->setVisible(!pass || label_->isHidden());
    unit_->setText(unitText(serial));
}

void LaneCard::showStopped()
{
    result_->setText(QStringLiteral("Stopped: not recorded"));
    result_->setStyleSheet(QStringLiteral("font-size: 13pt; font-weight: bold;"));
}

void LaneCard::showLabel(bool printed, const QString &text)
{
    label_->setText(text);
    label_->setToolTip(text);
    label_->setStyleSheet(printed ? QStringLiteral("font-size: 9pt;")
                                  : QStringLiteral("font-size: 9pt; color: rgb(200, 30, 30);"));
    label_->show();
    // The lane reports the label before the result, when the reason is still empty, so it is
    // hidden here and a FAIL shows it again in showResult. Called after showResult, this line
    // would come to the same end.
    reason_->setVisible(!reason_->text().isEmpty());
}

void LaneCard::setButtons(bool canStart, bool busy)
{
    start_->setEnabled(canStart);
    stop_->setEnabled(busy);
    // Read-only stops typing, not setText, so showStarted can still fill the field.
    serial_->setReadOnly(busy);
}

void LaneCard::setSerialPlaceholder(const QString &text)
{
    serial_->setPlaceholderText(text);
}

}  // namespace station

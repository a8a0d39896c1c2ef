#include "dmxlinewindow.h"
#include "ui_dmxlinewindow.h"
#include "wholefile.h"

#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QSettings>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {
std::function<QString()> g_saveFileHook;
std::function<bool(const QString &)> g_confirmHook;

// The start address column edits 1..512 only.
class StartDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QWidget *w = QStyledItemDelegate::createEditor(parent, option, index);
        if (auto *spin = qobject_cast<QSpinBox *>(w))
            spin->setRange(1, rdm::kDmxSlots);
        return w;
    }
};
const char kOladSetting[] = "rdm/olad";

QTableWidgetItem *item(const QString &text, bool editable = false)
{
    auto *i = new QTableWidgetItem(text);
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (editable)
        f |= Qt::ItemIsEditable;
    i->setFlags(f);
    return i;
}

QTableWidgetItem *number(int value, bool editable)
{
    auto *i = item(QString(), editable);
    i->setData(Qt::EditRole, value);
    return i;
}

bool hasSlots(const rdm::DeviceSummary &d)
{
    return d.footprint > 0 && d.startAddress >= 1 && d.startAddress <= rdm::kDmxSlots;
}
}  // namespace

void DmxLineWindow::setSaveFileHook(std::function<QString()> hook) { g_saveFileHook = std::move(hook); }
void DmxLineWindow::setConfirmHook(std::function<bool(const QString &)> hook) { g_confirmHook = std::move(hook); }

DmxLineWindow::DmxLineWindow(QWidget *parent) : QWidget(parent, Qt::Window), ui_(std::make_unique<Ui::DmxLineWindow>())
{
    ui_->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    pool_.setMaxThreadCount(1);
    pool_.setExpiryTimeout(-1);
    ui_->lineEditOlad->setText(QSettings().value(QLatin1String(kOladSetting), QStringLiteral("127.0.0.1:9010")).toString());
    ui_->tableDevices->setColumnCount(kColumns);
    ui_->tableDevices->setHorizontalHeaderLabels({QStringLiteral("UID"), QStringLiteral("Manufacturer / model"),
                                                  QStringLiteral("Label"), QStringLiteral("Personality"),
                                                  QStringLiteral("Footprint"), QStringLiteral("Start"),
                                                  QStringLiteral("End"), QStringLiteral("Identify")});
    ui_->tableDevices->horizontalHeader()->setSectionResizeMode(kColModel, QHeaderView::Stretch);
    ui_->tableDevices->verticalHeader()->setVisible(false);
    ui_->tableDevices->setItemDelegateForColumn(kColStart, new StartDelegate(ui_->tableDevices));
    ui_->progressBar->setRange(0, 1);
    ui_->progressBar->setValue(0);
    connect(ui_->btnDiscover, &QPushButton::clicked, this, &DmxLineWindow::discover);
    connect(ui_->btnAutoAddress, &QPushButton::clicked, this, &DmxLineWindow::autoAddress);
    connect(ui_->btnExportCsv, &QPushButton::clicked, this, [this] {
        const QString path = g_saveFileHook ? g_saveFileHook()
                                            : QFileDialog::getSaveFileName(this, QStringLiteral("Export the line"), QString(),
                                                                           QStringLiteral("CSV (*.csv)"));
        if (!path.isEmpty())
            exportCsv(path);
    });
    connect(ui_->lineEditOlad, &QLineEdit::editingFinished, this, [this] {
        // Only another address asks olad again (the field also finishes when it loses the focus).
        const auto endpoint = rdm::Endpoint::parse(ui_->lineEditOlad->text());
        if (!line_ || !endpoint || endpoint->toString() != lineAddress_)
            fetchUniverses();
    });
    connect(ui_->tableDevices, &QTableWidget::itemChanged, this, &DmxLineWindow::onItemChanged);
    ui_->btnAutoAddress->setEnabled(false);
    ui_->btnExportCsv->setEnabled(false);
    fetchUniverses();
}

DmxLineWindow::~DmxLineWindow()
{
    // The worker uses the line: it ends first.
    pool_.waitForDone();
}

void DmxLineWindow::setStatus(const QString &text) { ui_->labelStatus->setText(text); }

void DmxLineWindow::setLineStatus(const QString &text) { setStatus(text + overlapNote_); }

unsigned DmxLineWindow::universe() const
{
    return ui_->comboUniverse->currentData().toUInt();
}

int DmxLineWindow::rowOf(const rdm::Uid &uid) const
{
    for (int i = 0; i < devices_.size(); ++i)
        if (devices_.at(i).uid == uid)
            return i;
    return -1;
}

bool DmxLineWindow::ensureLine()
{
    const auto endpoint = rdm::Endpoint::parse(ui_->lineEditOlad->text());
    if (!endpoint) {
        setStatus(QStringLiteral("olad's address must be HOST:PORT, for example 127.0.0.1:9010"));
        return false;
    }
    if (line_ && line_->isOpen() && lineAddress_ == endpoint->toString())
        return true;
    pool_.waitForDone();
    line_ = std::make_unique<rdm::Line>(*endpoint);
    lineAddress_ = endpoint->toString();
    QString error;
    if (!line_->open(&error)) {
        line_.reset();
        setStatus(QStringLiteral("%1. %2").arg(error, rdm::oladHint()));
        return false;
    }
    QSettings().setValue(QLatin1String(kOladSetting), lineAddress_);
    return true;
}

void DmxLineWindow::setControlsEnabled(bool enabled)
{
    for (QWidget *w : {static_cast<QWidget *>(ui_->btnDiscover), static_cast<QWidget *>(ui_->comboUniverse),
                       static_cast<QWidget *>(ui_->lineEditOlad)})
        w->setEnabled(enabled);
    ui_->btnAutoAddress->setEnabled(enabled && !devices_.isEmpty());
    ui_->btnExportCsv->setEnabled(enabled && !devices_.isEmpty());
    ui_->tableDevices->setEditTriggers(enabled ? QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
                                                     | QAbstractItemView::AnyKeyPressed
                                               : QAbstractItemView::NoEditTriggers);
}

void DmxLineWindow::runJob(std::function<void()> job)
{
    ++jobs_;
    setControlsEnabled(false);
    pool_.start([this, job] {
        job();
        post([this] { jobDone(); });
    });
}

void DmxLineWindow::jobDone()
{
    if (--jobs_ > 0)
        return;
    setControlsEnabled(true);
    emit idle();
}

void DmxLineWindow::fetchUniverses()
{
    if (!ensureLine())
        return;
    rdm::Line *line = line_.get();
    runJob([this, line] {
        QList<rdm::Universe> list;
        QString detail;
        const rdm::Outcome o = line->universes(&list, &detail);
        post([this, o, list, detail] {
            const unsigned current = universe();
            ui_->comboUniverse->clear();
            for (const rdm::Universe &u : list)
                ui_->comboUniverse->addItem(QStringLiteral("%1: %2").arg(u.id).arg(u.name), u.id);
            const int keep = ui_->comboUniverse->findData(current);
            if (keep >= 0)
                ui_->comboUniverse->setCurrentIndex(keep);
            if (o != rdm::Outcome::ok)
                setStatus(o == rdm::Outcome::unreachable ? rdm::oladHint() : rdm::outcomeText(o) + QLatin1Char(' ') + detail);
            else if (list.isEmpty())
                setStatus(QStringLiteral("olad has no universe: patch the DMX interface's port to one with ola_patch"));
            else
                setStatus(QStringLiteral("Connected to olad at %1: choose the universe and press Discover").arg(lineAddress_));
        });
    });
}

void DmxLineWindow::discover()
{
    if (!ensureLine())
        return;
    if (ui_->comboUniverse->count() == 0) {
        fetchUniverses();
        return;
    }
    const unsigned u = universe();
    const auto kind = ui_->checkIncremental->isChecked() ? rdm::Discovery::incremental : rdm::Discovery::full;
    rdm::Line *line = line_.get();
    setStatus(QStringLiteral("Discovering devices on universe %1...").arg(u));
    ui_->progressBar->setRange(0, 0);
    runJob([this, line, u, kind] {
        QList<rdm::Uid> uids;
        QString detail;
        const rdm::Outcome o = line->discoverWait(u, kind, &uids, &detail);
        if (o != rdm::Outcome::ok) {
            post([this, o, detail] {
                ui_->progressBar->setRange(0, 1);
                setStatus(o == rdm::Outcome::unreachable ? rdm::oladHint()
                                                         : QStringLiteral("Discovery failed: %1 %2").arg(rdm::outcomeText(o), detail));
            });
            return;
        }
        post([this, n = uids.size()] { ui_->progressBar->setRange(0, std::max(1, n)); });
        QList<rdm::DeviceSummary> found;
        for (int i = 0; i < uids.size(); ++i) {
            // Every personality's footprint: an edit of the personality is checked before it is sent.
            found << rdm::readSummary(*line, u, uids.at(i), true);
            post([this, i] { ui_->progressBar->setValue(i + 1); });
        }
        post([this, found, u] {
            devices_ = found;
            fillTable();
            int failed = 0;
            for (const auto &d : devices_)
                failed += d.complete ? 0 : 1;
            setLineStatus(QStringLiteral("%1 device(s) on universe %2%3")
                          .arg(devices_.size())
                          .arg(u)
                          .arg(failed ? QStringLiteral(", %1 did not tell their device info").arg(failed) : QString()));
        });
    });
}

void DmxLineWindow::fillTable()
{
    filling_ = true;
    ui_->tableDevices->setRowCount(devices_.size());
    for (int r = 0; r < devices_.size(); ++r)
        fillRow(r);
    filling_ = false;
    markOverlaps();
    ui_->tableDevices->resizeColumnsToContents();
    ui_->tableDevices->horizontalHeader()->setSectionResizeMode(kColModel, QHeaderView::Stretch);
}

void DmxLineWindow::fillRow(int r)
{
    const bool wasFilling = filling_;
    filling_ = true;
    const rdm::DeviceSummary &d = devices_.at(r);
    QTableWidget *t = ui_->tableDevices;
    t->setItem(r, kColUid, item(d.uid.toString()));
    if (!d.complete) {
        t->setItem(r, kColModel, item(d.failure.text()));
        for (int c = kColLabel; c < kColumns; ++c)
            t->setItem(r, c, item(QString()));
        filling_ = wasFilling;
        return;
    }
    t->setItem(r, kColModel, item(QStringLiteral("%1 / %2").arg(d.manufacturer, d.model)));
    t->setItem(r, kColLabel, item(d.label, true));
    auto *personality = number(d.personality, d.personalityCount > 1);
    personality->setToolTip(QStringLiteral("%1 of %2: %3").arg(d.personality).arg(d.personalityCount).arg(d.personalityDescription));
    t->setItem(r, kColPersonality, personality);
    t->setItem(r, kColFootprint, number(d.footprint, false));
    if (hasSlots(d)) {
        t->setItem(r, kColStart, number(d.startAddress, true));
        t->setItem(r, kColEnd, number(d.lastAddress(), false));
    } else {
        t->setItem(r, kColStart, item(QStringLiteral("-")));
        t->setItem(r, kColEnd, item(QStringLiteral("-")));
    }
    auto *identify = item(QString());
    identify->setFlags(identify->flags() | Qt::ItemIsUserCheckable);
    identify->setCheckState(identifying_.contains(d.uid.value()) ? Qt::Checked : Qt::Unchecked);
    t->setItem(r, kColIdentify, identify);
    filling_ = wasFilling;
}

void DmxLineWindow::markOverlaps()
{
    const QSet<quint64> overlap = rdm::overlapping(devices_);
    const QSet<quint64> shared = rdm::sharing(devices_);
    const bool wasFilling = filling_;
    filling_ = true;
    for (int r = 0; r < devices_.size(); ++r) {
        const quint64 uid = devices_.at(r).uid.value();
        const bool marked = overlap.contains(uid);
        const bool sharing = shared.contains(uid);
        for (int c : {kColStart, kColEnd}) {
            QTableWidgetItem *i = ui_->tableDevices->item(r, c);
            if (!i)
                continue;
            i->setBackground(marked ? QBrush(QColor(255, 170, 170)) : sharing ? QBrush(QColor(190, 215, 255)) : QBrush());
            i->setToolTip(marked    ? QStringLiteral("Overlaps another device's slots")
                          : sharing ? QStringLiteral("shared: a device of the same model and personality has the same slots")
                                    : QString());
        }
    }
    filling_ = wasFilling;
    overlapNote_ = overlap.isEmpty() ? QString()
                                     : QStringLiteral("; %1 device(s) overlap another's slots (marked)").arg(overlap.size());
    if (!shared.isEmpty())
        overlapNote_ += QStringLiteral("; %1 device(s) shared").arg(shared.size());
}

void DmxLineWindow::onItemChanged(QTableWidgetItem *changed)
{
    if (filling_ || !line_)
        return;
    const int r = changed->row();
    if (r < 0 || r >= devices_.size() || !devices_.at(r).complete)
        return;
    const rdm::DeviceSummary d = devices_.at(r);
    rdm::ParamId id;
    QVariantMap values;
    switch (changed->column()) {
    case kColLabel:
        if (changed->text() == d.label)
            return;
        id = rdm::ParamId::deviceLabel;
        values.insert(QStringLiteral("label"), changed->text());
        break;
    case kColPersonality:
        if (changed->data(Qt::EditRole).toInt() == d.personality)
            return;
        id = rdm::ParamId::dmxPersonality;
        values.insert(QStringLiteral("personality"), changed->data(Qt::EditRole).toInt());
        if (const QString why = refuseSlots(d, d.startAddress, changed->data(Qt::EditRole).toInt()); !why.isEmpty()) {
            restoreRow(d.uid);
            setLineStatus(QStringLiteral("%1: personality not set: %2").arg(d.uid.toString(), why));
            return;
        }
        break;
    case kColStart:
        if (changed->data(Qt::EditRole).toInt() == d.startAddress)
            return;
        id = rdm::ParamId::dmxStartAddress;
        values.insert(QStringLiteral("start_address"), changed->data(Qt::EditRole).toInt());
        if (const QString why = refuseSlots(d, changed->data(Qt::EditRole).toInt(), d.personality); !why.isEmpty()) {
            restoreRow(d.uid);
            setLineStatus(QStringLiteral("%1: start address not set: %2").arg(d.uid.toString(), why));
            return;
        }
        break;
    case kColIdentify:
        id = rdm::ParamId::identifyDevice;
        values.insert(QStringLiteral("identify"), changed->checkState() == Qt::Checked ? 1 : 0);
        break;
    default:
        return;
    }
    const unsigned u = universe();
    rdm::Line *line = line_.get();
    const QString words = QString::fromLatin1(rdm::param(id).words);
    // Whatever was asked to identify is switched off at close, even when its
    // answer has not come back yet.
    if (id == rdm::ParamId::identifyDevice && values.value(QStringLiteral("identify")).toInt())
        identifying_.insert(d.uid.value());
    setStatus(QStringLiteral("%1: setting the %2...").arg(d.uid.toString(), words));
    runJob([this, line, u, d, id, values, words] {
        const rdm::Reply r = rdm::setAndReadBack(*line, u, d.uid, 0, id, values);
        // A new personality changes footprint and perhaps the address: the row is read again.
        const rdm::DeviceSummary now = r.ok() && id != rdm::ParamId::identifyDevice ? rdm::readSummary(*line, u, d.uid) : d;
        post([this, d, id, values, r, now, words] {
            const int row = rowOf(d.uid);
            if (id == rdm::ParamId::identifyDevice) {
                if (r.ok() != bool(values.value(QStringLiteral("identify")).toInt()))
                    identifying_.remove(d.uid.value());   // off, or on refused
            } else if (row >= 0 && now.complete) {
                devices_[row] = now;
            }
            if (row >= 0)
                fillRow(row);   // the read-back value, or the device's own again after a failure
            markOverlaps();
            setLineStatus(r.ok() ? QStringLiteral("%1: %2 set and read back").arg(d.uid.toString(), words)
                             : QStringLiteral("%1: %2 not set: %3").arg(d.uid.toString(), words, r.text()));
        });
    });
}

void DmxLineWindow::restoreRow(const rdm::Uid &uid)
{
    // Not inside the item's own change signal: the item is replaced.
    post([this, uid] {
        if (const int row = rowOf(uid); row >= 0) {
            fillRow(row);
            markOverlaps();
        }
    });
}

QString DmxLineWindow::refuseSlots(const rdm::DeviceSummary &d, int start, int personality)
{
    int footprint = d.footprint;
    if (personality != d.personality) {
        if (personality < 1 || personality > d.personalityCount)
            return QStringLiteral("personality %1 unknown (the device has 1..%2)").arg(personality).arg(d.personalityCount);
        if (!d.personalityFootprints.contains(personality))
            return QStringLiteral("footprint of personality %1 unknown").arg(personality);
        footprint = d.personalityFootprints.value(personality);
    }
    const bool isAddress = start != d.startAddress;
    // A device without a start address (footprint 0) has no slots to check.
    if (footprint <= 0 || (!isAddress && (start < 1 || start > rdm::kDmxSlots)))
        return QString();
    if (const QString why = rdm::addressProblem(start, footprint); !why.isEmpty())
        return why;
    const rdm::EditCheck check = rdm::checkEdit(devices_, d.uid, d.subDevice, start, footprint, personality);
    if (check.overlaps.isEmpty())
        return QString();
    const QString question = QStringLiteral("%1.\n\nSet it anyway?").arg(check.overlaps.join(QStringLiteral(";\n")));
    const bool yes = g_confirmHook ? g_confirmHook(question)
                                   : QMessageBox::question(this, QStringLiteral("Overlapping slots"), question,
                                                           QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
                                         == QMessageBox::Yes;
    return yes ? QString() : check.overlaps.join(QStringLiteral("; "));
}

void DmxLineWindow::autoAddress()
{
    const QList<rdm::PlanRow> rows = rdm::buildPlan(devices_, ui_->spinStart->value());
    const QList<rdm::PlanProblem> problems = rdm::checkPlan(rows, devices_);
    if (rows.isEmpty()) {
        setStatus(QStringLiteral("No device with slots to address"));
        return;
    }
    if (!problems.isEmpty()) {
        QStringList texts;
        for (const auto &p : problems)
            texts << p.text;
        setStatus(QStringLiteral("The line does not fit from address %1: %2").arg(ui_->spinStart->value()).arg(texts.join(QStringLiteral("; "))));
        return;
    }
    // The plan is shown before anything is sent.
    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("dialogPlan"));
    dialog->setWindowTitle(QStringLiteral("Auto-address"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QVBoxLayout(dialog);
    layout->addWidget(new QLabel(QStringLiteral("%1 device(s) get these start addresses (UID order, no gaps):").arg(rows.size()), dialog));
    auto *table = new QTableWidget(rows.size(), 5, dialog);
    table->setObjectName(QStringLiteral("tablePlan"));
    table->setHorizontalHeaderLabels({QStringLiteral("UID"), QStringLiteral("Label"), QStringLiteral("Now"),
                                      QStringLiteral("New start"), QStringLiteral("New end")});
    table->verticalHeader()->setVisible(false);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    for (int i = 0; i < rows.size(); ++i) {
        const rdm::DeviceSummary &d = devices_.at(rowOf(rows.at(i).uid));
        table->setItem(i, 0, item(d.uid.toString()));
        table->setItem(i, 1, item(d.label));
        table->setItem(i, 2, item(hasSlots(d) ? QStringLiteral("%1-%2").arg(d.startAddress).arg(d.lastAddress()) : QStringLiteral("-")));
        table->setItem(i, 3, number(rows.at(i).address, false));
        table->setItem(i, 4, number(rows.at(i).address + d.footprint - 1, false));
    }
    table->resizeColumnsToContents();
    layout->addWidget(table);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Apply | QDialogButtonBox::Cancel, dialog);
    layout->addWidget(buttons);
    connect(buttons->button(QDialogButtonBox::Apply), &QPushButton::clicked, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    connect(dialog, &QDialog::accepted, this, [this, rows] { applyPlan(rows); });
    dialog->resize(620, 420);
    planDialog_ = dialog;
    dialog->open();
}

void DmxLineWindow::applyPlan(const QList<rdm::PlanRow> &rows)
{
    if (!ensureLine())
        return;
    const unsigned u = universe();
    rdm::Line *line = line_.get();
    ui_->progressBar->setRange(0, rows.size());
    ui_->progressBar->setValue(0);
    setStatus(QStringLiteral("Addressing %1 device(s)...").arg(rows.size()));
    runJob([this, line, u, rows] {
        QStringList failed;
        for (int i = 0; i < rows.size(); ++i) {
            const rdm::PlanRow row = rows.at(i);
            const rdm::Reply r = rdm::applyRow(*line, u, row);
            if (!r.ok())
                failed << QStringLiteral("%1 (%2)").arg(row.uid.toString(), r.text());
            post([this, i, row, ok = r.ok()] {
                ui_->progressBar->setValue(i + 1);
                const int at = rowOf(row.uid);
                if (ok && at >= 0) {
                    devices_[at].startAddress = row.address;
                    fillRow(at);
                }
            });
        }
        post([this, failed, n = rows.size()] {
            markOverlaps();
            setLineStatus(failed.isEmpty() ? QStringLiteral("%1 device(s) addressed and read back").arg(n)
                                       : QStringLiteral("%1 of %2 device(s) failed: %3").arg(failed.size()).arg(n).arg(failed.join(QStringLiteral(", "))));
        });
    });
}

bool DmxLineWindow::exportCsv(const QString &path)
{
    QString error;
    if (!files::writeWhole(path, rdm::writeLineCsv(devices_).toUtf8(), &error)) {
        error[0] = error[0].toUpper();
        setStatus(error);
        return false;
    }
    setStatus(QStringLiteral("%1 device(s) written to %2").arg(devices_.size()).arg(path));
    return true;
}

void DmxLineWindow::closeEvent(QCloseEvent *event)
{
    pool_.waitForDone();
    // Identify is switched off again for every device this window switched on.
    if (line_ && !identifying_.isEmpty()) {
        const unsigned u = universe();
        for (const quint64 v : qAsConst(identifying_)) {
            rdm::Request off;
            off.universe = u;
            off.uid = rdm::Uid{quint16(v >> 32), quint32(v)};
            off.param = rdm::ParamId::identifyDevice;
            off.set = true;
            off.values = {{QStringLiteral("identify"), 0}};
            line_->call(off);
        }
        identifying_.clear();
    }
    event->accept();
}

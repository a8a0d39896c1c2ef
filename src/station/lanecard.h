// The card of one lane on the station's screen: the port and the next unit's
// serial, the state in large type with the unit's bar, the result in larger
// type (PASS on green, FAIL on red with the reason beneath), the unit's
// serial, whether its label was printed, Start and Stop. It shows what it is
// told; the window decides.
#pragma once

#include <QFrame>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace station {

class LaneCard : public QFrame
{
    Q_OBJECT
public:
    explicit LaneCard(const QString &port, QWidget *parent = nullptr);

    QLineEdit *serialField() const { return serial_; }
    QPushButton *startButton() const { return start_; }
    QPushButton *stopButton() const { return stop_; }

    // The lane's state; the bar moves too when percent is 0..100.
    void showState(const QString &text, int percent);
    // A unit started: the last result goes, the bar starts at 0.
    void showStarted(const QString &serial);
    // A unit finished. The bar keeps where a failed unit stopped: the state
    // says the same.
    void showResult(bool pass, const QString &reason, const QString &serial);
    // A unit stopped with Stop: not recorded.
    void showStopped();
    // The unit's label: "label printed", or "label NOT printed: ..." in red.
    void showLabel(bool printed, const QString &text);
    // Start when the lane can start; Stop and a read-only serial while busy.
    void setButtons(bool canStart, bool busy);
    void setSerialPlaceholder(const QString &text);

private:
    QLabel *state_ = nullptr;
    QProgressBar *bar_ = nullptr;
    QLabel *result_ = nullptr;
    QLabel *reason_ = nullptr;
    QLineEdit *serial_ = nullptr;
    QLabel *unit_ = nullptr;   // the serial of the unit shown
    QLabel *label_ = nullptr;  // whether its label was printed
    QPushButton *start_ = nullptr;
    QPushButton *stop_ = nullptr;
};

}  // namespace station

// Keeps the keyboard focus on the button a technician pressed while its
// operation disables it. Qt would hand the focus to the next widget in the
// tab chain (an input, its text selected), where the next digits typed
// would replace a value nobody meant to change. Instead the window itself
// holds the focus meanwhile (keys then change nothing), and the button gets
// it back when it is enabled again, unless the technician has clicked
// elsewhere in between.
#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

class FocusKeeper : public QObject
{
    Q_OBJECT
public:
    explicit FocusKeeper(QWidget *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void focusChanged(QWidget *old, QWidget *now);

    QWidget *window_;
    QPointer<QWidget> parked_;   // the disabled button that had the focus
};

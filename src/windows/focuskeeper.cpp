/*
 * Follows the application's focus changes and, when a disabled button hands its focus to another
 * widget of the window, parks the focus on the window and filters that button's events until it is
 * enabled again.
 */
#include "focuskeeper.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QWidget>

FocusKeeper::FocusKeeper(QWidget *window) : QObject(window), window_(window)
{
    connect(qApp, &QApplication::focusChanged, this, &FocusKeeper::focusChanged);
}

void FocusKeeper::focusChanged(QWidget *old, QWidget *now)
{
    // Either pointer is null when no widget had or gets the focus; now == window_ also covers the
    // change caused by setFocus() below.
    if (!old || !now || old->window() != window_ || now->window() != window_ || now == window_)
        return;
    // A button loses the focus because it was disabled: the window keeps it.
    if (!old->isEnabled() && qobject_cast<QAbstractButton *>(old)) {
        if (parked_)
            parked_->removeEventFilter(this);
        parked_ = old;
        old->installEventFilter(this);
        window_->setFocus(Qt::OtherFocusReason);
        return;
    }
    // The technician put the focus somewhere: it stays there.
    if (parked_ && old == window_) {
        parked_->removeEventFilter(this);
        parked_.clear();
    }
}

bool FocusKeeper::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::EnabledChange && watched == parked_ && parked_->isEnabled()) {
        QWidget *button = parked_;
        button->removeEventFilter(this);
        // Cleared before setFocus(), so that the focusChanged() it causes finds nothing to
        // release.
        parked_.clear();
        if (QApplication::focusWidget() == window_ || !QApplication::focusWidget())
            button->setFocus(Qt::OtherFocusReason);
    }
    return QObject::eventFilter(watched, event);
}

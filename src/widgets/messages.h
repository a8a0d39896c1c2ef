// The dialogs' message boxes, behind one seam so that a test can answer them.
#pragma once

#include <QMessageBox>
#include <QString>

#include <functional>
#include <memory>

class QWidget;

namespace Messages {

enum class Kind {
    Tip,       // message box, one OK button
    About,     // about-box of a dialog
    Question,  // Yes and No
};

struct Request {
    Kind kind = Kind::Tip;
    QString title;
    QString text;
    QWidget *parent = nullptr;
    // The button Enter presses (NoButton: the box's own choice, Yes for a question).
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
};

using Hook = std::function<QMessageBox::StandardButton(const Request &)>;

// With a hook set, boxes are not shown: the hook gets each request and its
// answer is taken as the button pressed. An empty hook shows real boxes.
void setHook(Hook hook);

// Shows the box modally and returns the button pressed.
QMessageBox::StandardButton show(const Request &request);

// The box a request shows: every kind in the same font.
std::unique_ptr<QMessageBox> box(const Request &request);

// The standard open-file dialog, behind the same kind of seam.
using FileHook = std::function<QString(const QString &caption, const QString &filter)>;
void setOpenFileHook(FileHook hook);
QString openFileName(QWidget *parent, const QString &caption, const QString &filter);

}  // namespace Messages

/*
 * Shows message boxes and the open-file dialog, unless a hook has been installed to answer in
 * their place. Each hook lives in one process-wide slot that the show functions test on every
 * call, so a hook takes effect from the next call and an empty one brings the real dialogs back.
 */
#include "messages.h"

#include <QFileDialog>
#include <QIcon>

namespace Messages {

namespace {
Hook &hook()
{
    // Built on first use, so it is ready even when called during static initialization.
    static Hook h;
    return h;
}

FileHook &fileHook()
{
    static FileHook h;
    return h;
}

}  // namespace

void setHook(Hook h)
{
    hook() = std::move(h);
}

std::unique_ptr<QMessageBox> box(const Request &request)
{
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    if (request.kind == Kind::Question)
        buttons = QMessageBox::Yes | QMessageBox::No;
    auto b = std::make_unique<QMessageBox>(QMessageBox::NoIcon, request.title, request.text, buttons, request.parent);
    // button() is null for a button the box lacks, so a default of Yes on an OK-only box is
    // ignored.
    if (request.defaultButton != QMessageBox::NoButton && b->button(request.defaultButton))
        b->setDefaultButton(request.defaultButton);
    if (request.kind == Kind::About && request.parent)
        b->setIconPixmap(request.parent->windowIcon().pixmap(64, 64));
    // One font for every box, whatever window it belongs to.
    b->setStyleSheet(QStringLiteral("QLabel { font-family: Arial; font-size: 12pt; font-weight: normal; }"
                                    "QPushButton { font-family: Arial; font-size: 12pt; font-weight: normal; }"));
    return b;
}

QMessageBox::StandardButton show(const Request &request)
{
    // A hook's answer is returned as is, without the Yes/No narrowing below.
    if (hook())
        return hook()(request);
    std::unique_ptr<QMessageBox> b = box(request);
    const int answer = b->exec();
    // Anything but Yes, such as closing the box, counts as No.
    if (request.kind == Kind::Question)
        return answer == QMessageBox::Yes ? QMessageBox::Yes : QMessageBox::No;
    return QMessageBox::Ok;
}

}  // namespace Messages

namespace Messages {

void setOpenFileHook(FileHook h)
{
    fileHook() = std::move(h);
}

QString openFileName(QWidget *parent, const QString &caption, const QString &filter)
{
    if (fileHook())
        return fileHook()(caption, filter);
    // Empty when the user cancels.
    return QFileDialog::getOpenFileName(parent, caption, QString(), filter);
}

}  // namespace Messages

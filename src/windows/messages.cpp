#include "messages.h"

#include <QFileDialog>

namespace Messages {

namespace {
Hook &hook()
{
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

QMessageBox::StandardButton show(const Request &request)
{
    if (hook())
        return hook()(request);
    switch (request.kind) {
    case Kind::About:
        QMessageBox::about(request.parent, request.title, request.text);
        return QMessageBox::Ok;
    case Kind::Question:
        return QMessageBox::question(request.parent, request.title, request.text,
                                     QMessageBox::Yes | QMessageBox::No);
    case Kind::Tip:
        break;
    }
    QMessageBox box(QMessageBox::NoIcon, request.title, request.text, QMessageBox::Ok, request.parent);
    box.exec();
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
    return QFileDialog::getOpenFileName(parent, caption, QString(), filter);
}

}  // namespace Messages

/*
 * Records each message request through a hook and answers it; the destructor clears the hook
 * because it captures this.
 */
#include "messagecatcher.h"

#include "messages.h"

namespace testing {

MessageCatcher::MessageCatcher()
{
    Messages::setHook([this](const Messages::Request &r) {
        texts_.append(r.text);
        titles_.append(r.title);
        defaults_.append(r.defaultButton);
        // Runs before yes is read, so it can still set the answer.
        if (onShow)
            onShow(r.text);
        if (r.kind == Messages::Kind::Question)
            return yes ? QMessageBox::Yes : QMessageBox::No;
        return QMessageBox::Ok;
    });
}

MessageCatcher::~MessageCatcher()
{
    Messages::setHook({});
}

}  // namespace testing


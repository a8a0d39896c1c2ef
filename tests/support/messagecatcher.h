// Answers the windows' message boxes without a person, over the widgets
// layer's test seam: for the main window's dialogs and the station alike.
#pragma once

#include <QList>
#include <QMessageBox>
#include <QStringList>

#include <functional>

namespace testing {

// Records each message box and presses `answer` (OK for tips and about-boxes).
class MessageCatcher
{
public:
    MessageCatcher();
    ~MessageCatcher();
    QStringList texts() const { return texts_; }
    QStringList titles() const { return titles_; }
    // The default button each box asked for (NoButton: the box's own choice).
    QList<QMessageBox::StandardButton> defaults() const { return defaults_; }
    void clear()
    {
        texts_.clear();
        titles_.clear();
        defaults_.clear();
    }
    // The answer to Yes/No questions.
    bool yes = true;
    // Runs when a box is shown (for example to pull the adapter out meanwhile).
    std::function<void(const QString &text)> onShow;

private:
    QStringList texts_;
    QStringList titles_;
    QList<QMessageBox::StandardButton> defaults_;
};

}  // namespace testing

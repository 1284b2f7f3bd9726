// The toast records: the three-button bound with its log line, the dismiss button, the results reaching the
// buttons' and the toast's callbacks, copies that share no callable, and the order in which a toast's parts go.
#include "Notification/Notification_Toast.h"

#include <gtest/gtest.h>

#include <QtGlobal>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{
using Notification::Action;
using Notification::Toast;
using Notification::ToastResult;

// The message handler is a plain function without captures, so it finds the live recorder's lines
// through this pointer. It is null while no MessageRecorder lives, and one recorder at a time can
// use it.
std::vector<std::string>* recordedMessages = nullptr;

void recordMessage(QtMsgType, const QMessageLogContext&, const QString& message)
{
    recordedMessages->push_back(message.toStdString());
}

// The Qt log's lines while it lives.
class MessageRecorder
{
public:
    MessageRecorder()
    {
        // The pointer is set before the handler goes in, because a message may arrive as soon as
        // the handler is installed.
        recordedMessages = &lines;
        mPrevious = qInstallMessageHandler(recordMessage);
    }
    MessageRecorder(const MessageRecorder&) = delete;
    MessageRecorder& operator=(const MessageRecorder&) = delete;
    ~MessageRecorder()
    {
        // This reverses the constructor: the earlier handler is back before the pointer turns
        // null, so a later message does not reach recordMessage with nowhere to write.
        qInstallMessageHandler(mPrevious);
        recordedMessages = nullptr;
    }

    std::vector<std::string> lines;

private:
    QtMessageHandler mPrevious = nullptr;
};

// Notes its name in the journal when it goes.
struct Probe
{
    Probe(std::vector<std::string>& into, std::string probeName) : journal(into), name(std::move(probeName)) {}
    ~Probe() { journal.push_back(name); }
    std::vector<std::string>& journal;
    std::string name;
};

// The name is copied into the callable but the journal is held by reference, so the journal must
// outlive the toast that keeps the callback.
Action::Callback noting(std::vector<std::string>& journal, const std::string& name)
{
    return [&journal, name] { journal.push_back(name); };
}

TEST(NotificationToast, AFourthActionIsLoggedAndDroppedAndTheDismissActionFindsNoRoom)
{
    std::vector<std::string> ran;
    MessageRecorder log;
    Toast toast;
    // Two actions and the dismiss action fill the bound of three. The dismiss action carries an
    // empty callback, so choosing it runs nothing.
    toast.addAction(false, "A", "a", noting(ran, "a")).addAction(true, "B", "b", noting(ran, "b")).addDismissAction();
    ASSERT_EQ(toast.actions.size(), 3);
    EXPECT_EQ(toast.actions[2].identifier, "DISMISS");
    EXPECT_EQ(toast.actions[2].title, "dismiss");
    EXPECT_FALSE(toast.actions[2].callback);
    EXPECT_TRUE(log.lines.empty());

    toast.addAction(true, "D", "d", noting(ran, "d"));
    toast.addDismissAction();
    EXPECT_EQ(log.lines, (std::vector<std::string>{"Action count limit exceeded, ignoring action!",
                                                   "Action count limit exceeded, ignoring action!"}));
    ASSERT_EQ(toast.actions.size(), 3);
    // Clicked is 5 and Button3 is 8, so the loop ends at 9, which names no button. Clicked runs b
    // as the first default action, the first button runs a, the second runs b, and the third meets
    // the dismiss action's empty callback.
    for (int result = Notification::Posting; result <= Notification::Button3 + 1; ++result)
        toast.deliver(ToastResult(result), {});
    // The body's click chose the first default action, each button its own; nothing reached the dropped one.
    EXPECT_EQ(ran, (std::vector<std::string>{"b", "a", "b"}));
}

TEST(NotificationToast, ResultsReachTheActionsThenTheResultCallback)
{
    struct Case
    {
        const char* name;
        bool firstDefault;
        ToastResult result;
        const char* text;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"body click, no default action", false, Notification::Clicked, "", {"result 5 ''"}},
        {"body click, default action", true, Notification::Clicked, "", {"first", "result 5 ''"}},
        {"second button", false, Notification::Button2, "7", {"second", "result 7 '7'"}},
        {"third button, none there", false, Notification::Button3, "8", {"result 8 '8'"}},
        {"dismissed", true, Notification::UserCanceled, "Dismissed", {"result 2 'Dismissed'"}},
        {"failure", true, Notification::Failure, "org.example.Error", {"result -1 'org.example.Error'"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> ran;
        // The result is written as its number, so Button2 with the text 7 becomes result 7 '7'.
        // Sharing one journal with the actions shows that the action runs before this callback.
        Toast toast([&ran](ToastResult result, const QString& text) {
            ran.push_back("result " + std::to_string(result) + " '" + text.toStdString() + "'");
        });
        toast.addAction(c.firstDefault, "1", "first", noting(ran, "first"));
        // This action is never a default, so a body click can run the first action or none. With
        // two actions Button3 has nothing to run, yet the result callback still hears of it.
        toast.addAction(false, "2", "second", noting(ran, "second"));
        toast.deliver(c.result, c.text);
        EXPECT_EQ(ran, c.expected);
    }
}

TEST(NotificationToast, CopiesShareNoCallbackAndSelfAssignmentChangesNothing)
{
    std::vector<std::string> ran;
    Toast original;
    original.addAction(true, "OPEN", "Open", noting(ran, "original"));
    original.title = "title";
    Toast copy = original;
    copy.actions[0].callback = noting(ran, "copy");
    copy.actions[0].title = "Changed";
    // A callable shared by the two toasts would note the same name twice here.
    original.deliver(Notification::Clicked, {});
    copy.deliver(Notification::Clicked, {});
    EXPECT_EQ(ran, (std::vector<std::string>{"original", "copy"}));
    EXPECT_EQ(original.actions[0].title, "Open");

    Action& action = original.actions[0];
    const Action& same = action;
    // The const reference selects copy assignment rather than move. An assignment that dropped its
    // own parts before reading the source would lose the identifier and the callback.
    action = same;
    original = static_cast<const Toast&>(original);
    ASSERT_EQ(original.actions.size(), 1);
    EXPECT_EQ(original.actions[0].identifier, "OPEN");
    EXPECT_EQ(original.title, "title");
    EXPECT_TRUE(original.actions[0].isDefault);
    original.deliver(Notification::Clicked, {});
    EXPECT_EQ(ran.back(), "original");
}

TEST(NotificationToast, AToastGoesResultCallbackFirstThenItsActionsInOrder)
{
    std::vector<std::string> gone;
    {
        // A Probe behind a shared_ptr goes once, with the last copy of its callable, however often
        // that callable is copied or moved on its way into the toast.
        Toast toast([probe = std::make_shared<Probe>(gone, "result")](ToastResult, const QString&) {});
        toast.addAction(false, "1", "one", [probe = std::make_shared<Probe>(gone, "action 1")] {});
        toast.addAction(false, "2", "two", [probe = std::make_shared<Probe>(gone, "action 2")] {});
        EXPECT_TRUE(gone.empty());
    }
    EXPECT_EQ(gone, (std::vector<std::string>{"result", "action 1", "action 2"}));
}
} // namespace

// The main window's "New Chat" tab, in the least form: the compose list beside the participants pane.
#pragma once

#include <QWidget>

class ComposeChatParticipantsListViewScreen;
class GroupChatParticipantsScreen;

// Holds the two new-chat screens side by side and passes on their requests to leave the flow; the selection they
// share is cleared when the tab goes. Made with a parent (the main window), it is a "New Chat" window of its own that
// shows, without taking the focus, whenever the parent shows, and hides when the flow is left. GUI thread; owned by
// the main window through Qt parents.
class GroupChatTabView : public QWidget
{
    Q_OBJECT

public:
    explicit GroupChatTabView(QWidget* parent = nullptr);
    ~GroupChatTabView() override;

    ComposeChatParticipantsListViewScreen* composeScreen() const { return mCompose; }
    GroupChatParticipantsScreen* participantsScreen() const { return mParticipants; }

signals:
    void groupChatSetupCanceled();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ComposeChatParticipantsListViewScreen* mCompose;
    GroupChatParticipantsScreen* mParticipants;
};

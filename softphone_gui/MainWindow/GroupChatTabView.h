// The main window's "New Chat" tab, in the least form: the compose list beside the participants pane.
#pragma once

#include <QWidget>

class ComposeChatParticipantsListViewScreen;
class GroupChatParticipantsScreen;

// Holds the two new-chat screens side by side and passes on their requests to leave the flow; the selection they
// share is cleared when the tab goes. GUI thread; owned by the main window through Qt parents, as one of its pages.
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

public:
    // Whether the tab's search-and-compose bar takes input; on at first.
    void setSearchAndComposeEnabled(bool enabled) { mSearchAndComposeEnabled = enabled; }
    bool isSearchAndComposeEnabled() const { return mSearchAndComposeEnabled; }

private:
    ComposeChatParticipantsListViewScreen* mCompose;
    GroupChatParticipantsScreen* mParticipants;
    bool mSearchAndComposeEnabled = true;
};

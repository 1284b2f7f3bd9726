// The content pane of the new-chat flow: the chosen parties as tiles, their count, the group's name and Start Chat.
#pragma once

#include <QWidget>

#ifndef Q_MOC_RUN
#include "core/qor_string.h"
#endif

namespace Softphone::Messaging::GroupManagementTransport
{
class Interface;
}

namespace Ui
{
class GroupChatParticipantsScreen;
}

// Follows the group chat selection: every change rebuilds the tiles (the parties in order, then the empty slot), the
// count against the allowed maximum, the name field's visibility and the start button; clearing the selection also
// empties the name. Start Chat opens a one-to-one conversation for one party; for several it asks the active
// account's group-management transport to create a group chat when the accounts offer group chats, else opens a
// multi-party conversation. It never clears the selection itself. GUI thread; owned by its tab view through Qt
// parents.
class GroupChatParticipantsScreen : public QWidget
{
    Q_OBJECT

public:
    explicit GroupChatParticipantsScreen(QWidget* parent = nullptr);
    ~GroupChatParticipantsScreen() override;

    void updateParticipants();
    void startOneToOneChat();
    void startGroupChat();
    void startMultipartyChat();
    // The end of a creation: on success the text is the new group stream's key, which is opened; on failure the
    // transport's error text is shown.
    void onGroupChatCreated(Softphone::Messaging::GroupManagementTransport::Interface& transport, bool success,
                            const qor::string& text);
    // The account of the last group-chat creation.
    const qor::string& accountId() const { return mAccountId; }

signals:
    void groupChatSetupCanceled();

private slots:
    void on_cancelButton_clicked();
    void on_startChatButton_clicked();

private:
    void showWarning(const QString& text);

    Ui::GroupChatParticipantsScreen* ui;
    qor::string mAccountId;
};

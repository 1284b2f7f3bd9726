/*
 * Lays out the two panes of the group chat setup and turns a cancel from either one into the tab's
 * own signal. Both panes depend on the selection in the shared GroupChatModel instance, so the
 * destructor deletes them before it empties the model.
 */
#include "MainWindow/GroupChatTabView.h"

#include "Conversations/ComposeChatParticipantsListViewScreen.h"
#include "Conversations/GroupChatModel.h"
#include "Conversations/GroupChatParticipantsScreen.h"
#include "Utils/GuiTranslate.h"

#include <QHBoxLayout>

GroupChatTabView::GroupChatTabView(QWidget* parent)
    : QWidget(parent),
      mCompose(new ComposeChatParticipantsListViewScreen(this)),
      mParticipants(new GroupChatParticipantsScreen(this))
{
    setWindowTitle(GuiTranslate::translate("new_chat"));
    auto* layout = new QHBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(mCompose);
    // The stretch factor of 1 hands spare width to this pane; the compose list, added with none,
    // stays near its preferred width.
    layout->addWidget(mParticipants, 1);
    connect(mCompose, &ComposeChatParticipantsListViewScreen::groupChatSetupCanceled, this,
            &GroupChatTabView::groupChatSetupCanceled);
    connect(mParticipants, &GroupChatParticipantsScreen::groupChatSetupCanceled, this,
            &GroupChatTabView::groupChatSetupCanceled);
}

GroupChatTabView::~GroupChatTabView()
{
    // The screens follow the selection: they go first, so that clearing it rebuilds nothing inside a window that is
    // being taken down.
    delete mParticipants;
    delete mCompose;
    GroupChatModel::instance()->clear();
}

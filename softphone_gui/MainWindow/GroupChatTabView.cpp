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
    layout->addWidget(mParticipants, 1);
    connect(mCompose, &ComposeChatParticipantsListViewScreen::groupChatSetupCanceled, this,
            &GroupChatTabView::groupChatSetupCanceled);
    connect(mParticipants, &GroupChatParticipantsScreen::groupChatSetupCanceled, this,
            &GroupChatTabView::groupChatSetupCanceled);
    if (parent) {
        setWindowFlag(Qt::Window);
        resize(1081, 626);
        connect(this, &GroupChatTabView::groupChatSetupCanceled, this, &QWidget::hide);
    }
}

GroupChatTabView::~GroupChatTabView()
{
    GroupChatModel::instance()->clear();
}

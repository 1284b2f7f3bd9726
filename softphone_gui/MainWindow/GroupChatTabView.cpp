#include "MainWindow/GroupChatTabView.h"

#include "Conversations/ComposeChatParticipantsListViewScreen.h"
#include "Conversations/GroupChatModel.h"
#include "Conversations/GroupChatParticipantsScreen.h"
#include "Utils/GuiTranslate.h"

#include <QEvent>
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
        setAttribute(Qt::WA_ShowWithoutActivating);
        resize(1081, 626);
        parent->installEventFilter(this);
        connect(this, &GroupChatTabView::groupChatSetupCanceled, this, &QWidget::hide);
    }
}

bool GroupChatTabView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parent() && event->type() == QEvent::Show)
        show();
    return QWidget::eventFilter(watched, event);
}

GroupChatTabView::~GroupChatTabView()
{
    GroupChatModel::instance()->clear();
}

#include "Conversations/ComposeChatParticipantsListViewScreen.h"

#include "Conversations/ComposeChatDelegate.h"
#include "Conversations/ComposeChatModel.h"
#include "Conversations/GroupChatModel.h"
#include "Utils/GuiTranslate.h"
#include "Utils/WidgetUtils.h"
#include "ui_ComposeChatParticipantsListViewScreen.h"

#include <QColor>

ComposeChatParticipantsListViewScreen::ComposeChatParticipantsListViewScreen(QWidget* parent)
    : TabListView(parent), ui(new Ui::ComposeChatParticipantsListViewScreen), mModel(nullptr), mDelegate(nullptr)
{
    ui->setupUi(this);
    ui->titleLabel->setText(GuiTranslate::translate("new_chat"));
    ui->recentsListViewHeader->setText(GuiTranslate::translate("recents_caps"));
    ui->backButton->setToolTip(GuiTranslate::translate("back"));
    ui->backButton->setAccessibleName(ui->backButton->toolTip());

    mModel = new ComposeChatModel;
    mDelegate = new ComposeChatDelegate(this);
    ui->recentsListView->setModel(mModel);
    ui->recentsListView->setItemDelegate(mDelegate);
    connect(GroupChatModel::instance(), &GroupChatModel::groupChatMemebersCleared, this,
            [this] { showSearch(QString()); });

    WidgetUtils::setDropShadow(ui->topHeaderBar, QColor::fromRgba(0x46B8B0C9), 8, 0, 0);
    ui->searchField->setAttribute(Qt::WA_MacShowFocusRect, false);
    ui->searchField->setPlaceholderText(GuiTranslate::translate("search"));
}

ComposeChatParticipantsListViewScreen::~ComposeChatParticipantsListViewScreen()
{
    delete ui;
    // The row widgets go while the list view and its viewport still stand; the view forgets the delegate with it.
    delete mDelegate;
    delete mModel;
}

QListView* ComposeChatParticipantsListViewScreen::listView()
{
    return ui->recentsListView;
}

void ComposeChatParticipantsListViewScreen::onItemSelected(const QModelIndex&) {}

void ComposeChatParticipantsListViewScreen::onEventsChanged(const qor::array_set<uint32_t>&,
                                                            const qor::array_set<qor::string>& streamKeys)
{
    if (!streamKeys.empty())
        showSearch(QString());
}

void ComposeChatParticipantsListViewScreen::showSearch(const QString& text)
{
    mDelegate->clearWidgets();
    mModel->setSearchString(text);
}

void ComposeChatParticipantsListViewScreen::on_searchField_textChanged(const QString& searchString)
{
    showSearch(searchString);
    ui->recentsListViewHeaderContainer->setHidden(!searchString.isEmpty());
}

void ComposeChatParticipantsListViewScreen::on_backButton_clicked()
{
    emit groupChatSetupCanceled();
}

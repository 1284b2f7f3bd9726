// The engine's headers come before Qt's, whose keyword macros ("slots", "emit") would rewrite them.
#include "Interface/Softphone_Implementation.h"
#include "Messaging/Messaging_Transports.h"
#include "text/qor_dialable_address.h"

#include "Conversations/GroupChatParticipantsScreen.h"

#include "Conversations/GroupChatModel.h"
#include "Conversations/GroupChatParticipantWidget.h"
#include "EngineBridge/ApplicationInterface.h"
#include "Utils/GuiTranslate.h"
#include "Utils/GuiUtils.h"
#include "Utils/QtText.h"
#include "Utils/WidgetUtils.h"
#include "ui_GroupChatParticipantsScreen.h"

#include <QColor>
#include <QMessageBox>
#include <QPointer>
#include <QSpacerItem>

namespace
{
// The value is read as alpha, red, green, blue: alpha 0x46 is 70 of 255, a light shadow.
// fromRgba() is needed because the plain QColor constructor for such a value ignores the alpha.
const QColor shadowColour = QColor::fromRgba(0x46B8B0C9);

QString dialableText(const qor::string& uri)
{
    return QtText::fromUtf8(qor::dialable_address::parse(uri).text());
}
} // namespace

GroupChatParticipantsScreen::GroupChatParticipantsScreen(QWidget* parent)
    : QWidget(parent), ui(new Ui::GroupChatParticipantsScreen)
{
    // Besides creating the widgets, setupUi() connects the slots named on_<object>_<signal>.
    // Renaming a button in the form without its slot still compiles but leaves the button dead.
    ui->setupUi(this);
    ui->titleMessageLabel->setText(GuiTranslate::translate("add_chat_participants"));
    ui->titleLabel->setText(GuiTranslate::translate("name_of_group"));
    ui->cancelButton->setText(GuiTranslate::translate("cancel"));
    ui->startChatButton->setText(GuiTranslate::translate("start_chat"));

    GroupChatModel* selection = GroupChatModel::instance();
    // The selection outlives the screen. Having this screen as the receiver, here and as the
    // lambda's context below, ends both connections when the screen is destroyed.
    connect(selection, &GroupChatModel::groupChatMemebersUpdated, this,
            &GroupChatParticipantsScreen::updateParticipants);
    // Clearing does not send the update signal, so the rebuild is called here too. The name is
    // emptied with it, so that the next group does not start with the last one's title.
    connect(selection, &GroupChatModel::groupChatMemebersCleared, this, [this] {
        updateParticipants();
        ui->chatTitleTextField->clear();
    });
    // Parties may have been chosen before this screen existed, and no signal will repeat them.
    updateParticipants();

    WidgetUtils::setDropShadow(ui->topHeaderWidget, shadowColour, 8, 0, 0);
    WidgetUtils::setDropShadow(ui->chatTitleContainerWidget, shadowColour, 8, 0, 0);
    WidgetUtils::setDropShadow(ui->actionButtonContainer, shadowColour, 8, 0, 0);
    ui->chatTitleTextField->setPlaceholderText(GuiTranslate::translate("title"));
    ui->chatTitleTextField->setAttribute(Qt::WA_MacShowFocusRect, false);
    ui->chatTitleTextField->setTextMargins(10, 0, 0, 0);
    updateParticipants();
}

GroupChatParticipantsScreen::~GroupChatParticipantsScreen()
{
    delete ui;
}

void GroupChatParticipantsScreen::updateParticipants()
{
    const GroupChatModel* selection = GroupChatModel::instance();
    const int32_t count = selection->count();
    ui->chatTitleContainerWidget->setVisible(GroupChatCapabilities::isGroupChatSupported() && count > 0);
    ui->titleMessageLabel->setText(GuiTranslate::translate("select_group_chat_participants"));
    // Three parties with group chat available read "3/64"; an empty selection with no engine
    // running reads "0/0".
    ui->participantCountLabel->setText(
        QStringLiteral("%1/%2").arg(count).arg(GroupChatCapabilities::maximumParticipants()));
    ui->startChatButton->setDisabled(count == 0);

    // A tile's delete cross rebuilds the row from inside its own click: the old tiles go once control is back in
    // the event loop.
    QLayout* tiles = ui->participantsScrollingContainer->layout();
    GuiUtils::clearLayout(tiles);
    GuiUtils::deleteChildWidgets(ui->participantsScrollingContainer);
    // This spacer and its twin at the end share the spare width equally, which keeps a short row
    // of tiles centred.
    tiles->addItem(new QSpacerItem(1, 1, QSizePolicy::Expanding, QSizePolicy::Fixed));
    for (int32_t i = 0; i < count; ++i)
        tiles->addWidget(new GroupChatParticipantWidget(selection->memberAt(i), ui->participantsScrollingContainer));
    auto* emptySlot = new GroupChatParticipantWidget({}, ui->participantsScrollingContainer);
    // Has to come after construction, because the constructor's refresh() resets the flag and
    // picks a look for the blank party.
    emptySlot->setEmptySlot();
    tiles->addWidget(emptySlot);
    tiles->addItem(new QSpacerItem(1, 1, QSizePolicy::Expanding, QSizePolicy::Fixed));
}

void GroupChatParticipantsScreen::on_cancelButton_clicked()
{
    // Only reports the wish to leave: the chosen parties and the typed name stay as they are until
    // the selection is cleared.
    emit groupChatSetupCanceled();
}

void GroupChatParticipantsScreen::on_startChatButton_clicked()
{
    // The count decides before the capabilities do, so a single party never becomes a group, even
    // where groups are offered. Three parties become a group chat if that is supported and a
    // multi-party conversation otherwise.
    const int32_t count = GroupChatModel::instance()->count();
    if (count == 0)
        showWarning(GuiTranslate::translate("please_select_some_participant_to_start"));
    else if (count == 1)
        startOneToOneChat();
    else if (GroupChatCapabilities::isGroupChatSupported())
        startGroupChat();
    else
        startMultipartyChat();
}

void GroupChatParticipantsScreen::startOneToOneChat()
{
    const GroupChatModel* selection = GroupChatModel::instance();
    Softphone::ApplicationInterface* application = Softphone::ApplicationInterface::instance();
    // The method is public and can be called without the count check of the click handler;
    // memberAt(0) needs at least one member.
    if (selection->count() == 0)
        return;
    // A missing application interface and a refused opening end in the same warning. The party is
    // passed as its dialable text, not as the full URI.
    if (!application || !application->openConversationWith(dialableText(selection->memberAt(0).genericUri)))
        showWarning(GuiTranslate::translate("unable_to_open_stream_please_check_and"));
}

void GroupChatParticipantsScreen::startMultipartyChat()
{
    Softphone::ApplicationInterface* application = Softphone::ApplicationInterface::instance();
    if (!application ||
        !application->openGroupConversation(ui->chatTitleTextField->text(), GroupChatModel::instance()->members()))
        showWarning(GuiTranslate::translate("unable_to_open_stream_please_check_and"));
}

void GroupChatParticipantsScreen::startGroupChat()
{
    Softphone::Messaging::GroupManagementTransport::GroupChatMetadata metadata;
    // members() returns a copy, so the transport addresses filled in below do not alter the
    // selection or its tiles.
    metadata.members = GroupChatModel::instance()->members();
    // The group service is sent each member's transport address; a party chosen by its address alone (typed, or a
    // contact's entry) has only its generic URI.
    for (Softphone::EventHistory::StreamParty& member : metadata.members)
        if (member.currentTransportUri.empty())
            member.currentTransportUri = member.genericUri;
    metadata.properties.name = QtText::toUtf8(ui->chatTitleTextField->text());

    Softphone::Instance* root = Softphone::Implementation::instance();
    const qor::optional<qor::string> active =
        root && root->registration ? root->registration->activeAccountId() : qor::optional<qor::string>();
    // Stored before the transport is looked up, so accountId() tells which account the latest
    // attempt used even when no creation was started. It is empty when no account is active.
    mAccountId = active ? *active : qor::string();
    Softphone::Messaging::GroupManagementTransport::Interface* transport =
        root && root->groupManagement ? root->groupManagement->transport(mAccountId) : nullptr;
    if (!transport)
        return;
    // The creation may end after this screen is gone.
    QPointer<GroupChatParticipantsScreen> screen(this);
    // The metadata is moved into the request and must not be read after this call. The result
    // arrives through the callback, so nothing here may assume that the group exists yet.
    transport->createGroupChat(std::move(metadata),
                               [screen](Softphone::Messaging::GroupManagementTransport::Interface& creator,
                                        bool success, const qor::string& text) {
                                   if (screen)
                                       screen->onGroupChatCreated(creator, success, text);
                               });
}

void GroupChatParticipantsScreen::onGroupChatCreated(
    Softphone::Messaging::GroupManagementTransport::Interface& transport, bool success, const qor::string& text)
{
    if (success) {
        if (Softphone::ApplicationInterface* application = Softphone::ApplicationInterface::instance())
            application->openStream(QtText::fromUtf8(text));
        return;
    }
    // The error is read from the transport that reports the failure, not from one looked up again,
    // since the active account may have changed meanwhile. Without an error text the general
    // message is shown.
    const QString failure = QtText::fromUtf8(transport.getLastError());
    showWarning(failure.isEmpty() ? GuiTranslate::translate("unable_to_create_group_chat")
                                  : GuiTranslate::translate("unable_to_create_group_chat_1", {failure}));
}

void GroupChatParticipantsScreen::showWarning(const QString& text)
{
    // The box is modal and runs its own event loop: the call returns only once it is closed, while
    // signals and timers are still delivered. Each caller therefore makes it the last step and
    // uses no earlier state afterwards.
    QMessageBox::warning(this, GuiTranslate::translate("warning"), text, QMessageBox::Ok);
}

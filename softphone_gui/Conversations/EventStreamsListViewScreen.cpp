// The engine's headers come before Qt's, whose keyword macros ("slots", "emit") would rewrite them.
#include "Context/Softphone_Context.h"
#include "EventHistory/EventHistory_Storage.h"
#include "Interface/Softphone_Implementation.h"
#include "Logging/Logging_Facility.h"
#include "Messaging/Messaging_ActivationAgent.h"
#include "Messaging/Messaging_Incoming.h"
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "QuickDial/QuickDial_Storage.h"
#include "Registrator/Registrator_Agents.h"
#include "text/qor_xml_tree.h"

#include "Conversations/EventStreamsListViewScreen.h"
#include "ui_EventStreamsListViewScreen.h"

#include "Conversations/ContextMenuAction.h"
#include "Utils/BlfStatusHandler.h"
#include "Utils/CallManager/HistoryDeletion.h"
#include "Utils/CallUtils.h"
#include "Utils/ContactUtils.h"
#include "Utils/GuiTranslate.h"
#include "Utils/QtText.h"
#include "Utils/WidgetUtils.h"
#include "Widgets/MessageActivation/MessageActivationWidget.h"

#include <QAction>
#include <QClipboard>
#include <QDebug>
#include <QGuiApplication>
#include <QMenu>
#include <QPointer>
#include <QVariantList>

namespace
{
namespace EventHistory = Softphone::EventHistory;
using Agent = Softphone::Messaging::ActivationAgentContextFree;
using view = qor::array_const_ref<char>;

// The screen whose panel the agent's one state-change callback updates; null when none.
EventStreamsListViewScreen* activationListener = nullptr;

Softphone::Messaging::ActivationAgent* activationAgent()
{
    Softphone::Context* context = Softphone::Context::current();
    return context ? context->getMessagingActivationAgent() : nullptr;
}

EventHistory::Storage* historyStorage()
{
    Softphone::Context* context = Softphone::Context::current();
    return context ? context->getEventHistoryStorage() : nullptr;
}

Softphone::Instance::Events* events()
{
    Softphone::Instance* sdk = Softphone::Implementation::instance();
    return sdk ? sdk->events.get() : nullptr;
}

// The incoming transport of the active account; null without one.
Softphone::Messaging::IncomingTransport::Base* activeIncomingTransport()
{
    Softphone::Context* context = Softphone::Context::current();
    PreferenceKeys::Settings* settings = context ? context->getSettings() : nullptr;
    Registrator::Agents* agents = context ? context->getAgents() : nullptr;
    if (!settings || !agents)
        return nullptr;
    const qor::stable_string accountId = settings->getActiveAccountId();
    return accountId.empty() ? nullptr : agents->getIncomingTransport(accountId);
}

qor::string keyOf(const EventStream& entry)
{
    return entry.stream ? entry.stream->streamKey() : qor::string();
}

QString titleText(EventStreamType type)
{
    switch (type) {
    case EventStreamType::Calls:
        return GuiTranslate::translate("calls_list");
    case EventStreamType::Messages:
        return GuiTranslate::translate("messages_button");
    default:
        return GuiTranslate::translate("recents_caps");
    }
}
} // namespace

EventStreamsListViewScreen::EventStreamsListViewScreen(EventStreamType type, QWidget* parent, RowsFactory rows)
    : PullDownHandler(parent), ui(new Ui::EventStreamsListViewScreen), mStreamType(type)
{
    ui->setupUi(this);
    ui->titleLabel->setText(GuiTranslate::translate("recents_caps"));
    ui->messageActivationLabel->setText(GuiTranslate::translate("messaging_functionality_needs_to_be_the"));

    mModel = std::make_unique<EventStreamsModel>(mStreamType);
    ui->eventStreamsListView->setModel(mModel.get());
    if (rows)
        mDelegate = rows(mModel.get(), this);
    if (mDelegate)
        ui->eventStreamsListView->setItemDelegate(mDelegate.get());

    connect(ui->eventStreamsListView, &ListViewWithEvents::onRightMouseClicked, this,
            &EventStreamsListViewScreen::onStreamsListRightBtnClick);
    ui->eventStreamsListView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ui->eventStreamsListView, &QWidget::customContextMenuRequested, this,
            &EventStreamsListViewScreen::showContextMenu);

    ui->messageActivationProgressBar->setMaximum(0);
    ui->messageActivationProgressBar->setMinimum(0);
    ui->messageActivationProgressBar->setValue(0);

    takeActivationCallback();
    updateActivationPanel();

    if (mModel->refreshStreamKeys())
        reloadList();
    if (Softphone::Context* context = Softphone::Context::current())
        if (Softphone::QuickDial::Storage* quickDial = context->getQuickDialStorage())
            mQuickDialObserver = quickDial->addObserver(qor::callback<void()>([this] {
                if (mModel->refreshStreamKeys())
                    reloadList();
            }));

    setupPullDown(ui->eventsListContainerWidget, ui->eventStreamsListView, ui->pullDownWidget);
    const Softphone::Messaging::IncomingTransport::Base* transport = activeIncomingTransport();
    if (transport && transport->isFetchingSupported())
        mPullDownEnabled = true;
    else
        ui->pullDownWidget->hide();

    ui->titleLabel->setText(titleText(mStreamType));
}

EventStreamsListViewScreen::~EventStreamsListViewScreen()
{
    if (mQuickDialObserver >= 0)
        if (Softphone::Context* context = Softphone::Context::current())
            if (Softphone::QuickDial::Storage* quickDial = context->getQuickDialStorage())
                quickDial->removeObserver(mQuickDialObserver);
    // The agent belongs to the engine, which outlives the window: its callback must not reach a freed screen.
    if (activationListener == this) {
        activationListener = nullptr;
        if (Softphone::Messaging::ActivationAgent* agent = activationAgent())
            agent->onChanged = nullptr;
    }
    mFetchHandle = {};
    if (mDelegate)
        mDelegate->clearWidgets();
}

void EventStreamsListViewScreen::takeActivationCallback()
{
    Softphone::Messaging::ActivationAgent* agent = activationAgent();
    if (!agent)
        return;
    QPointer<EventStreamsListViewScreen> screen(this);
    agent->onChanged = qor::callback<void()>([screen] {
        if (screen)
            screen->updateActivationPanel();
    });
    activationListener = this;
}

void EventStreamsListViewScreen::selectStream(const EventStream& stream)
{
    mCurrentStreamKey = keyOf(stream);
    selectStreamByKey(mCurrentStreamKey, false);
}

bool EventStreamsListViewScreen::isCurrentStream(const EventStream& stream) const
{
    return keyOf(stream) == mCurrentStreamKey;
}

void EventStreamsListViewScreen::selectRowOf(const qor::string& key)
{
    const int row = mModel->indexOfStream(view(key));
    if (row >= 0)
        WidgetUtils::selectRow(ui->eventStreamsListView, mModel->index(row));
}

void EventStreamsListViewScreen::reloadList()
{
    if (mDelegate)
        mDelegate->clearWidgets();
    mModel->refresh();
    selectRowOf(mCurrentStreamKey);
    emit eventStreamListReloaded();
}

void EventStreamsListViewScreen::selectStreamByKey(const qor::string& key, bool serverChange)
{
    if (!mModel->containsStream(view(key))) {
        // The rows are kept by row number: they go before the rows change.
        if (mDelegate)
            mDelegate->clearWidgets();
        mModel->refresh();
    }
    if (mModel->indexOfStream(view(key)) >= 0) {
        selectRowOf(key);
        mCurrentStreamKey = key;
    }
    emit eventStreamsListViewOnEventStreamSelected(mModel->entryForStream(view(key)), serverChange);
}

QListView* EventStreamsListViewScreen::listView()
{
    return ui->eventStreamsListView;
}

void EventStreamsListViewScreen::onItemSelected(const QModelIndex& index)
{
    if (!index.isValid() || index.row() >= mModel->rowCount())
        return;
    const EventStream entry = mModel->entryAt(index.row());
    emit eventStreamsListViewOnEventStreamSelected(entry, false);
    mCurrentStreamKey = keyOf(entry);
    qDebug() << "Selected conversation" << QtText::fromUtf8(mCurrentStreamKey);
}

bool EventStreamsListViewScreen::isPullDownEnabled()
{
    return mPullDownEnabled;
}

void EventStreamsListViewScreen::onEventsChanged(const qor::array_set<uint32_t>& eventIds,
                                                 const qor::array_set<qor::string>& streamKeys)
{
    if (streamKeys.size() == 1 && Softphone::Gui::isConferenceStream(*streamKeys.begin()))
        return;
    // The report's whole-history deletion and moved keys are the storage's change record, which lasts while the
    // report is told.
    EventHistory::Storage* storage = historyStorage();
    const bool wholeHistory = storage && storage->allEventsDeleted();
    const qor::array<qor::pair<qor::string, qor::string>> moved =
        storage ? storage->movedStreamKeys() : qor::array<qor::pair<qor::string, qor::string>>();
    Softphone::Instance::Events* history = events();

    bool reloadNeeded = false;
    if (history && !eventIds.empty()) {
        EventHistory::EventFilter filter;
        for (uint32_t id : eventIds)
            filter.eventIds.push_back(id);
        EventHistory::EventQueryBounds bounds;
        bounds.order = EventHistory::SortOrder::descending;
        EventHistory::EventQueryResult found;
        history->queryEvents(found, filter, bounds);
        for (const EventHistory::EventQueryEntry& entry : found.entries) {
            const EventHistory::StreamPointer stream =
                entry.event ? EventHistory::EventStream::get(view(entry.event->streamKey))
                            : EventHistory::StreamPointer();
            if (!stream || !mModel->containsStream(view(stream->streamKey()))) {
                reloadNeeded = true;
                break;
            }
            if (stream->lastEventId == entry.event->eventId() && mDelegate)
                mDelegate->refreshStream(mModel->entryForStream(view(stream->streamKey())));
        }
    }
    if (history && !reloadNeeded)
        for (const qor::string& key : streamKeys) {
            EventHistory::EventFilter filter;
            filter.streamKey = key;
            EventHistory::EventQueryBounds bounds;
            bounds.limit = 1;
            EventHistory::EventQueryResult found;
            history->queryEvents(found, filter, bounds);
            if (!mModel->containsStream(view(key)) || found.entries.empty()) {
                reloadNeeded = true;
                break;
            }
        }

    if (wholeHistory || !moved.empty() || reloadNeeded)
        reloadList();
    for (const auto& [from, to] : moved)
        if (from == mCurrentStreamKey) {
            selectStreamByKey(to, true);
            break;
        }
}

void EventStreamsListViewScreen::onDialogEvent(const qor::string& uri)
{
    if (mDelegate)
        for (const EventStream& entry : mModel->entriesWithNumber(view(uri)))
            mDelegate->refreshStream(entry);
    if (BlfStatusHandler::isBlfEnabled())
        emit blfStatusChanged();
}

void EventStreamsListViewScreen::onSettingsChanged()
{
    const PreferenceKeys::BasicKey* key = PreferenceKeys::findKeyByName(view("msgActivationState"));
    if (key && PreferenceKeys::isKeyChanged(*key))
        updateActivationPanel();
}

void EventStreamsListViewScreen::showContextMenu(QPoint pos)
{
    const QModelIndex index = ui->eventStreamsListView->indexAt(pos);
    if (!index.isValid())
        return;
    const EventStream entry = mModel->entryAt(index.row());
    const QString key = entry.streamKey();
    const QString name = entry.displayName();
    const QString numbers = entry.numbers();

    QMenu* menu = new QMenu(this);
    // Each request makes a menu: it goes once hidden, however the user leaves it.
    connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    const auto add = [menu](const char* text, const QVariantList& values) {
        menu->addAction(GuiTranslate::translate(text))->setData(values);
    };
    add("tessaron_dial_action_copy_number", {int(CopyNumber), key});
    menu->addSeparator();
    if (!Utils::isQuickDialNumber(numbers)) {
        add("contact_add", {int(AddContact), key, numbers});
        menu->addSeparator();
    }
    const bool unread = EventStreamUtils::unreadCount(entry.stream, mStreamType) >= 1;
    if (unread)
        add("mark_as_read", {int(MarkAsRead), key});
    if (EventStreamUtils::totalUnreadCount(mStreamType) > 0) {
        add("mark_all_read", {int(MarkAllRead)});
        menu->addSeparator();
    } else if (unread) {
        menu->addSeparator();
    }
    HistoryDeletion::addDeleteHistoryActions(menu, key, name, int(mStreamType));
    connect(menu, &QMenu::triggered, this, &EventStreamsListViewScreen::onContextMenuItemTapped);
    menu->popup(ui->eventStreamsListView->viewport()->mapToGlobal(pos));
}

void EventStreamsListViewScreen::onContextMenuItemTapped(QAction* menuAction)
{
    if (!menuAction)
        return;
    const QVariantList values = menuAction->data().toList();
    if (values.isEmpty())
        return;
    const int code = values.value(0).toInt();
    const qor::string key = QtText::toUtf8(values.value(1).toString());
    switch (code) {
    case CopyNumber:
        if (mModel->containsStream(view(key)))
            if (QClipboard* clipboard = QGuiApplication::clipboard())
                clipboard->setText(mModel->entryForStream(view(key)).copyableNumbers());
        return;
    case AddContact:
        emit contactCreationRequest(QtText::toUtf8(values.value(2).toString()));
        return;
    case MarkAsRead:
        if (!key.empty() && mModel->containsStream(view(key)))
            EventStreamUtils::markRead(mModel->entryForStream(view(key)).stream);
        return;
    case MarkAllRead:
        EventStreamUtils::markAllRead();
        return;
    default:
        if (HistoryDeletion::confirmAndDeleteHistory(this, code, key, values.value(2).toString()) &&
            key == mCurrentStreamKey)
            emit eventStreamListOnCurrentStreamDeleted();
        return;
    }
}

void EventStreamsListViewScreen::onStreamsListRightBtnClick(QModelIndex) {}

void EventStreamsListViewScreen::onPanEnded()
{
    PullDownHandler::onPanEnded();
    Softphone::Context* context = Softphone::Context::current();
    Registrator::Agents* agents = context ? context->getAgents() : nullptr;
    const Softphone::Messaging::IncomingTransport::Base* transport = activeIncomingTransport();
    if (!agents || !transport || transport->isBusy() ||
        ui->pullDownWidget->state() != PullDownAndRefreshWidget::ReleaseToUpdate) {
        finishRefresh();
        return;
    }
    Logging::log("MessageFetcher: Going To Fetch Messages Via MessageFetcher");
    ui->eventStreamsListView->setDisabled(true);
    ui->pullDownWidget->setState(PullDownAndRefreshWidget::Updating);
    QPointer<EventStreamsListViewScreen> screen(this);
    mFetchHandle = agents->fetchNewMessages(
        [screen](const Softphone::Messaging::IncomingTransport::FetchMessageCompletionInfo& info) {
            if (screen)
                screen->onFetchFinished(info.fetched);
        });
}

void EventStreamsListViewScreen::onFetchFinished(bool fetched)
{
    Logging::log(fetched ? "MessageFetcher: MessageFetcher: Successfully Fetched Messages"
                         : "MessageFetcher: Error occured while fetching messages");
    finishRefresh();
    ui->eventStreamsListView->setDisabled(false);
}

void EventStreamsListViewScreen::updateActivationPanel()
{
    const Softphone::Messaging::ActivationAgent* agent = activationAgent();
    if (!agent || agent->state() == Agent::Active || mStreamType == EventStreamType::Calls) {
        ui->messageActivationContainerWidget->hide();
        return;
    }
    ui->messageActivationContainerWidget->show();
    if (agent->status() == Agent::Requesting) {
        WidgetUtils::setSelected(ui->messageActivationOverlayWidget, true);
        ui->messageActivationProgressBar->show();
        ui->messageActivationLabel->setText(GuiTranslate::translate("messaging_functionality_needs_to_be_the"));
        ui->messageActivationButton->setText(GuiTranslate::translate("cancel"));
        return;
    }
    WidgetUtils::setSelected(ui->messageActivationOverlayWidget, false);
    ui->messageActivationProgressBar->hide();
    switch (agent->state()) {
    case Agent::Inactive:
        ui->messageActivationLabel->setText(GuiTranslate::translate("messaging_not_activated_yet"));
        ui->messageActivationButton->setText(
            GuiTranslate::translate(agent->activationPageUrl().empty() ? "check_activation_state" : "activate"));
        break;
    case Agent::Disabled:
        ui->messageActivationLabel->setText(GuiTranslate::translate("messaging_has_not_been_enabled"));
        ui->messageActivationButton->setText(GuiTranslate::translate("check_activation_state"));
        break;
    default:
        break;
    }
}

void EventStreamsListViewScreen::on_messageActivationButton_clicked()
{
    Softphone::Messaging::ActivationAgent* agent = activationAgent();
    if (!agent)
        return;
    if (agent->status() == Agent::Requesting) {
        agent->cancel();
        updateActivationPanel();
        return;
    }
    if (openActivationPage())
        return;
    if (agent->start())
        updateActivationPanel();
}

bool EventStreamsListViewScreen::openActivationPage()
{
    Softphone::Context* context = Softphone::Context::current();
    const Softphone::Messaging::ActivationAgent* agent = activationAgent();
    if (!context || !agent || agent->state() != Agent::Inactive || agent->activationPageUrl().empty())
        return false;
    const QString address = QtText::fromUtf8(agent->activationPageUrl());
    const bool secure = address.startsWith(QLatin1String("https:"), Qt::CaseInsensitive);
    PreferenceKeys::Settings* settings = context->getSettings();
    const qor::xml::tree* active = settings ? settings->getActiveAccount() : nullptr;
    const qor::xml::tree account = active ? *active : qor::xml::tree();
    const QString url = QtText::fromUtf8(context->replaceUrlParameters(
        agent->activationPageUrl(), secure, Softphone::WebService::Encoding::Url, account, nullptr));
    mActivationWidget = std::make_unique<MessageActivationWidget>(url, nullptr);
    MessageActivationWidget* page = mActivationWidget.get();
    connect(page, &MessageActivationWidget::messageActivationStateChanged, this, [this, page] {
        if (mActivationWidget.get() != page)
            return;
        page->close();
        // The page is inside its own signal: it goes once that returns.
        mActivationWidget.release()->deleteLater();
        if (Softphone::Messaging::ActivationAgent* current = activationAgent(); current && current->start())
            updateActivationPanel();
    });
    page->show();
    return true;
}

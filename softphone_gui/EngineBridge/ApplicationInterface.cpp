// The engine's headers come before Qt's, whose keyword macros ("slots", "emit") would rewrite them.
#include "Call/Call_RedirectionManager.h"
#include "Context/Softphone_Context.h"
#include "EventHistory/EventHistory_EventStream.h"
#include "Interface/Softphone_Implementation.h"
#include "Logging/Logging_Facility.h"

#include "ApplicationTables.h"
#include "EngineBridge/ApplicationInterface.h"

#include "EngineBridge/SoftphoneSDKAppInterface.h"
#include "MainWindow/MainApplicationScreen.h"
#include "Storage/PreferenceStorage.h"
#include "Utils/GuiTranslate.h"
#include "Utils/QtText.h"
#include "Utils/SystemUtils.h"
#include "core/qor_format.h"
#include "text/qor_dialable_address.h"

#include <QByteArray>
#include <QWidget>

#include <memory>
#include <utility>

namespace Softphone
{
namespace
{
ApplicationInterface* processInstance = nullptr;

Instance* sdk()
{
    return Implementation::instance();
}

// The SDK's active account, or empty.
qor::string activeAccount()
{
    Instance* root = sdk();
    if (!root || !root->registration)
        return {};
    const qor::optional<qor::string> id = root->registration->activeAccountId();
    return id ? *id : qor::string();
}

qor::string preference(const char* key)
{
    return PreferenceStorage().readString(key);
}

// The SDK's post, or a refusal without a running SDK.
int32_t post(ApplicationInterface::EventPointer event)
{
    Instance* root = sdk();
    return root && root->events ? root->events->post(std::move(event)) : int32_t(PostResult::ProcessingFailed);
}

bool ringingOrIgnored(Call::State::Type state)
{
    return state == Call::State::IncomingRinging || state == Call::State::IncomingIgnored;
}
} // namespace

ApplicationInterface::ApplicationInterface(MainApplicationScreen* mainWindow) : mMainWindow(mainWindow)
{
    if (!processInstance)
        processInstance = this;
}

ApplicationInterface::~ApplicationInterface()
{
    if (processInstance == this)
        processInstance = nullptr;
}

std::unique_ptr<ApplicationInterface> ApplicationInterface::create(MainApplicationScreen* mainWindow)
{
    return processInstance ? nullptr : std::make_unique<ApplicationInterface>(mainWindow);
}

ApplicationInterface* ApplicationInterface::instance() noexcept
{
    return processInstance;
}

bool ApplicationInterface::dialWithDefaultAccount(const QString& number, const qor::string& dialAction, QObject* origin)
{
    SoftphoneSDKAppInterface::instance().setDialOrigin(qobject_cast<QWidget*>(origin));
    const qor::string account = activeAccount();
    if (account.empty()) {
        Logging::log("No Call Initiated: Default account not found\n");
        return false;
    }
    EventHistory::StreamParty party;
    party.genericUri = QtText::toUtf8(number);
    if (qor::dialable_address::parse(party.genericUri).kind() == qor::dialable_address::empty) {
        Logging::log("No Call Initiated: Current transportation URI is empty\n");
        return false;
    }
    CallEventPointer event = EventHistory::CallEvent::create(account, std::move(party));
    event->properties["dialAction"] = dialAction;
    return postCallEvent(std::move(event));
}

bool ApplicationInterface::dialWithDialActionKey(const QString& number, const char* dialActionKey, QObject* origin)
{
    const qor::string action = preference(dialActionKey);
    if (action == qor::array_const_ref<char>("off")) {
        Logging::log(qor::formatted("No Call Initiated: DialAction for Dial Action Key: %{} is set to Off\n",
                                    qor::array_const_ref<char>(dialActionKey)));
        return false;
    }
    Logging::log(qor::formatted("Initiating the Call: Dial Action %{} for Dial Action Key %{}\n", action,
                                qor::array_const_ref<char>(dialActionKey)));
    return dialWithDefaultAccount(number, action, origin);
}

bool ApplicationInterface::postCallEvent(CallEventPointer event)
{
    if (mMainWindow)
        mMainWindow->closeNotificationBarOfKind(1);
    if (!isNetworkAvailable()) {
        showNoNetworkBar();
        return false;
    }
    const int32_t result = post(EventPointer(std::move(event)));
    if (result == PostResult::Success) {
        Logging::log(qor::formatted("Call Event Posted Successfully: Post Event Result %{}-%{}\n", result,
                                    postResultName(result)));
        return true;
    }
    Logging::log(qor::formatted("Call Event Post Failed: Post Event Result %{}-%{}\n", result, postResultName(result)));
    return false;
}

bool ApplicationInterface::postCallEventFor(CallEventPointer event, const qor::string& accountId,
                                            const qor::string& dialAction)
{
    if (!event)
        return false;
    event->setAccount(accountId);
    event->properties["dialAction"] = dialAction;
    return postCallEvent(std::move(event));
}

bool ApplicationInterface::answerCall(const CallEventPointer& event)
{
    Instance* root = sdk();
    if (!root || !root->calls || !ringingOrIgnored(root->calls->state(event)))
        return false;
    root->calls->answer(event, 0);
    if (mMainWindow && root->calls->conferences)
        mMainWindow->showCallProgressForCallGroup(QtText::fromUtf8(root->calls->conferences->groupOf(event)));
    return true;
}

bool ApplicationInterface::rejectIncomingCall(const CallEventPointer& event, const qor::string& reason)
{
    Instance* root = sdk();
    if (!root || !root->calls || !ringingOrIgnored(root->calls->state(event)))
        return false;
    root->calls->rejectHere(event, reason);
    return true;
}

bool ApplicationInterface::ignoreIncomingCall(const CallEventPointer& event)
{
    if (Instance* root = sdk(); root && root->calls)
        root->calls->ignore(event);
    return true;
}

bool ApplicationInterface::hangUpCall(const CallEventPointer& event, const qor::string& reason)
{
    if (Instance* root = sdk(); root && root->calls)
        root->calls->hangup(event, reason);
    return true;
}

bool ApplicationInterface::holdCall(const CallEventPointer& event)
{
    Instance* root = sdk();
    if (root && root->calls && root->calls->holdState(event).local != Call::HoldStates::held)
        root->calls->hold(event, true);
    return true;
}

bool ApplicationInterface::forwardCall(const CallEventPointer& event)
{
    if (!engineContextExists())
        return true;
    Call::Redirection::Manager& redirection = Context::redirectionManager();
    if (redirection.getType() == Call::Redirection::RedirectType::None)
        redirection.setForwardSource(event);
    return true;
}

bool ApplicationInterface::isNetworkAvailable() const
{
    Context* context = Context::current();
    return context && context->networkType() != 0;
}

bool ApplicationInterface::engineContextExists() const
{
    return Context::current() != nullptr;
}

int32_t ApplicationInterface::postMessageEvent(MessageEventPointer event)
{
    const int32_t result = post(EventPointer(std::move(event)));
    Logging::log(qor::formatted(result == PostResult::Success
                                    ? "Message Event Posted Successfully: Post Event Result %{}-%{}\n"
                                    : "Message Event Post Failed: Post Event Result %{}-%{}\n",
                                result, postResultName(result)));
    return result;
}

int32_t ApplicationInterface::postMessageEventWithDialAction(MessageEventPointer event, const qor::string& dialAction)
{
    Logging::log(qor::formatted("Request to Send Message with Dial Action Id %{}\n", dialAction));
    if (event)
        event->properties["dialAction"] = dialAction;
    return postMessageEvent(std::move(event));
}

bool ApplicationInterface::openStream(const QString& streamKey)
{
    if (!engineContextExists() || !EventHistory::EventStream::get(QtText::toUtf8(streamKey)))
        return false;
    if (mMainWindow)
        mMainWindow->showStreamForEvent(streamKey);
    return true;
}

bool ApplicationInterface::openConversationWith(const QString& address)
{
    const qor::string account = activeAccount();
    if (account.empty())
        return false;
    EventHistory::StreamParty party;
    party.genericUri = QtText::toUtf8(address);
    EventHistory::StreamParty::matchContact(party, account);
    const EventHistory::StreamPointer stream = EventHistory::EventStream::getForParty(party, true);
    if (!stream)
        return false;
    if (SystemUtils::isMessagesTabEnabled()) {
        stream->attributes.setText("StreamInComposeMode", "1");
        stream->markModified();
    }
    if (mMainWindow)
        mMainWindow->showStreamForEvent(QtText::fromUtf8(stream->streamKey()));
    return true;
}

bool ApplicationInterface::openGroupConversation(const QString& name,
                                                 const qor::array<EventHistory::StreamParty>& parties)
{
    if (activeAccount().empty())
        return false;
    const EventHistory::StreamPointer stream = EventHistory::EventStream::createGenerated();
    if (!stream)
        return false;
    stream->addParties(parties);
    if (!name.isEmpty())
        stream->attributes.setText("name", QtText::toUtf8(name));
    if (SystemUtils::isMessagesTabEnabled())
        stream->attributes.setText("StreamInComposeMode", "1");
    stream->markModified();
    stream->store();
    if (mMainWindow)
        mMainWindow->showStreamForEvent(QtText::fromUtf8(stream->streamKey()));
    return true;
}

bool ApplicationInterface::openConversationWithEventParty(const EventPointer& event)
{
    const EventHistory::RemoteUser* user = event ? event->firstRemoteUser() : nullptr;
    if (!user)
        return false;
    return openConversationWith(QtText::fromUtf8(qor::dialable_address::parse(user->genericUri).text()));
}

bool ApplicationInterface::shouldAnnounceStream(const QString& streamKey) const
{
    return mMainWindow && mMainWindow->isEventStreamHidden(streamKey);
}

void ApplicationInterface::bringMainWindowToFront()
{
    if (mMainWindow)
        mMainWindow->activate();
}

void ApplicationInterface::openSettings(const QString& page, int flag)
{
    if (mMainWindow)
        mMainWindow->showSettingsScreen(page, flag);
}

bool ApplicationInterface::isSettingsScreenVisible() const
{
    return mMainWindow && mMainWindow->isSettingsScreenVisible();
}

bool ApplicationInterface::showNotificationBar(const QString& text, int group, int timeout, bool atBottom,
                                               int besideSidePanel, bool showDuringCall)
{
    NotificationBarRequest request(text);
    request.group = group;
    request.timeout = timeout;
    request.atBottom = atBottom;
    request.besideSidePanel = besideSidePanel;
    request.showDuringCall = showDuringCall;
    return request.show();
}

bool ApplicationInterface::showNotificationBarRequest(const NotificationBarRequest& request)
{
    return mMainWindow && mMainWindow->showNotificationBar(request);
}

void ApplicationInterface::closeNotificationBar(int group)
{
    if (mMainWindow)
        mMainWindow->closeNotificationBarOfKind(group);
}

void ApplicationInterface::showNoNetworkBar()
{
    NotificationBarRequest request(GuiTranslate::translate("no_network_connection"));
    request.atBottom = true;
    request.besideSidePanel = 0;
    request.showDuringCall = true;
    request.timeout = 5000;
    request.group = 0;
    showNotificationBarRequest(request);
}

void ApplicationInterface::startReprovisioning()
{
    if (mMainWindow)
        mMainWindow->startReprovisioning();
}

void ApplicationInterface::startRetheming()
{
    if (mMainWindow)
        mMainWindow->startRetheming();
}

void ApplicationInterface::resetApplication()
{
    if (mMainWindow)
        mMainWindow->startTerminationFlow(TerminationFlowNames::reset, {});
}

void ApplicationInterface::restartApplication()
{
    if (mMainWindow)
        mMainWindow->startTerminationFlow(TerminationFlowNames::restart, {});
}

void ApplicationInterface::softQuitAndInstallUpdate()
{
    if (!mMainWindow)
        return;
    if (isSettingsScreenVisible())
        mMainWindow->closeSettingsScreen();
    mMainWindow->startTerminationFlow(TerminationFlowNames::softQuitAndInstallUpdate, {});
}

void ApplicationInterface::setAccountsLostNotice(const qor::string& notice)
{
    mAccountsLostNotice = notice;
}

void ApplicationInterface::checkAccounts(bool force)
{
    if (!mMainWindow || (!force && !mMainWindow->isActiveWindow()))
        return;
    const bool noticePending = !mAccountsLostNotice.empty();
    mAccountsLostNotice = {};
    Instance* root = sdk();
    Instance::Registration* registration = root ? root->registration.get() : nullptr;
    const qor::string active = activeAccount();
    if (!active.empty() && !noticePending) {
        const int32_t index = registration ? registration->indexOfAccount(active) : -1;
        if (index < 0 ||
            registration->accountAt(index).attributes.get("import").value != qor::array_const_ref<char>("1"))
            return;
    }
    if (PreferenceStorage().readBool("resetOnAccountsLost") && (!registration || registration->accountCount() == 0)) {
        resetApplication();
        return;
    }
    bool cloudAccounts = QtText::fromUtf8(preference("conferencingType")) == QStringLiteral("CHIME");
    for (const QString& source : QtText::fromUtf8(preference("contactSourceType")).split(u','))
        cloudAccounts = cloudAccounts || source == QStringLiteral("google") || source == QStringLiteral("office365");
    openSettings(cloudAccounts ? QStringLiteral("Accounts") : QStringLiteral("Account"), 1);
}
} // namespace Softphone

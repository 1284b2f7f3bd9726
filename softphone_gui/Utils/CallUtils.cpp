// The engine's headers come before Qt's, whose keyword macros ("slots", "emit") would rewrite them.
#include "Account/Registrator_Account.h"
#include "Call/Call_RedirectionManager.h"
#include "Call/Call_Repository.h"
#include "Context/Softphone_Context.h"
#include "EventHistory/EventHistory_StreamParty.h"
#include "Interface/Softphone_Implementation.h"
#include "Logging/Logging_Facility.h"
#include "Registrator/Registrator_Agents.h"
#include "core/qor_format.h"
#include "core/qor_time.h"
#include "text/qor_dialable_address.h"

#include "Utils/CallUtils.h"

#include "EngineBridge/ApplicationInterface.h"
#include "Storage/PreferenceStorage.h"
#include "Utils/ContactUtils.h"
#include "Utils/GuiTranslate.h"
#include "Utils/GuiUtils.h"
#include "Utils/QtText.h"

#include <QMessageBox>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <functional>

namespace CallUtils
{
namespace
{
using State = Call::State::Type;
using view = qor::array_const_ref<char>;

Softphone::Instance* sdk()
{
    Softphone::Instance* root = Softphone::Implementation::instance();
    return root && root->calls && root->calls->conferences ? root : nullptr;
}

Call::Repository* repository()
{
    Softphone::Context* context = Softphone::Context::current();
    return context ? context->getCallRepository() : nullptr;
}

// Walks every call of every group until the visitor answers true; true when it did.
bool anyCall(const std::function<bool(const qor::string& group, const CallEventPointer& call)>& visitor)
{
    Softphone::Instance* root = sdk();
    if (!root)
        return false;
    for (const qor::string& group : root->calls->conferences->groups())
        for (const CallEventPointer& call : root->calls->conferences->calls(group))
            if (visitor(group, call))
                return true;
    return false;
}

bool isActive(const CallEventPointer& call)
{
    return !Call::State::isTerminal(callState(call));
}

bool isGroupListed(Softphone::Instance& root, const qor::string& group)
{
    const qor::array_set<qor::string> groups = root.calls->conferences->groups();
    return std::find(groups.begin(), groups.end(), group) != groups.end();
}

// Ordered by the address of the event, each event once.
void addOnce(qor::array<CallEventPointer>& calls, const CallEventPointer& call)
{
    const auto at =
        std::lower_bound(calls.begin(), calls.end(), call, [](const CallEventPointer& a, const CallEventPointer& b) {
            return std::less<const void*>()(a.get(), b.get());
        });
    if (at != calls.end() && at->get() == call.get())
        return;
    calls.insert(int32_t(at - calls.begin()), call);
}

// The display name of the event's first remote party; empty without one.
qor::string displayNameOf(const Softphone::EventHistory::Event& event)
{
    const Softphone::EventHistory::RemoteUser* user = event.firstRemoteUser();
    return user ? user->displayName : qor::string();
}

const char* const stateKeys[] = {
    "tessaron_call_state_unknown",
    "tessaron_call_state_trying",
    "tessaron_call_state_ringing",
    "tessaron_call_state_busy",
    "tessaron_call_state_incoming_answered",
    "tessaron_call_state_incoming_trying",
    "tessaron_call_state_incoming_ringing",
    "tessaron_call_state_incoming_ignored",
    "tessaron_call_state_incoming_rejected",
    "tessaron_call_state_incoming_missed",
    "tessaron_call_state_established",
    "tessaron_call_state_error",
    "tessaron_call_state_unauthorized",
    "tessaron_call_state_terminated",
    "tessaron_call_state_incoming_forwarded",
    // Answered elsewhere shares the key of an answered call.
    "tessaron_call_state_incoming_answered",
    "tessaron_call_state_redirected_to_alternative_service",
};
} // namespace

Call::State::Type callState(const CallEventPointer& call)
{
    Softphone::Instance* root = sdk();
    return root ? root->calls->state(call) : Call::State::Terminated;
}

bool hasActiveCall()
{
    return anyCall([](const qor::string&, const CallEventPointer& call) { return isActive(call); });
}

bool hasActiveCallInGroup(const qor::string& group)
{
    Softphone::Instance* root = sdk();
    if (!root || !isGroupListed(*root, group))
        return false;
    for (const CallEventPointer& call : root->calls->conferences->calls(group))
        if (isActive(call))
            return true;
    return false;
}

bool hasEstablishedCall()
{
    return anyCall(
        [](const qor::string&, const CallEventPointer& call) { return callState(call) == Call::State::Established; });
}

bool hasIncomingRingingCall()
{
    return anyCall([](const qor::string&, const CallEventPointer& call) {
        const State state = callState(call);
        return state == Call::State::IncomingTrying || state == Call::State::IncomingRinging;
    });
}

bool hasOutgoingRingingCall()
{
    return anyCall([](const qor::string&, const CallEventPointer& call) {
        const State state = callState(call);
        return state == Call::State::Trying || state == Call::State::Ringing;
    });
}

bool hasLiveCallInStream(const qor::string& streamKey)
{
    return anyCall([&streamKey](const qor::string&, const CallEventPointer& call) {
        if (!call || call->streamKey != streamKey)
            return false;
        const State state = callState(call);
        return state == Call::State::Ringing || state == Call::State::IncomingRinging ||
               state == Call::State::Established;
    });
}

qor::string activeCallGroupId()
{
    qor::string found;
    anyCall([&found](const qor::string& group, const CallEventPointer& call) {
        if (!isActive(call))
            return false;
        found = group;
        return true;
    });
    return found;
}

int32_t activeCallGroupCount()
{
    Softphone::Instance* root = sdk();
    if (!root)
        return 0;
    int32_t count = 0;
    for (const qor::string& group : root->calls->conferences->groups())
        if (hasActiveCallInGroup(group))
            ++count;
    return count;
}

qor::string callGroupIdOf(const CallEventPointer& call)
{
    qor::string found;
    anyCall([&found, &call](const qor::string& group, const CallEventPointer& candidate) {
        if (candidate.get() != call.get())
            return false;
        found = group;
        return true;
    });
    return found;
}

qor::array<CallEventPointer> callsInGroup(const qor::string& group)
{
    qor::array<CallEventPointer> calls;
    Softphone::Instance* root = sdk();
    if (!root || !isGroupListed(*root, group))
        return calls;
    for (const CallEventPointer& call : root->calls->conferences->calls(group))
        if (call)
            addOnce(calls, call);
    return calls;
}

qor::array<CallEventPointer> activeCalls()
{
    qor::array<CallEventPointer> calls;
    anyCall([&calls](const qor::string&, const CallEventPointer& call) {
        if (call && isActive(call))
            addOnce(calls, call);
        return false;
    });
    return calls;
}

int32_t activeCallCountInGroup(const qor::string& group)
{
    Call::Repository* calls = repository();
    return calls ? calls->groupLiveCallCount(group) : 0;
}

CallEventPointer firstCallOfGroup(const qor::string& group)
{
    Softphone::Instance* root = sdk();
    if (!root || !isGroupListed(*root, group))
        return {};
    const qor::array<CallEventPointer> calls = root->calls->conferences->calls(group);
    return calls.empty() ? CallEventPointer() : calls[0];
}

CallEventPointer activeCallById(int32_t eventId)
{
    CallEventPointer found;
    anyCall([&found, eventId](const qor::string&, const CallEventPointer& call) {
        if (!call || int64_t(call->eventId()) != int64_t(eventId) || !isActive(call))
            return false;
        found = call;
        return true;
    });
    return found;
}

CallEventPointer callToActOn(const qor::string& group)
{
    CallEventPointer placing;
    CallEventPointer connected;
    for (const CallEventPointer& call : callsInGroup(group)) {
        switch (callState(call)) {
        case Call::State::IncomingRinging:
            return call;
        case Call::State::Trying:
        case Call::State::Ringing:
            if (!placing)
                placing = call;
            break;
        case Call::State::IncomingAnswered:
        case Call::State::Established:
            if (!connected)
                connected = call;
            break;
        default:
            break;
        }
    }
    return placing ? placing : connected;
}

bool isConference(const qor::string& group)
{
    Softphone::Instance* root = sdk();
    return root && isGroupListed(*root, group) && root->calls->conferences->calls(group).size() > 1;
}

bool isCallOnHold(const CallEventPointer& call)
{
    Softphone::Instance* root = sdk();
    if (!root)
        return false;
    const Call::HoldStates states = root->calls->holdState(call);
    return states.local == Call::HoldStates::held || states.remote == Call::HoldStates::held;
}

std::pair<int32_t, int32_t> groupHoldStates(const qor::string& group)
{
    Softphone::Instance* root = sdk();
    if (!root || !isGroupListed(*root, group))
        return {0, 0};
    const qor::array<CallEventPointer> calls = root->calls->conferences->calls(group);
    if (calls.size() < 2) {
        if (calls.empty())
            return {0, 0};
        const Call::HoldStates states = root->calls->holdState(calls[0]);
        return {states.local, states.remote};
    }
    const qor::optional<qor::string> active = root->calls->conferences->activeGroup();
    if (active && *active == group)
        return {Call::HoldStates::active, Call::HoldStates::active};
    return {Call::HoldStates::held, Call::HoldStates::none};
}

bool isGroupOnHold(const qor::string& group)
{
    Softphone::Instance* root = sdk();
    if (!root || !isGroupListed(*root, group))
        return false;
    const std::pair<int32_t, int32_t> states = groupHoldStates(group);
    return states.first == Call::HoldStates::held || states.second == Call::HoldStates::held;
}

bool isCallForwardingActive()
{
    Softphone::Instance* root = Softphone::Implementation::instance();
    if (!root || !root->registration)
        return false;
    const qor::optional<qor::string> id = root->registration->activeAccountId();
    Softphone::Context* context = Softphone::Context::current();
    Registrator::Agents* agents = context ? context->getAgents() : nullptr;
    const Registrator::Account* account = id && agents ? agents->findAccount(*id) : nullptr;
    if (!account)
        return false;
    if ((account->forwardingEnabled && !account->forwardingNumber.text().empty()) ||
        (account->forwardingNoAnswerEnabled && !account->forwardingNoAnswerNumber.text().empty()) ||
        (account->forwardingBusyEnabled && !account->forwardingBusyNumber.text().empty()))
        return true;
    PreferenceStorage preferences;
    return GuiUtils::isOnText(preferences.readString("forwardingEnabled")) &&
           !preferences.readString("forwardingNumber").empty();
}

bool showsIncomingCallNotification()
{
    const qor::string mode = PreferenceStorage().readString("incomingCallDisplayMode");
    return mode == view("all") || mode == view("notification");
}

QString callStateText(int32_t state)
{
    if (state < 0 || state >= int32_t(std::size(stateKeys)))
        return QStringLiteral("!!!");
    return GuiTranslate::translate(stateKeys[state]);
}

QString callStatusText(const CallEventPointer& call)
{
    const State state = callState(call);
    switch (state) {
    case Call::State::Trying:
    case Call::State::Ringing:
        return GuiTranslate::translate("calling");
    case Call::State::IncomingAnswered:
        return GuiTranslate::translate("connecting");
    case Call::State::IncomingTrying:
    case Call::State::IncomingRinging:
        return GuiTranslate::translate("incoming_call");
    case Call::State::Established:
        break;
    default:
        return callStateText(state);
    }
    const Call::Redirection::Manager& redirection = Softphone::Context::redirectionManager();
    if (redirection.getState() == Call::Redirection::RedirectState::InProgress && redirection.isParticipant(call)) {
        if (redirection.isAttendedTransferSource(call) || redirection.isAttendedTransferTarget(call) ||
            redirection.isBlindTransferSource(call))
            return GuiTranslate::translate("transfer_in_progress");
        if (redirection.isForwardSource(call))
            return GuiTranslate::translate("forward_in_progress");
    }
    Softphone::Instance* root = sdk();
    const Call::HoldStates holds = root ? root->calls->holdState(call) : Call::HoldStates();
    if (holds.local == Call::HoldStates::held)
        return GuiTranslate::translate("on_hold");
    if (holds.remote == Call::HoldStates::held)
        return GuiTranslate::translate("placed_on_hold");
    const Softphone::EventHistory::RemoteUser* user = call ? call->firstRemoteUser() : nullptr;
    const double answered = user ? user->timeDelivered : 0;
    const double elapsed = std::trunc(qor::time::absolute_time::now() - answered);
    if (elapsed < 0 || elapsed > double(INT32_MAX))
        return callStateText(Call::State::Established);
    return GuiUtils::formatCallDuration(int(elapsed));
}

QString callResultText(int32_t result, const qor::string& errorCode)
{
    switch (result) {
    case 2:
        return GuiTranslate::translate("tessaron_call_result_missed");
    case 4:
        return GuiTranslate::translate("tessaron_call_result_rejected");
    case 128:
        return GuiTranslate::translate(errorCode == view("404") ? "error_not_found" : "tessaron_call_result_error");
    case 256:
        return GuiTranslate::translate("tessaron_call_result_forwarded");
    case 1024:
        return GuiTranslate::translate("tessaron_call_result_answered_elsewhere");
    case 2048:
        return GuiTranslate::translate("tessaron_call_result_transferred");
    default:
        return QString();
    }
}

QString transferredCallText(const CallEventPointer& call)
{
    if (!call || call->getCallResult() != 2048)
        return QString();
    const qor::string& target = call->attributes.text("xfr");
    if (target.empty())
        return GuiTranslate::translate("transferred_call");
    Softphone::EventHistory::StreamParty party;
    party.genericUri = qor::string(qor::dialable_address::parse(target).user_part());
    Softphone::Instance* root = Softphone::Implementation::instance();
    const qor::optional<qor::string> active =
        root && root->registration ? root->registration->activeAccountId() : qor::optional<qor::string>();
    if (active && !active->empty())
        Softphone::EventHistory::StreamParty::matchContact(party, *active);
    // A target that no contact names is shown by its user part rather than by an empty name.
    const qor::string& name = party.displayName.empty() ? party.genericUri : party.displayName;
    return GuiTranslate::translate("transferred_to_1", {QtText::fromUtf8(name)});
}

QString diversionText(const CallEventPointer& call)
{
    if (!call)
        return QString();
    Softphone::Context* context = Softphone::Context::current();
    Registrator::Agents* agents = context ? context->getAgents() : nullptr;
    const Registrator::Account* account = agents ? agents->findAccount(call->accountId) : nullptr;
    const qor::string& diversion = call->attributes.text("Diversion");
    if (!account || !account->allowDiversionHeader || diversion.empty())
        return QString();
    return QtText::fromUtf8(diversion);
}

QString callGroupInitials(const qor::string& group)
{
    QString text;
    Call::Repository* calls = repository();
    if (calls)
        for (int32_t index = 0; index < calls->groupCallCount(group) && text.size() < 2; ++index) {
            const Call::Base* call = calls->callInGroup(group, index);
            if (!call || call->state() != Call::State::Established || !call->event())
                continue;
            const QString name = QtText::fromUtf8(displayNameOf(*call->event()));
            if (Utils::containsNonDigits(name))
                text += name.at(0);
        }
    if (!text.isEmpty())
        return text;
    // The repository's own groups, not what a walk over them is made to see.
    const int32_t count = calls ? calls->Call::Repository::groupCount() : 0;
    int32_t index = count;
    for (int32_t at = 0; at < count; ++at)
        if (calls->Call::Repository::groupKey(at) == group) {
            index = at;
            break;
        }
    return QStringLiteral("C%1").arg(index);
}

QString callGroupNames(const qor::string& group)
{
    QStringList names;
    Call::Repository* calls = repository();
    for (int32_t index = 0; calls && index < calls->groupCallCount(group); ++index) {
        const Call::Base* call = calls->callInGroup(group, index);
        if (call && call->state() == Call::State::Established && call->event())
            names.push_back(QtText::fromUtf8(displayNameOf(*call->event())));
    }
    return names.join(QStringLiteral(", "));
}

void closeAllTerminalCalls(const qor::string& reason)
{
    int32_t closed = 0;
    if (Softphone::Instance* root = sdk())
        for (const qor::string& group : root->calls->conferences->groups())
            for (const CallEventPointer& call : root->calls->conferences->calls(group)) {
                if (!Call::State::isTerminal(callState(call)))
                    continue;
                Logging::log(qor::formatted("%{} Closing all calls for group %{} for a reason %{}\n",
                                            view("CallUtils::closeAllTerminalCalls"), group, reason));
                root->calls->close(call);
                ++closed;
            }
    int32_t remaining = 0;
    if (Call::Repository* calls = repository())
        for (int32_t group = 0; group < calls->Call::Repository::groupCount(); ++group)
            remaining += calls->Call::Repository::callCount(group);
    Logging::log(qor::formatted("%{} closed %{} calls, in repository remains %{} calls\n",
                                view("CallUtils::closeAllTerminalCalls"), closed, remaining));
}

void hangUpAllCalls(const qor::string& reason)
{
    Softphone::Instance* root = sdk();
    if (!root)
        return;
    for (const qor::string& group : root->calls->conferences->groups())
        for (const CallEventPointer& call : root->calls->conferences->calls(group))
            switch (callState(call)) {
            case Call::State::Trying:
            case Call::State::Ringing:
            case Call::State::Established:
                root->calls->hangup(call, reason);
                break;
            case Call::State::IncomingTrying:
            case Call::State::IncomingRinging:
                root->calls->rejectHere(call, reason);
                break;
            default:
                break;
            }
}

void pickUpBlfCall(const qor::string& entity, QWidget* parent)
{
    Softphone::Instance* root = Softphone::Implementation::instance();
    if (!root || !root->registration)
        return;
    if (root->registration->accountCount() == 0) {
        QMessageBox::warning(parent, GuiTranslate::translate("warning"),
                             GuiTranslate::translate("no_account_configured_to_pick_the_call"), QMessageBox::Ok);
        return;
    }
    const Registrator::BlfQueryResult state =
        root->registration->dialogInfo(root->registration->accountIdAt(0), entity);
    if (state.state != Registrator::BlfState::Ringing || state.callPickupUri.empty())
        return;
    Softphone::ApplicationInterface* application = Softphone::ApplicationInterface::instance();
    if (!application)
        return;
    application->dialWithDefaultAccount(QtText::fromUtf8(state.callPickupUri), "voiceCall", parent);
    application->bringMainWindowToFront();
}
} // namespace CallUtils

namespace Softphone::Gui
{
bool isConferenceStream(const qor::string& streamKey)
{
    if (streamKey.empty())
        return false;
    Softphone::Instance* root = CallUtils::sdk();
    if (!root)
        return false;
    for (const qor::string& group : root->calls->conferences->groups()) {
        const qor::array<Call::CallEventPointer> calls = root->calls->conferences->calls(group);
        if (calls.size() < 2)
            continue;
        for (const Call::CallEventPointer& call : calls)
            if (call && call->streamKey == streamKey)
                return true;
    }
    return false;
}
} // namespace Softphone::Gui

/*
 * Decides whether an incoming call is announced to the user, and rejects or forwards it where a
 * rule says so. The policy runs its checks in a fixed order: calls already ignored or rejected,
 * network, do not disturb, the action attached to the call, then forwarding. An early return means
 * no announcement, because the decision object starts at that answer and changes only through
 * notify(). Its destructor delivers the result to the completion once the policy has returned.
 */
#include "Context/Call_DefaultCallHandler.h"

#include "Account/Registrator_Account.h"
#include "Call/Call_RedirectionManager.h"
#include "Call/Call_Repository.h"
#include "Context/Softphone_Context.h"
#include "DoNotDisturb/DoNotDisturb_Clock.h"
#include "DoNotDisturb/DoNotDisturb_Decision.h"
#include "Logging/Logging_Facility.h"
#include "NumberRewriting/NumberRewriting_Rewriter.h"
#include "Registrator/Registrator_Agents.h"
#include "core/qor_integer_text.h"
#include "text/qor_json.h"

using Call::CallEventPointer;

namespace
{
using Text = qor::array_const_ref<char>;
} // namespace

// Lives for the whole policy, so that every path, an exception's included, delivers one decision.
class DefaultCallHandler::IncomingDecision
{
public:
    IncomingDecision(DefaultCallHandler& handler, CallEventPointer event, Completion completion)
        : mHandler(handler), mEvent(std::move(event)), mCompletion(std::move(completion))
    {
    }
    IncomingDecision(const IncomingDecision&) = delete;
    IncomingDecision& operator=(const IncomingDecision&) = delete;
    // The order matters: the alert is read from the event first, then this object's hold on the
    // event is dropped, and only then does the completion run. It receives false unless notify()
    // was called, so a new early return in the policy silences the call by default.
    ~IncomingDecision()
    {
        if (mEvent) {
            const qor::string& alert = mEvent->properties.get("customAlert").get_string();
            if (!alert.empty())
                mHandler.mAppInterface.showMessage(alert);
        }
        mEvent = {};
        if (mCompletion)
            mCompletion(mNotify);
    }

    void notify() noexcept { mNotify = true; }

private:
    DefaultCallHandler& mHandler;
    CallEventPointer mEvent;
    Completion mCompletion;
    bool mNotify = false;
};

void DefaultCallHandler::onIncomingCall(CallEventPointer event, Completion completion)
{
    // The event is copied rather than moved, since the policy on the next line still needs it.
    IncomingDecision decision(*this, event, std::move(completion));
    incomingCallPolicy(event, decision);
}

void DefaultCallHandler::incomingCallPolicy(const CallEventPointer& event, IncomingDecision& decision)
{
    const qor::stable_string policy = preferenceText("locationPolicy");
    // This subscription is keyed by the handler itself, not by an event, and is requested before
    // the null check, so it is made even when no event came.
    if (!(policy == Text("none"))) {
        const int64_t interval = qor::parse_int64_or_zero(preferenceText("locationPolicyIntervalSeconds"));
        mContext.getLocationEngine().subscribeForLocationChanges(
            this, {interval, Softphone::LocationEngine::Listener(this, &DefaultCallHandler::updateLocationHeader)});
    }
    // With no event there is nothing to check, so the user is notified straight away.
    if (!event) {
        decision.notify();
        return;
    }
    Call::Repository* calls = mContext.getCallRepository();
    if (!calls)
        return;
    Call::Base& call = calls->findOrDummy(*event);
    const Call::State::Type state = call.state();
    // A call already turned away is not announced again.
    if (state == Call::State::IncomingIgnored || state == Call::State::IncomingRejected)
        return;

    Registrator::Agents* agents = mContext.getAgents();
    // A call whose account has no agent skips the network check and knows only the global forwarding.
    const Registrator::Account* account =
        agents && agents->findAgent(call.accountId()) ? agents->findAccount(call.accountId()) : nullptr;
    // A non-null account implies non-null agents, because the lookup above gives null otherwise;
    // that is why agents is dereferenced without its own test.
    if (account && agents->hasNetworkConstraint(*account) && !agents->isCommunicationAllowed(*account)) {
        call.rejectEverywhere(false, "Communication on current network not allowed");
        return;
    }
    // Outcomes 2, 3 and 4 reject the call and differ only in the reason text; other values let the
    // policy go on.
    switch (doNotDisturbOutcome(*event)) {
    case 0:
        Logging::log("DND checks skipped\n");
        break;
    case 1:
        Logging::log("DND checks passed\n");
        break;
    case 2:
        call.rejectEverywhere(false, "Immediate DND applies");
        return;
    case 3:
        call.rejectEverywhere(false, "DND rules apply");
        return;
    case 4:
        call.rejectEverywhere(false, "global DND Rule applies");
        return;
    default:
        break;
    }

    event->attributes.setText("locationPolicy", policy);
    event->markModified();
    // Without the attribute the action is 0, which matches none of the branches below, and the
    // call goes on to the forwarding check.
    const bool hasAction = event->attributes.find_entry(Text("incomingCallAction")) != nullptr;
    const int32_t action =
        hasAction ? NumberRewriting::Rewriter::parseIncomingCallAction(event->attributes.text("incomingCallAction"))
                  : 0;
    const qor::string parameter = hasAction ? event->attributes.text("incomingCallActionParam") : qor::string();
    if (action == 1) {
        call.rejectEverywhere(false, "Rejected via Incoming Call Rewriter");
        return;
    }
    // Forwarding needs a parameter to dial; with action 2 and an empty one the call carries on as
    // if no action were set.
    if (action == 2 && !parameter.empty()) {
        PreferenceKeys::Settings* settings = mContext.getSettings();
        const qor::stable_string active = settings ? settings->getActiveAccountId() : qor::stable_string();
        Call::Redirection::Manager& redirection = Softphone::Context::redirectionManager();
        // A forward that cannot start leaves the call to the forwarding check.
        if (!active.empty() && !(redirection.getState() == Call::Redirection::RedirectState::InProgress)) {
            // The source must be set before completeForward, which is given only the new outgoing
            // event to the parameter's number.
            redirection.setForwardSource(event);
            redirection.completeForward(outgoingCallEvent(active, parameter));
            return;
        }
    }
    // Does not end the policy: with a forwarding target set, the call is scheduled for automatic
    // answer and still not announced.
    if (action == 3)
        call.scheduleAutoAnswer(0);
    // Nothing is forwarded here; a target only keeps the user from being notified.
    if (forwardingTarget(account).kind() != qor::dialable_address::empty)
        return;
    decision.notify();
}

qor::dialable_address DefaultCallHandler::forwardingTarget(const Registrator::Account* account) const
{
    // The account's forwarding comes first, but only when it is both enabled and has a number. An
    // account that is enabled with an empty number falls through to the global preference, and if
    // that is off the result is empty, meaning no forwarding.
    if (account && account->forwardingEnabled && account->forwardingNumber.kind() != qor::dialable_address::empty)
        return account->forwardingNumber;
    if (preferenceOn("forwardingEnabled"))
        return qor::dialable_address::parse(preferenceText("forwardingNumber"));
    return {};
}

int32_t DefaultCallHandler::doNotDisturbOutcome(const Softphone::EventHistory::CallEvent& event)
{
    // The device's wall clock, at the offset the user's own schedule keeps.
    return int32_t(
        Softphone::DoNotDisturb::decide(Softphone::DoNotDisturb::localNow(mContext.globalDndSchedule()), event));
}

CallEventPointer DefaultCallHandler::outgoingCallEvent(Text accountId, Text number)
{
    Softphone::EventHistory::RemoteUser user;
    user.genericUri = qor::string(number);
    // The agents dial the transport address.
    user.transportUri = user.genericUri;
    CallEventPointer event(
        Softphone::EventHistory::Event::create(Softphone::EventHistory::EventType::call, std::move(user)));
    event->setAccount(accountId);
    event->direction = Softphone::EventHistory::Direction::outgoing;
    event->markModified();
    return event;
}

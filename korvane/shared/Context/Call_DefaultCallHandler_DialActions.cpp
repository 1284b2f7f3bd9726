/*
 * Carries out a named dial action on an event by showing options, copying a number, placing calls
 * or sending a message, and also merges calls into groups and splits them. Actions arrive through
 * performDialAction, which first applies any rewriting rules stored for the action and then
 * branches on its name. Calling actions become one new call event per remote user, while names
 * matching no branch end in the message path. The group methods leave the grouping to the call
 * repository and report through a completion.
 */
#include "Context/Call_DefaultCallHandler.h"

#include "Account/Registrator_Account.h"
#include "Call/Call_GroupIds.h"
#include "Call/Call_Repository.h"
#include "Contacts/Contacts_SmartContactsInterface.h"
#include "Context/Softphone_Context.h"
#include "NumberRewriting/NumberRewriting_Rewriter.h"
#include "Provisioning/Provisioning_DialActionStorage.h"
#include "Registrator/Registrator_Agents.h"
#include "text/qor_json.h"

using Call::CallEventPointer;

namespace
{
using Text = qor::array_const_ref<char>;
using EventRef = Softphone::EventHistory::EventPointer<Softphone::EventHistory::Event>;
namespace Action = Softphone::DialAction;

bool is(const Action::Id& action, Text name) noexcept
{
    return action.text == name;
}

bool isOneOf(const Action::Id& action, std::initializer_list<const char*> names) noexcept
{
    for (const char* name : names)
        if (is(action, name))
            return true;
    return false;
}

qor::dialable_address addressOf(const Softphone::EventHistory::RemoteUser& user)
{
    return qor::dialable_address::parse(user.genericUri);
}

} // namespace

// Runs the rules on each remote user in turn. The extra list gains one entry per user in the same
// order, while action keeps only the last user's result: if the first user's rules name an action
// and the second's name none, it ends as off.
void DefaultCallHandler::applyDialActionRewritingToAll(const NumberRewriting::Rewriter& rules,
                                                       Softphone::EventHistory::Event& event, Action::Id& action,
                                                       CustomOptionsList& extra) const
{
    for (Softphone::EventHistory::RemoteUser& user : event.remoteUsers) {
        const qor::string address(addressOf(user).text());
        const NumberRewriting::Rewriter::Result result = rules.rewrite(address, mContext.getNumberRewritingContext());
        // An unchanged or empty result leaves the user untouched and not marked as modified.
        if (!result.number.empty() && result.number != address) {
            user.attributes.setText("dialActionRewrittenTransportUri", result.number);
            user.markModified();
        }
        action = Action::Id{
            qor::stable_string::intern(result.dialAction.empty() ? Text(Action::off) : Text(result.dialAction))};
        extra.push_back({qor::string(result.dialActionElement.children.get(Text("options")).text),
                         qor::string(result.dialActionElement.children.get(Text("message")).text)});
    }
}

bool DefaultCallHandler::performDialAction(EventRef event, const Action::Id& action, Completion)
{
    if (!event)
        return false;
    Softphone::Contacts::SmartContactsInterface& checker = mContext.getFreeNumberChecker();
    bool freeNumber = false;
    // One match is enough to set the flag for the whole event; without permission no lookup is
    // made.
    if (checker.isPermitted())
        for (const Softphone::EventHistory::RemoteUser& user : event->remoteUsers)
            if (checker.findSmartContact(addressOf(user))) {
                freeNumber = true;
                break;
            }
    // The rules may name another action; this one runs, and the rule data feeds the custom options.
    CustomOptionsList extra;
    const Softphone::DialAction::Storage* storage = dialActionStorage();
    // Has to run before the branches below, so that rewritten addresses are already on the users
    // when calls or messages are made from them.
    if (const NumberRewriting::Rewriter* rules = storage ? storage->rewriter(action.text) : nullptr) {
        Action::Id named;
        applyDialActionRewritingToAll(*rules, *event, named, extra);
    }

    if (is(action, Action::options)) {
        CallOptions options = messageOptions(event->accountId, freeNumber);
        options.event = CallEventPointer(event);
        mAppInterface.showCallOptions(std::move(options));
        return true;
    }
    if (is(action, Action::customOptions)) {
        CallOptions options;
        // The first remote user's options and message stand for the whole event. Without rules or
        // remote users the list is empty, so an empty record is passed and extra[0] is not
        // touched.
        customOptions(options, "msg", extra.empty() ? CustomOptionsData() : extra[0], freeNumber);
        options.accountId = event->accountId;
        options.event = CallEventPointer(event);
        mAppInterface.showCallOptions(std::move(options));
        return true;
    }
    if (is(action, Action::copyNumber)) {
        const Softphone::EventHistory::RemoteUser* user = event->firstRemoteUser();
        return mAppInterface.copyNumber(user ? Text(addressOf(*user).text()) : Text());
    }
    // An action that places calls must be in this list; a name missing from it falls through to
    // sendMessageFor and is treated as a message.
    if (isOneOf(action, {Action::autoCall, Action::voiceCall, Action::videoCall, Action::forceOffnet, Action::gsmCall,
                         Action::callThrough, Action::webCallback}))
        return placeDialActionCalls(event, action);
    return sendMessageFor(event, action);
}

bool DefaultCallHandler::placeDialActionCalls(const EventRef& event, const Action::Id& action)
{
    using namespace Softphone::EventHistory;
    // An event with three remote users becomes three outgoing calls that share one confcall id.
    // With a single user the id stays empty and callGroupId is not set on the call.
    const qor::string groupId = event->remoteUsers.size() >= 2 ? Call::makeGroupId("confcall") : qor::string();
    // The loop below runs over copies, so it does not depend on the event's own list staying
    // unchanged while calls are being placed.
    const qor::array<RemoteUser> users = [&event] {
        qor::array<RemoteUser> copies;
        for (const RemoteUser& user : event->remoteUsers)
            copies.push_back(user.copy());
        return copies;
    }();
    for (const RemoteUser& user : users) {
        CallEventPointer call(Event::create(EventType::call));
        call->accountId = event->accountId;
        // What the rules decided for the event goes with each call.
        for (const char* name : {"autoCallRecording", "locationPolicy", "dialActionRewrittenTransportUri"})
            if (!event->attributes.text(name).empty())
                call->attributes.setText(name, event->attributes.text(name));
        if (const qor::json::value* headers = event->properties.find("customHeaders"))
            call->properties["customHeaders"] = *headers;
        call->addRemoteUser(user.copy());
        call->timestamp = qor::time::absolute_time::now();
        call->attributes.setText("gui", "sms");
        call->direction = Direction::outgoing;
        if (!groupId.empty())
            call->properties["callGroupId"] = qor::json::value(Text(groupId));
        call->markModified();
        PreferenceKeys::Settings* settings = mContext.getSettings();
        // The event's own account wins, then the active one; without settings the text is empty.
        const qor::string account(!event->accountId.empty() ? Text(event->accountId)
                                  : settings                ? Text(settings->getActiveAccountId())
                                                            : Text());
        // The local variable hides the method of the same name, so the method has to be reached
        // through this.
        this->call(std::move(call), account, action);
    }
    return true;
}

bool DefaultCallHandler::sendMessageFor(const EventRef& event, const Action::Id& action)
{
    // Comes before the checks, so it also happens for a message that is then refused for want of
    // an account or a usable network.
    event->store();
    PreferenceKeys::Settings* settings = mContext.getSettings();
    Registrator::Agents* agents = mContext.getAgents();
    const qor::stable_string active = settings ? settings->getActiveAccountId() : qor::stable_string();
    const Registrator::Account* account = agents && !active.empty() ? agents->findAccount(active) : nullptr;
    if (!account)
        return false;
    // Only this refusal marks the event as failed here; the missing account above returns without
    // setting a result.
    if (mContext.networkType() == 0 || !agents->isCommunicationAllowed(*account)) {
        event->setMessageResult(Softphone::EventHistory::MessageResult::failed);
        return false;
    }
    Softphone::Contacts::SmartContactsInterface& checker = mContext.getFreeNumberChecker();
    for (Softphone::EventHistory::RemoteUser& user : event->remoteUsers) {
        // For forceOffnetText the lookup is skipped and known stays null, so a smartUri left on
        // the user is removed below. The same removal clears an old smartUri when the lookup no
        // longer finds the contact.
        const qor::json::dict* known =
            is(action, Action::forceOffnetText) ? nullptr : checker.findSmartContact(addressOf(user));
        if (known) {
            user.attributes.setText("smartUri", known->get("uri").get_string());
            user.markModified();
        } else if (user.attributes.find_entry(Text("smartUri"))) {
            user.attributes.remove(Text("smartUri"));
            user.markModified();
        }
    }
    const MessageEventPointer message(event);
    if (!message)
        return false;
    if (agents->sendMessage(message))
        return true;
    // A send refused at once is passed to messageSent with false, so the failure is handled there
    // as well as in the return value.
    messageSent(nullptr, message, false);
    return false;
}

bool DefaultCallHandler::sendMessageAction(MessageEventPointer event, DialActionMap actions, Completion)
{
    const Action::Id action{qor::stable_string::intern(actions[qor::string("msg")])};
    return performDialAction(std::move(event), action, {});
}

bool DefaultCallHandler::joinCallToGroup(CallEventPointer event, Text groupId, Completion completion)
{
    Call::Repository* calls = mContext.getCallRepository();
    // The completion hears about this failure too, so a caller that waits for it gets an answer on
    // each return path.
    if (!event || !calls) {
        if (completion)
            completion(false);
        return false;
    }
    bool joined = false;
    const Call::Base* other = nullptr;
    // The group may still list calls that are no longer live, so the single live one has to be
    // searched for; the loop stops once it is found.
    if (calls->groupLiveCallCount(groupId) == 1)
        for (int32_t index = 0; !other && index < calls->groupCallCount(groupId); ++index)
            if (const Call::Base* member = calls->callInGroup(groupId, index);
                member && Call::Repository::hasLiveCall(*member))
                other = member;
    if (other && other->event() && Call::isGroupIdNamed(groupId, other->event()->streamKey)) {
        // The other call's own group: both go into a new conference.
        const CallEventPointer otherEvent = other->event();
        const qor::string conference = Call::makeGroupId("confcall");
        // Each move gets its own variable so that both are attempted. Written as one &&
        // expression, a failed first move would skip the second.
        const bool movedOther = calls->moveToGroup(*otherEvent, conference);
        const bool movedThis = calls->moveToGroup(*event, conference);
        joined = movedOther && movedThis;
        setActiveGroup(conference);
        calls->unholdCall(*otherEvent);
    } else {
        joined = calls->moveToGroup(*event, groupId);
    }
    // Runs whether or not the move succeeded.
    calls->unholdCall(*event);
    if (completion)
        completion(joined);
    return joined;
}

void DefaultCallHandler::splitCall(CallEventPointer event, Completion completion)
{
    // A null event yields a null repository pointer, so the event is dereferenced only when it is
    // set.
    if (Call::Repository* calls = event ? mContext.getCallRepository() : nullptr)
        calls->separate(*event);
    if (completion)
        completion(true);
}

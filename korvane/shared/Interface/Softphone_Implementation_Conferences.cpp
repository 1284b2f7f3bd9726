// The calls sub-interface's conferences: the call repository's groups, the moves of calls between them through the
// call handler, and the transfers between calls.
#include "Interface/Softphone_Implementation.h"

#include "Call/Call_GroupIds.h"
#include "Call/Call_Handler.h"
#include "Call/Call_RedirectionManager.h"
#include "Call/Call_Repository.h"
#include "Registrator/Registrator_Agent.h"
#include "Registrator/Registrator_Agents.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace Softphone
{
using Call::CallEventPointer;
using view = qor::array_const_ref<char>;

Implementation::Calls::Conferences::Conferences(Implementation& root) : SubInterface(root, "conferences") {}

// The suffix is what follows an '@' at index 4: "abcd@xyz" gives "xyz", while "abcd@" (nothing
// after it) and "ab@xyz" ('y' at index 4) give an empty view. The size test must come first, as it
// guards the index. The result points into the argument's characters and must not outlive them.
qor::array_const_ref<char> Implementation::Calls::Conferences::suffixOf(qor::array_const_ref<char> groupId) noexcept
{
    return groupId.size() > 5 && groupId[4] == '@' ? view(groupId.data() + 5, groupId.size() - 5) : view();
}

Call::Base* Implementation::Calls::Conferences::find(const CallEventPointer& event)
{
    Call::Repository* calls = context().getCallRepository();
    return event && calls ? calls->find(*event) : nullptr;
}

void Implementation::Calls::Conferences::activateGroupOf(const CallEventPointer& event)
{
    Call::Repository* calls = context().getCallRepository();
    CallHandler* handler = context().getCallHandler();
    // The group is looked up at the time of the call. The completions of move and split depend on
    // this, as the call is in its new group by then. A call that has gone in the meantime leaves
    // the active group as it is.
    if (calls && handler && find(event))
        handler->setActiveGroup(calls->groupIdOf(*event));
}

int32_t Implementation::Calls::Conferences::groupCount()
{
    // The repository's own groups, not what a walk over them is made to see.
    const Call::Repository* calls = context().getCallRepository();
    // The qualified name calls Repository's own function even where a derived class overrides it.
    return calls ? calls->Call::Repository::groupCount() : 0;
}

qor::string Implementation::Calls::Conferences::groupOf(const CallEventPointer& event)
{
    const Call::Repository* calls = context().getCallRepository();
    return event && calls ? calls->groupIdOf(*event) : qor::string();
}

qor::string Implementation::Calls::Conferences::makeGroupId(qor::array_const_ref<char> suffix)
{
    return Call::makeGroupId(suffix);
}

qor::array<CallEventPointer> Implementation::Calls::Conferences::calls(qor::array_const_ref<char> groupId)
{
    qor::array<CallEventPointer> events;
    const Call::Repository* repository = context().getCallRepository();
    if (!repository)
        return events;
    // The events are ordered by address, and std::less is used because it guarantees a total order
    // for unrelated pointers, which the built-in comparison does not.
    const auto before = [](const CallEventPointer& a, const CallEventPointer& b) {
        return std::less<>()(a.get(), b.get());
    };
    for (int32_t index = 0; index < repository->groupCallCount(groupId); ++index) {
        const Call::Base* call = repository->callInGroup(groupId, index);
        // Entries without a call or an event are skipped, so the array can be shorter than
        // callCount says.
        if (!call || !call->event())
            continue;
        // The binary search finds the first event not below the new one. With addresses 10 and 30
        // stored, 20 lands at index 1, before 30; a second 30 finds its equal and is not inserted.
        // The array has to stay sorted for this to work, so events may only be inserted at the
        // found place.
        const CallEventPointer* at = std::lower_bound(events.begin(), events.end(), call->event(), before);
        if (at == events.end() || !(*at == call->event()))
            events.insert(int32_t(at - events.begin()), call->event());
    }
    return events;
}

qor::array_set<qor::string> Implementation::Calls::Conferences::groupsWith(qor::array_const_ref<char> suffix)
{
    qor::array_set<qor::string> ids;
    for (const qor::string& id : groups())
        if (suffixOf(id) == suffix)
            ids.insert(id);
    return ids;
}

qor::array_set<qor::string> Implementation::Calls::Conferences::groups()
{
    qor::array_set<qor::string> ids;
    // The count and the keys both come from Repository's own functions; mixing in an overriding
    // version could make the index run over a different set of groups.
    if (const Call::Repository* calls = context().getCallRepository())
        for (int32_t index = 0; index < calls->Call::Repository::groupCount(); ++index)
            ids.insert(calls->Call::Repository::groupKey(index));
    return ids;
}

int32_t Implementation::Calls::Conferences::callCount(qor::array_const_ref<char> groupId)
{
    const Call::Repository* calls = context().getCallRepository();
    return calls ? calls->groupCallCount(groupId) : 0;
}

qor::optional<qor::string> Implementation::Calls::Conferences::activeGroup()
{
    // Only the main thread changes the id, and this runs on it.
    const Call::Repository* calls = context().getCallRepository();
    // An empty id becomes an empty optional, and setActiveGroup does the reverse by passing an
    // empty view, so a value read here can be handed back to it as it is.
    if (!calls || calls->activeGroup().empty())
        return {};
    return calls->activeGroup();
}

bool Implementation::Calls::Conferences::setActiveGroup(const qor::optional<qor::string>& groupId)
{
    CallHandler* handler = context().getCallHandler();
    return handler && handler->setActiveGroup(groupId.has_value() ? view(*groupId) : view());
}

// The result is what the handler says of the request; the completion reports separately whether
// the call moved. It captures this object and its own copy of the event, so this object must still
// exist when it runs.
bool Implementation::Calls::Conferences::move(const CallEventPointer& event, qor::array_const_ref<char> groupId)
{
    CallHandler* handler = context().getCallHandler();
    if (!handler)
        return false;
    return handler->joinCallToGroup(event, groupId, CallHandler::Completion([this, event](bool moved) {
                                        if (!moved)
                                            return;
                                        // First the call's new group is made active, then the call
                                        // is taken off hold. The handler is fetched again and not
                                        // captured, as the completion may run later.
                                        activateGroupOf(event);
                                        if (CallHandler* now = context().getCallHandler())
                                            now->setCallHeld(event, false);
                                    }));
}

void Implementation::Calls::Conferences::split(const CallEventPointer& event, bool activate)
{
    CallHandler* handler = context().getCallHandler();
    if (!handler)
        return;
    handler->splitCall(event, CallHandler::Completion([this, event, activate](bool split) {
                           if (!split)
                               return;
                           // A successful split ends in one of two ways: the call's new group
                           // becomes active, or the call is put on hold. A failed one changes
                           // neither.
                           if (activate)
                               activateGroupOf(event);
                           else if (CallHandler* now = context().getCallHandler())
                               now->setCallHeld(event, true);
                       }));
}

void Implementation::Calls::Conferences::transferTo(const CallEventPointer& event, const CallEventPointer& target)
{
    if (Call::Base* call = find(event))
        call->transferTo(target);
}

void Implementation::Calls::Conferences::redirectTo(const CallEventPointer& event, qor::array_const_ref<char> target)
{
    Call::Base* call = find(event);
    Registrator::Agents* agents = context().getAgents();
    Registrator::AgentBase* agent = call && agents ? agents->findAgent(call->accountId()) : nullptr;
    // The kind is a C string, so its characters are compared, not its address. A call, agents and
    // an agent for the call's account are all needed to get this far.
    if (!agent || std::strcmp(agent->getKind(), Registrator::AgentBase::kindRegular) != 0)
        return;
    // The SIP agent's, which the regular kind is.
    auto* sip = dynamic_cast<Registrator::Agent*>(agent);
    // The target text is parsed as a dialable address and turned into a URI by the call's own
    // agent. If no URI results, the destination stays as it was and the caller is not told.
    if (const qor::auto_ptr<::Sip::UriParts> address =
            sip ? sip->targetToUri(qor::dialable_address::parse(target)) : qor::auto_ptr<::Sip::UriParts>())
        call->updateDestination(*address);
}

bool Implementation::Calls::Conferences::attendedTransfer(const CallEventPointer& event, const CallEventPointer& target)
{
    const Call::Base* call = find(event);
    const Registrator::Agents* agents = context().getAgents();
    // Unlike transferTo, this requires both calls to be known, as well as an existing account for
    // the first.
    if (!call || !find(target) || !agents || !agents->findAccount(call->accountId()))
        return false;
    Context::redirectionManager().attendedTransfer(event, target);
    // True means the transfer was handed to the redirection manager, not that it has succeeded.
    return true;
}

CallEventPointer Implementation::Calls::Conferences::replaceCall(const CallEventPointer& event,
                                                                 const Call::DesiredMedia& media)
{
    Call::Repository* calls = context().getCallRepository();
    return event && calls ? calls->replaceCall(*event, media) : CallEventPointer();
}

// Gives the event pointer the call itself holds now, which may differ from the one passed in, or
// null if the call is unknown.
CallEventPointer Implementation::Calls::Conferences::currentEvent(const CallEventPointer& event)
{
    const Call::Base* call = find(event);
    return call ? call->event() : CallEventPointer();
}
} // namespace Softphone

// The engine's calls, grouped, as the registration agents query and end them.
#pragma once

#include "Call/Call_Base.h"
#include "EventHistory/EventHistory_Event.h"
#include "core/qor_array_ref.h"
#include "core/qor_string.h"

#include <cstdint>

namespace Registrator
{
class Agents;
}

namespace Call
{
// The engine's calls in their groups, as the agents query and end them. Runs on the engine's loop thread; the engine
// context owns it, from its parts.
class Repository
{
public:
    virtual ~Repository();

    virtual int32_t groupCount() const = 0;
    virtual int32_t callCount(int32_t group) const = 0;
    virtual Base* callAt(int32_t group, int32_t index) const = 0;
    // Whether a call of the account is not in a terminal state.
    virtual bool hasUnfinishedCall(qor::array_const_ref<char> accountId) const;
    // The call whose event it is, or null.
    virtual Base* find(const Softphone::EventHistory::CallEvent& event) const = 0;
    // The index of the group that holds the call; negative when none does.
    virtual int32_t groupIndexOf(const Base& call) const;
    virtual qor::string groupKey(int32_t group) const = 0;
    // Sets the post-dial DTMF program of the group with the key from its text; false when no group has it.
    virtual bool setDtmfProgram(qor::array_const_ref<char> groupKey, qor::array_const_ref<char> program) = 0;
    // Ends every unfinished call of the account.
    virtual void hangUpAll(qor::array_const_ref<char> accountId, qor::array_const_ref<char> reason) = 0;
    // Takes the agent's waiting incoming call through the collection's `readIncomingCall` and keeps it; the
    // call's event, or null when none was taken.
    virtual Softphone::EventHistory::EventPointer<Softphone::EventHistory::CallEvent>
    takeIncomingCall(Registrator::Agents& agents, qor::array_const_ref<char> agentId) = 0;

    // A call that is not in a final state.
    static bool hasLiveCall(const Base& call) noexcept { return !State::isTerminal(call.state()); }
};
} // namespace Call

// The call groups of the phone calls: a local conference whose mixing the protocol layer's call group does, kept in
// step with the engine group.
#pragma once

#include "Call/Call_GroupBase.h"
#include "Call/Call_Sip.h"
#include "Call/Call_Siphone.h"
#include "Call/Call_Xmpp.h"
#include "core/qor_shared_ptr.h"
#include "siphone/Siphone_BasicCall.h"

#include <cstdint>
#include <vector>

namespace Call::Group
{
// An engine group over the phone calls of one protocol: the member calls' protocol calls share one protocol group
// while two or more members live, and a group left with one live call holds it unless the group is active. Main
// thread; held by counted references like every group, the protocol group by the member calls and by this one.
template <typename Protocol>
class Siphone : public Base
{
public:
    void setActive(bool active) override
    {
        if (mProtocolGroup) {
            mProtocolGroup->setActive(active);
            return;
        }
        Call::Base* only = liveCallCount() == 1 ? firstLive() : nullptr;
        if (!only)
            return;
        if (active)
            only->unhold();
        else
            holdWithMusic(*only);
    }

    bool isActive() const override
    {
        if (mProtocolGroup)
            return mProtocolGroup->active();
        const Call::Base* first = firstLive();
        return first && first->holdStates().local == HoldStates::active;
    }

    bool acceptCall(Call::Base& call, int32_t) override
    {
        if (!ofProtocol(call))
            return false;
        Call::Base* first = firstLive();
        if (!first) {
            holdWithMusic(call);
            return true;
        }
        const bool active = isActive();
        const int32_t live = liveCallCount();
        call.groupWithCall(*first);
        mProtocolGroup = ofProtocol(call)->callGroupHandle();
        if (live == 1) {
            if (mProtocolGroup)
                mProtocolGroup->setActive(active);
            first->unhold();
        }
        return true;
    }

    void onCallRemoved(Call::Base& call) override
    {
        const bool wasActive = isActive();
        call.leaveGroup();
        const int32_t live = liveCallCount();
        if (live > 1)
            return;
        mProtocolGroup.reset();
        if (live == 1 && !wasActive)
            holdWithMusic(*firstLive());
    }

    const qor::shared_ptr<::Siphone::CallGroup>& protocolGroup() const noexcept { return mProtocolGroup; }

private:
    static Call::Siphone<Protocol>* ofProtocol(Call::Base& call);

    Call::Base* firstLive() const
    {
        for (Call::Base* call : members())
            if (!State::isTerminal(call->state()))
                return call;
        return nullptr;
    }
    // With the music its environment names; a call not yet in a repository is held silent.
    static void holdWithMusic(Call::Base& call)
    {
        if (Environment* environment = call.environment())
            call.holdWithMusic(*environment);
        else
            call.hold({});
    }

    qor::shared_ptr<::Siphone::CallGroup> mProtocolGroup;
};

template <>
inline Call::Siphone<::Siphone::Sip>* Siphone<::Siphone::Sip>::ofProtocol(Call::Base& call)
{
    return call.asSip();
}

template <>
inline Call::Siphone<::Siphone::Xmpp>* Siphone<::Siphone::Xmpp>::ofProtocol(Call::Base& call)
{
    return call.asXmpp();
}

// The group of the SIP calls.
class Sip final : public Siphone<::Siphone::Sip>
{
public:
    Sip* asSip() noexcept override { return this; }
    const Sip* asSip() const noexcept override { return this; }
};

// The group of the XMPP calls.
class Xmpp final : public Siphone<::Siphone::Xmpp>
{
public:
    Xmpp* asXmpp() noexcept override { return this; }
    const Xmpp* asXmpp() const noexcept override { return this; }
};
} // namespace Call::Group

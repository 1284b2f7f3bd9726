// The placeholders that look-ups hand out instead of a missing call or group.
#pragma once

#include "Call/Call_Base.h"
#include "Call/Call_GroupBase.h"
#include "core/qor_shared_ptr.h"

namespace Call
{
// The call that stands in for a missing one: state Error, every operation harmless. One per process, made on first
// use; read on the main thread.
class Dummy final : public Base
{
public:
    // With a new call event of its own and no account.
    Dummy();

    Dummy* asDummy() noexcept override { return this; }
    const Dummy* asDummy() const noexcept override { return this; }
    State::Type state() const override { return State::Error; }
    const qor::string& accountId() const override { return mAccountId; }
    const CallEventPointer& event() const noexcept override { return mEvent; }
    // The placeholder group.
    qor::shared_ptr<Group::Base> createGroup() override;
    // Does nothing.
    virtual void extraOperation() {}

private:
    CallEventPointer mEvent;
    qor::string mAccountId;
};

namespace Group
{
// The group that stands in for a missing one: never active, taking placeholder calls only. One per process, made
// on first use and held by counted references.
class Dummy final : public Base
{
public:
    Dummy* asDummy() noexcept override { return this; }
    const Dummy* asDummy() const noexcept override { return this; }
    void setActive(bool) override {}
    bool isActive() const override { return false; }
    bool acceptCall(Call::Base& call, int32_t) override { return call.asDummy() != nullptr; }
    void onCallRemoved(Call::Base&) override {}
};
} // namespace Group

// The placeholder call, after logging that something went wrong.
Dummy& dummyCall();
// The placeholder group, after logging that something went wrong.
qor::shared_ptr<Group::Base> dummyGroup();
} // namespace Call

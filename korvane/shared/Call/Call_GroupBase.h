// A call group, the engine's conference: the calls heard together, the DTMF digit being sent to them and the group's
// DTMF program.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_string.h"

#include <cstdint>
#include <vector>

namespace Call
{
class Base;
class Environment;

namespace Group
{
class Dummy;
class Sip;
class Xmpp;

// The calls of one conference, sorted by address, and its DTMF digit and program; the protocol groups add the
// media mixing. Main thread; the repository changes membership under its lock, as the audio threads walk the active
// group's members. Held by counted references (the repository's map and callers); it does not own its calls.
class Base
{
public:
    class DtmfProgram;

    Base();
    Base(const Base&) = delete;
    Base& operator=(const Base&) = delete;
    virtual ~Base();

    virtual Dummy* asDummy() noexcept { return nullptr; }
    virtual const Dummy* asDummy() const noexcept { return nullptr; }
    virtual Sip* asSip() noexcept { return nullptr; }
    virtual const Sip* asSip() const noexcept { return nullptr; }
    virtual Xmpp* asXmpp() noexcept { return nullptr; }
    virtual const Xmpp* asXmpp() const noexcept { return nullptr; }
    // Told when the group becomes the active group and when it stops being it.
    virtual void setActive(bool active) = 0;
    virtual bool isActive() const = 0;
    // Asked before the call is inserted at the index; false refuses it.
    virtual bool acceptCall(Call::Base& call, int32_t index) = 0;
    virtual void onCallRemoved(Call::Base& call) = 0;

    // False when the call is a member already or the group refuses it.
    bool addCall(Call::Base& call);
    void removeCall(Call::Base& call);
    bool contains(const Call::Base& call) const noexcept;
    const std::vector<Call::Base*>& members() const noexcept { return mMembers; }
    int32_t callCount() const noexcept { return int32_t(mMembers.size()); }
    // Members not in a terminal state.
    int32_t liveCallCount() const;

    // The digit being sent; the established and ringing members (all of them when cleared) notify a state change
    // so that the media path picks it up.
    void setDtmfDigit(char digit);
    void clearDtmfDigit();
    const qor::string& dtmfDigit() const noexcept { return mDtmfDigit; }
    // Replaces the program (and whatever step of it waits); the durations come from the environment's keys.
    void setDtmfProgram(qor::array_const_ref<char> text, Environment& environment);
    // Null when the group has none.
    DtmfProgram* dtmfProgram() const noexcept { return mDtmfProgram.get(); }

private:
    std::vector<Call::Base*> mMembers;
    qor::string mDtmfDigit;
    qor::auto_ptr<DtmfProgram> mDtmfProgram;
};

// The group of a call kind without media of its own: active as it is told, taking every call.
class Basic final : public Base
{
public:
    void setActive(bool active) override { mActive = active; }
    bool isActive() const override { return mActive; }
    bool acceptCall(Call::Base&, int32_t) override { return true; }
    void onCallRemoved(Call::Base&) override {}

private:
    bool mActive = false;
};
} // namespace Group
} // namespace Call

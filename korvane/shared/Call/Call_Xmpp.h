// The engine call of an XMPP account: a Jingle call of its phone user agent with the call's history event.
#pragma once

#include "Call/Call_Base.h"
#include "EventHistory/EventHistory_Event.h"
#include "core/qor_auto_ptr.h"

namespace Siphone
{
struct Xmpp;
template <typename Protocol>
class Call;
} // namespace Siphone
namespace Softphone::EventHistory
{
class Storage;
}

namespace Call
{
// An engine call over a Jingle call of the account's XMPP phone user agent, with the call's history event. Runs on the
// engine's loop thread; the call repository owns it once the agent has handed it over.
class Xmpp : public Base
{
public:
    using CallEventPointer = Softphone::EventHistory::EventPointer<Softphone::EventHistory::CallEvent>;

    Xmpp(qor::auto_ptr<Siphone::Call<Siphone::Xmpp>> call, CallEventPointer event,
         Softphone::EventHistory::Storage* storage, bool incoming);
    ~Xmpp() override;

    State::Type state() const override;
    const qor::string& accountId() const override { return mEvent->accountId; }

    Siphone::Call<Siphone::Xmpp>& siphoneCall() const noexcept { return *mCall; }
    const CallEventPointer& event() const noexcept override { return mEvent; }
    Softphone::EventHistory::Storage* storage() const noexcept { return mStorage; }
    bool isIncoming() const noexcept { return mIncoming; }

private:
    qor::auto_ptr<Siphone::Call<Siphone::Xmpp>> mCall;
    CallEventPointer mEvent;
    Softphone::EventHistory::Storage* mStorage;
    bool mIncoming;
};
} // namespace Call

// The engine call of an XMPP account: a Jingle call of its phone user agent with the call's history event.
#pragma once

#include "Call/Call_Base.h"
#include "Call/Call_Siphone.h"
#include "EventHistory/EventHistory_Event.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_location.h"
#include "core/qor_string.h"

namespace Softphone::EventHistory
{
class Storage;
}

namespace Call
{
// An engine call over a Jingle call of the account's XMPP phone user agent, with the call's history event: the phone
// call object without what only SIP has (Call-IDs, transfers, forwarding, INFO, early media). Runs on the engine's
// loop thread; the call repository owns it once the agent has handed it over.
class Xmpp : public Siphone<::Siphone::Xmpp>
{
public:
    // The peer's address as the Jingle call names it.
    struct RemoteAddress
    {
        qor::string node;
        qor::string domain;
        qor::string resource;
    };

    Xmpp(qor::auto_ptr<::Siphone::Call<::Siphone::Xmpp>> call, CallEventPointer event,
         Softphone::EventHistory::Storage* storage, bool incoming);
    ~Xmpp() override;

    Xmpp* asXmpp() noexcept override { return this; }
    const Xmpp* asXmpp() const noexcept override { return this; }
    // A new `Group::Xmpp`.
    qor::shared_ptr<Group::Base> createGroup() override;
    // The remote address is refreshed from the Jingle call first.
    void notifyStateChanged(qor::location where) override;
    const RemoteAddress& remoteAddress() const noexcept { return mRemoteAddress; }

private:
    void copyRemoteAddress();

    RemoteAddress mRemoteAddress;
};
} // namespace Call

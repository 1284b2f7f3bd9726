// Engine XMPP calls over the tests' Jingle calls, made for the test or handed to the repository it holds.
#pragma once

#include "Call/Call_Repository.h"
#include "Call/Call_Xmpp.h"
#include "Call_TestCalls.h"
#include "Siphone_TestXmppPhones.h"

#include <utility>

namespace Call::test
{
// The engine call over the Jingle call, its event in the stream of the peer: "alice" for bob's incoming call, "bob"
// for alice's call.
inline qor::auto_ptr<Call::Xmpp> xmppCall(qor::auto_ptr<siphone_test::XmppCall> call, bool incoming)
{
    return qor::auto_ptr<Call::Xmpp>(
        new Call::Xmpp(std::move(call), makeEvent(incoming ? "alice" : "bob", 1000), nullptr, incoming));
}

// The call, owned by the repository from now on.
inline Call::Xmpp& adopt(Call::Repository& repository, qor::auto_ptr<Call::Xmpp> call)
{
    Call::Xmpp& made = *call;
    repository.add(qor::auto_ptr<Call::Base>(call.release()));
    return made;
}
} // namespace Call::test

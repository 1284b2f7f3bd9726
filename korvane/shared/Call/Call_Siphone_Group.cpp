/*
 * Links two calls of the same protocol into one group, or notes the partner until both have a
 * protocol call. The link is made on the mCall objects when both exist; otherwise groupWith on the
 * side that has one holds the other's event. The Sip and Xmpp classes each create their own group
 * type.
 */
#include "Call/Call_GroupSiphone.h"
#include "Call/Call_Sip.h"
#include "Call/Call_Siphone.h"
#include "Call/Call_Xmpp.h"

#include "siphone/Siphone_Call_Sip.h"
#include "siphone/Siphone_Call_Xmpp.h"

namespace Call
{
namespace
{
// The unused second parameter only selects the overload by the caller's type; a null result means
// the call cannot be grouped with it.
Siphone<::Siphone::Sip>* sameProtocol(Base& call, const Siphone<::Siphone::Sip>*)
{
    return call.asSip();
}

Siphone<::Siphone::Xmpp>* sameProtocol(Base& call, const Siphone<::Siphone::Xmpp>*)
{
    return call.asXmpp();
}
} // namespace

template <typename Protocol>
void Siphone<Protocol>::groupWithCall(Base& other)
{
    Siphone* peer = sameProtocol(other, this);
    if (!peer || peer == this)
        return;
    // With one protocol call, the side that owns it remembers the other's event. With none,
    // nothing is stored.
    if (mCall && peer->mCall)
        mCall->joinGroup(*peer->mCall);
    else if (mCall)
        groupWith = peer->event();
    else if (peer->mCall)
        peer->groupWith = event();
}

// Clears the remembered partner as well as the joined group, so neither form of the link remains.
template <typename Protocol>
void Siphone<Protocol>::leaveGroup()
{
    if (mCall)
        mCall->leaveGroup();
    groupWith = {};
}

template <typename Protocol>
qor::shared_ptr<::Siphone::CallGroup> Siphone<Protocol>::callGroupHandle() const
{
    return mCall ? mCall->group() : qor::shared_ptr<::Siphone::CallGroup>();
}

qor::shared_ptr<Group::Base> Sip::createGroup()
{
    return qor::make_shared<Group::Sip>();
}

qor::shared_ptr<Group::Base> Xmpp::createGroup()
{
    return qor::make_shared<Group::Xmpp>();
}

#define CALL_SIPHONE_GROUP_INSTANCES(Protocol)                                                                         \
    template void Siphone<Protocol>::groupWithCall(Base&);                                                             \
    template void Siphone<Protocol>::leaveGroup();                                                                     \
    template qor::shared_ptr<::Siphone::CallGroup> Siphone<Protocol>::callGroupHandle() const;

CALL_SIPHONE_GROUP_INSTANCES(::Siphone::Sip)
CALL_SIPHONE_GROUP_INSTANCES(::Siphone::Xmpp)
} // namespace Call

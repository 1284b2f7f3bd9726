#include "Call/Call_WithSecurity.h"

namespace Call
{
using Rtp::Bridge::Zrtp::CacheEntry;
using Rtp::Bridge::Zrtp::Zid;

CallWithSecurity::~CallWithSecurity() = default;

bool CallWithSecurity::endedOrEstablished() const
{
    const State::Type state = mCall.state();
    return state == State::Established || state == State::Terminated;
}

void CallWithSecurity::remoteZid(const Rtp::Session::SecurityStatus& status, Zid& out) noexcept
{
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<unsigned char>(status.remoteZidHigh >> (56 - 8 * i));
    for (int i = 0; i < 4; ++i)
        out[8 + i] = static_cast<unsigned char>(status.remoteZidLow >> (24 - 8 * i));
}

bool CallWithSecurity::confirmSecurity()
{
    if (mCall.state() != State::Established)
        return false;
    mConfirmed = true;
    mCall.notifyStateChanged(QOR_LOCATION);
    return true;
}

bool CallWithSecurity::setPeerVerified(bool verified)
{
    if (!endedOrEstablished())
        return false;
    if (mCache) {
        Zid peer;
        peerZid(peer);
        if (verified)
            mCache->commit(peer);
        if (CacheEntry entry; mCache->lookup(entry, peer)) {
            entry.flags = verified ? entry.flags | verifiedFlag : entry.flags & ~verifiedFlag;
            mCache->store(entry, peer, false);
        }
    }
    confirmSecurity();
    return true;
}

bool CallWithSecurity::switchPeerTrust()
{
    if (!endedOrEstablished())
        return false;
    if (mCache) {
        Zid peer;
        peerZid(peer);
        if (CacheEntry entry; mCache->lookup(entry, peer)) {
            if (entry.flags & trustedFlag) {
                entry.flags &= ~(trustedFlag | verifiedFlag);
                mCache->store(entry, peer, false);
            } else {
                mCache->commit(peer);
                if (CacheEntry adopted; mCache->lookup(adopted, peer)) {
                    adopted.flags |= trustedFlag | verifiedFlag;
                    mCache->store(adopted, peer, false);
                }
            }
        }
    }
    mTrustSwitched = true;
    confirmSecurity();
    return true;
}

qor::string CallWithSecurity::peerName() const
{
    if (!mCache)
        return {};
    Zid peer;
    peerZid(peer);
    CacheEntry entry;
    return mCache->lookup(entry, peer) ? entry.name : qor::string();
}

bool CallWithSecurity::setPeerName(qor::array_const_ref<char> name)
{
    setPeerVerified(true);
    if (!mCache)
        return false;
    Zid peer;
    peerZid(peer);
    CacheEntry entry;
    if (!mCache->lookup(entry, peer))
        return false;
    entry.name = qor::string(name);
    mCache->store(entry, peer, false);
    return true;
}
} // namespace Call

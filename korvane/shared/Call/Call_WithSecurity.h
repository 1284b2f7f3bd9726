// The part of a protocol call that holds its media-security state and the ZRTP trust operations on its peer.
#pragma once

#include "Call/Call_Base.h"
#include "core/qor_array_ref.h"
#include "core/qor_string.h"
#include "rtp/Rtp_NetworkZrtp.h"
#include "rtp/Rtp_Session.h"

namespace Call
{
// The security status of the call's media (audio and video) and the peer's ZRTP cache entry: confirmation, trust
// and name. Main thread; a part of its protocol call, which it points to; the ZRTP cache outlives it.
class CallWithSecurity
{
public:
    struct Status
    {
        Rtp::Session::SecurityStatus audio;
        Rtp::Session::SecurityStatus video;
    };
    // The entry bits this part sets: the peer was verified, and trust was switched on.
    static constexpr uint32_t verifiedFlag = 0x20;
    static constexpr uint32_t trustedFlag = 0x10;

    // A null cache makes every trust operation leave the cache alone.
    CallWithSecurity(Base& call, Rtp::Bridge::Zrtp::ICache* cache) noexcept : mCall(call), mCache(cache) {}
    CallWithSecurity(const CallWithSecurity&) = delete;
    CallWithSecurity& operator=(const CallWithSecurity&) = delete;
    virtual ~CallWithSecurity();

    // Established calls only: marks the security confirmed and notifies a state change.
    virtual bool confirmSecurity();
    virtual bool isSecurityConfirmed() const { return mConfirmed; }
    // Established or terminated calls only: the peer's entry (its pending one adopted first when verifying) gets or
    // loses the verified bit, then the security is confirmed.
    virtual bool setPeerVerified(bool verified);
    // Established or terminated calls only: trust off when it was on, else on (adopting the pending entry).
    virtual bool switchPeerTrust();
    virtual bool wasPeerTrustSwitched() const { return mTrustSwitched; }
    // Empty without an entry.
    virtual qor::string peerName() const;
    // Verifies the peer, then names its entry; false when it has none.
    virtual bool setPeerName(qor::array_const_ref<char> name);
    virtual Status securityStatus() const { return mStatus; }

    // The protocol call refreshes it when the media change.
    void setSecurityStatus(const Status& status) { mStatus = status; }
    // The cache of the engine the protocol call runs in, known once the call is attached to it.
    void setCache(Rtp::Bridge::Zrtp::ICache* cache) noexcept { mCache = cache; }

    // The medium's peer identifier, high word first.
    static void remoteZid(const Rtp::Session::SecurityStatus& status, Rtp::Bridge::Zrtp::Zid& out) noexcept;

private:
    bool endedOrEstablished() const;
    // The audio stream's peer.
    void peerZid(Rtp::Bridge::Zrtp::Zid& out) const noexcept { remoteZid(mStatus.audio, out); }

    Status mStatus;
    Base& mCall;
    Rtp::Bridge::Zrtp::ICache* mCache;
    bool mConfirmed = false;
    bool mTrustSwitched = false;
};
} // namespace Call

// The SRTP and SRTCP context of one media stream (RFC 3711, RFC 7714): per-SSRC roll-over counters, replay
// windows and SRTCP indexes over AES counter mode with HMAC-SHA1 or AES-GCM.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_secure_buffer.h"
#include "crypto/qor_hash_sha1.h"
#include "rtp/Rtp_Network.h"

#include <cstdint>

namespace Rtp::Private
{
// Whether the master keys and salts have the lengths of the key set's suite.
bool srtpKeySetFitsSuite(const SrtpKeySet& keys) noexcept;

// SHA-1 over every field preceded by its length (4 bytes big-endian): the suite, the send and receive master keys
// and salts, the MKI, the two lifetimes and the key derivation rate.
qor::hash::sha1::digest srtpKeySetDigest(const SrtpKeySet& keys);

// RFC 3711 4.3 with the AES-CM PRF: out.size() bytes of the session key with this label and r = index DIV rate.
// A 12-byte salt is padded with two zero bytes at its end (RFC 7714 errata 4938) unless the flag is set, which
// aligns it right; other salts are always right-aligned.
void deriveSrtpSessionKey(qor::secure_buffer& out, qor::array_const_ref<unsigned char> masterKey,
                          qor::array_const_ref<unsigned char> masterSalt, int32_t label, int64_t r,
                          bool ignoreRfc7714Errata4938);

// The SRTP transforms of one media stream: protects on the sending thread, unprotects on the network thread, each under
// the stream state's lock; the stream state owns it.
class NetworkSrtp
{
public:
    enum Result : int32_t
    {
        Accepted = 0,
        TooShort = 1,
        AuthenticationFailed = 2,
        Replayed = 3,
    };

    class Transform;
    class Transform_AesCm_HmacSha1;
    class Transform_Aead;
    class Transform_Aead_AesGcm;

    // Null, with the keys wiped, unless every key set fits its suite (srtpKeySetFitsSuite). The single form
    // serves SRTP and SRTCP; the pair form keys SRTCP with its second set when there is one.
    static qor::auto_ptr<NetworkSrtp> create(SrtpKeySet&& keys, bool ignoreRfc7714Errata4938);
    static qor::auto_ptr<NetworkSrtp> create(SrtpKeySet&& srtpKeys, qor::auto_ptr<SrtpKeySet> srtcpKeys,
                                             bool ignoreRfc7714Errata4938);
    NetworkSrtp(const NetworkSrtp&) = delete;
    NetworkSrtp& operator=(const NetworkSrtp&) = delete;
    ~NetworkSrtp();

    // Encrypts the last payloadLength bytes and appends the MKI and the tag.
    void protectRtp(qor::array<unsigned char>& packet, uint16_t sequenceNumber, uint32_t ssrc, int32_t payloadLength);
    // The payload holds a copy of everything after the received packet's header; when accepted it is decrypted
    // in place and cut to the plain payload.
    Result unprotectRtp(qor::array<unsigned char>& payload, uint16_t sequenceNumber, uint32_t ssrc,
                        qor::array_const_ref<unsigned char> packet);
    // The SSRC is that of the RTCP sender.
    void protectRtcp(qor::array<unsigned char>& packet, uint32_t ssrc);
    // When accepted, the packet is decrypted in place and cut to the plain compound.
    Result unprotectRtcp(qor::array<unsigned char>& packet, uint32_t ssrc);
    // The SSRC has sent as many RTP or RTCP packets as one master key may protect; false for an unknown SSRC.
    bool isKeyLifetimeExhausted(uint32_t ssrc) const noexcept;

    // Receive states per kind at most. A state is kept only once a packet of its SSRC authenticates; beyond
    // the cap the one whose last authenticated packet is oldest goes.
    static constexpr int32_t maxReceiveStates = 64;
    // The SSRCs with an SRTP (or SRTCP) receive state.
    int32_t receiveStateCount(bool rtcp) const noexcept { return rtcp ? mRtcpReceive.size() : mRtpReceive.size(); }

    // For tests: the same session keys for all four uses, as published vectors give them.
    void setSessionKeys(qor::array_const_ref<unsigned char> key, qor::array_const_ref<unsigned char> salt,
                        qor::array_const_ref<unsigned char> authentication);
    // For tests: the count of SRTCP packets already protected for an SSRC.
    void setRtcpPacketsProtected(uint32_t ssrc, int64_t count);

    // Flag k: index base + k was accepted. A value, part of a source's state.
    struct ReplayWindow
    {
        int64_t base = 0;
        unsigned char flags[128] = {};

        bool isReplayed(int64_t index) const noexcept;
        void mark(int64_t index) noexcept;
    };

private:
    struct RtpState
    {
        uint32_t ssrc = 0;
        int64_t roc = 0;
        int64_t highestSequence = 0;
        bool initialised = false;
        ReplayWindow window;
        int64_t packetsProtected = 0;
        // The stream's count of authenticated packets when this SSRC's last one came (receive states).
        uint64_t lastAccepted = 0;
    };
    struct RtcpState
    {
        uint32_t ssrc = 0;
        ReplayWindow window;
        int64_t nextIndex = 0;
        int64_t packetsProtected = 0;
        uint64_t lastAccepted = 0;
    };

    explicit NetworkSrtp(qor::auto_ptr<Transform> transform) noexcept;

    template <typename State>
    static State& stateOf(qor::array<State>& states, uint32_t ssrc);
    template <typename State>
    static const State* findState(const qor::array<State>& states, uint32_t ssrc) noexcept;
    template <typename State>
    static State* findState(qor::array<State>& states, uint32_t ssrc) noexcept;
    // Adds the state of an SSRC whose packet authenticated, making room under the cap.
    template <typename State>
    static void keepReceiveState(qor::array<State>& states, State&& state);

    qor::auto_ptr<Transform> mTransform;
    qor::array<RtpState> mRtpReceive;
    qor::array<RtpState> mRtpSend;
    qor::array<RtcpState> mRtcpReceive;
    qor::array<RtcpState> mRtcpSend;
    uint64_t mAccepted = 0;
};
} // namespace Rtp::Private

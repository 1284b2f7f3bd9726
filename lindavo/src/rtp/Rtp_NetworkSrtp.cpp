/*
 * Protects outgoing RTP and RTCP packets and checks and decrypts incoming ones, with AES-CM and
 * HMAC-SHA1 or with AES-GCM. NetworkSrtp keeps counters and replay windows per SSRC, while the
 * Transform it owns holds the master keys and a set of session keys per protocol and direction.
 * For a packet, NetworkSrtp finds the SSRC's state and the transform does the cryptography; a
 * received packet moves the state on only after the transform accepted it. Nothing here takes a
 * lock, so calls on one object must not overlap.
 */
#include "rtp/Rtp_NetworkSrtp.h"

#include "core/qor_byte_order.h"
#include "core/qor_byte_reader.h"
#include "core/qor_secure_buffer.h"
#include "core/qor_wipe.h"
#include "crypto/qor_aes_ctr.h"
#include "crypto/qor_aes_gcm.h"
#include "crypto/qor_constant_time.h"
#include "crypto/qor_hmac.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

namespace Rtp::Private
{
using bytes_view = qor::array_const_ref<unsigned char>;
using bytes_ref = qor::array_ref<unsigned char>;
using qor::byte_order::store_be;

namespace
{
// The SRTCP index has 31 bits because it shares its 32-bit word with the E flag.
constexpr int64_t rtcpIndexModulus = int64_t(1) << 31;
constexpr uint32_t encryptedFlag = 0x80000000u;
constexpr int32_t aeadTagLength = 16;

// The length goes in before the bytes, so that neighbouring fields cannot trade bytes: a 16-byte
// key with a 14-byte salt hashes differently from the same 30 bytes split 14 and 16.
void appendSized(qor::hash::sha1::computer_optimized& hash, bytes_view bytes)
{
    unsigned char length[4];
    store_be<uint32_t>(length, uint32_t(bytes.size()));
    hash.update(bytes_view(length, 4)).update(bytes);
}
} // namespace

// All four master buffers must have exactly the lengths of the suite's policy. A policy without a
// master key length is refused, so empty keys cannot pass for it.
bool srtpKeySetFitsSuite(const SrtpKeySet& keys) noexcept
{
    qor::srtp::policy policy;
    qor::srtp::make_policy(keys.suite, policy);
    return policy.master_key_length > 0 && keys.masterKey.size() == policy.master_key_length &&
           keys.receiveMasterKey.size() == policy.master_key_length &&
           keys.masterSalt.size() == policy.master_salt_length &&
           keys.receiveMasterSalt.size() == policy.master_salt_length;
}

// Equal suite, master keys and salts, MKI and policy numbers give equal digests. The order of the
// fields and their length prefixes are part of the result, so changing either makes the digests
// differ from those computed before.
qor::hash::sha1::digest srtpKeySetDigest(const SrtpKeySet& keys)
{
    qor::hash::sha1::computer_optimized hash;
    unsigned char number[8];
    store_be<uint32_t>(number, uint32_t(keys.suite));
    appendSized(hash, bytes_view(number, 4));
    for (const qor::secure_buffer* buffer :
         {&keys.masterKey, &keys.masterSalt, &keys.receiveMasterKey, &keys.receiveMasterSalt})
        appendSized(hash, buffer->view());
    appendSized(hash, keys.mki);
    for (int64_t value : {keys.policy.srtp_lifetime, keys.policy.srtcp_lifetime, keys.policy.key_derivation_rate}) {
        store_be<uint64_t>(number, uint64_t(value));
        appendSized(hash, bytes_view(number, 8));
    }
    return hash.finish();
}

// The session key is AES counter mode keystream under the master key, with the starting counter
// made from label, r and master salt. The caller sizes the output first, as its size decides how
// many bytes are derived; an empty one is left alone.
void deriveSrtpSessionKey(qor::secure_buffer& out, qor::array_const_ref<unsigned char> masterKey,
                          qor::array_const_ref<unsigned char> masterSalt, int32_t label, int64_t r,
                          bool ignoreRfc7714Errata4938)
{
    if (out.empty())
        return;
    unsigned char block[16] = {};
    block[9] = static_cast<unsigned char>(label);
    qor::byte_order::store_be(block + 10, uint64_t(r), 6);
    // Errata 4938 pads a 96-bit salt with two zero bytes at its end; ignoring it aligns the salt right.
    const int32_t last = masterSalt.size() == 12 && !ignoreRfc7714Errata4938 ? 13 : 15;
    // The salt is laid in from its last byte backwards. 14 bytes ending at 15 fill bytes 2 to 15;
    // 12 bytes fill 2 to 13 when padded, or 4 to 15 when aligned right.
    for (int32_t k = 0; k < masterSalt.size() && last - k >= 0; ++k)
        block[last - k] ^= masterSalt[masterSalt.size() - 1 - k];
    // Shifting by two bytes puts the label at byte 7 and r at bytes 8 to 13. The last two bytes
    // become zero and serve as the block counter, which steps once per 16 bytes of output.
    std::memmove(block, block + 2, 14);
    block[14] = block[15] = 0;
    qor::block_cipher_mode_of_operation::ctr<qor::aes_optimized2> prf;
    prf.set_key(masterKey);
    prf.set_counter(bytes_view(block, 16));
    qor::hidden::wipe_16_bytes(block);
    // Counter mode XORs its keystream onto what is there, so bytes left from an earlier derivation
    // would spoil the key.
    std::memset(out.data(), 0, size_t(out.size()));
    prf.transform(out);
}

// The guessed roll-over counter of one RTP packet: kind 0 ROC - 1, 1 ROC, 2 ROC + 1.
struct IndexInfo
{
    int32_t kind = 1;
    int64_t roc = 0;
    int64_t index = 0;
};

// Holds the key sets and derived session keys; the subclasses add the cipher state and the packet
// layout. The base constructor derives the keys but cannot reach an override of sessionChanged, so
// a concrete subclass has to call it for all four uses in its own constructor.
class NetworkSrtp::Transform
{
public:
    // mSuite is declared before mSrtpKeys and so is read before the key set is moved away; keep
    // that order of the members. The first session keys are those for r = 0.
    Transform(SrtpKeySet&& srtpKeys, qor::auto_ptr<SrtpKeySet> srtcpKeys, bool ignoreRfc7714Errata4938)
        : mSuite(srtpKeys.suite),
          mIgnoreErrata(ignoreRfc7714Errata4938),
          mSrtpKeys(std::move(srtpKeys)),
          mSrtcpKeys(std::move(srtcpKeys))
    {
        qor::srtp::make_policy(mSuite, mPolicy);
        mTagLength = qor::srtp::authentication_tag_length(mPolicy.authentication);
        for (int32_t use = 0; use < 4; ++use)
            deriveSession(Use(use), 0);
    }
    Transform(const Transform&) = delete;
    Transform& operator=(const Transform&) = delete;
    virtual ~Transform() = default;

    // The last payloadLength bytes are encrypted in place; everything before them stays readable
    // but is authenticated. The packet grows by the tag and the MKI.
    virtual void protectRtp(qor::array<unsigned char>& packet, const IndexInfo& info, uint32_t ssrc,
                            int32_t payloadLength) = 0;
    // The payload is what follows the RTP header, trailer included, and the packet is the whole as
    // received, ending in those same bytes. On Accepted the payload is left decrypted and without
    // its trailer.
    virtual Result unprotectRtp(qor::array<unsigned char>& payload, const IndexInfo& info, uint32_t ssrc,
                                bytes_view packet) = 0;
    virtual void protectRtcp(qor::array<unsigned char>& packet, int64_t index, uint32_t ssrc) = 0;
    // The index is read from the packet and set before authentication, so it means something to
    // the caller only with Accepted.
    virtual Result unprotectRtcp(int64_t& index, qor::array<unsigned char>& packet, uint32_t ssrc,
                                 const ReplayWindow& window) = 0;

    const SrtpKeySet& srtpKeys() const noexcept { return mSrtpKeys; }

    // Gives all four uses the same session keys in place of the derived ones. The master keys
    // stay, so with a positive key derivation rate a later derivation replaces these again. The
    // lengths must suit the cipher of the suite.
    void setSessionKeys(bytes_view key, bytes_view salt, bytes_view authentication)
    {
        for (int32_t use = 0; use < 4; ++use) {
            mSessions[use].key.assign(key);
            mSessions[use].salt.assign(salt);
            mSessions[use].authentication.assign(authentication);
            sessionChanged(Use(use));
        }
    }
    const SrtpKeySet& srtcpKeys() const noexcept { return mSrtcpKeys ? *mSrtcpKeys : mSrtpKeys; }

protected:
    // The values index mSessions and the cipher states of the subclasses, and isRtcp relies on
    // both SRTCP uses coming last.
    enum Use : int32_t
    {
        SrtpSend = 0,
        SrtpReceive = 1,
        SrtcpSend = 2,
        SrtcpReceive = 3,
    };
    struct Session
    {
        qor::secure_buffer key;
        qor::secure_buffer salt;
        qor::secure_buffer authentication;
    };

    // A receive context's keys before a rate-driven derivation, put back when the packet is refused.
    struct Kept
    {
        bool valid = false;
        Session session;
    };

    static bool isSend(Use use) noexcept { return use == SrtpSend || use == SrtcpSend; }
    static bool isRtcp(Use use) noexcept { return use >= SrtcpSend; }

    // Session keys of one use with r = index DIV rate (RFC 3711 4.3, the AES-CM PRF).
    void deriveSession(Use use, int64_t r)
    {
        const SrtpKeySet& keys = isRtcp(use) ? srtcpKeys() : mSrtpKeys;
        const bytes_view masterKey = isSend(use) ? keys.masterKey.view() : keys.receiveMasterKey.view();
        const bytes_view masterSalt = isSend(use) ? keys.masterSalt.view() : keys.receiveMasterSalt.view();
        // Labels 0, 1 and 2 make the SRTP cipher key, authentication key and salt, and 3, 4 and 5
        // those of SRTCP. They keep the two protocols' keys apart even when both come from the
        // same master key.
        const int32_t labelBase = isRtcp(use) ? 3 : 0;
        Session& session = mSessions[use];
        session.key.resize(qor::srtp::cipher_key_length(mPolicy.cipher));
        session.salt.resize(mPolicy.session_salt_length);
        session.authentication.resize(mPolicy.session_authentication_key_length);
        deriveSrtpSessionKey(session.key, masterKey, masterSalt, labelBase, r, mIgnoreErrata);
        deriveSrtpSessionKey(session.authentication, masterKey, masterSalt, labelBase + 1, r, mIgnoreErrata);
        deriveSrtpSessionKey(session.salt, masterKey, masterSalt, labelBase + 2, r, mIgnoreErrata);
    }

    // Rule of the key derivation rate: new session keys at each positive multiple of the rate.
    void deriveAtRate(Use use, int64_t index, Kept* kept)
    {
        const int64_t rate = (isRtcp(use) ? srtcpKeys() : mSrtpKeys).policy.key_derivation_rate;
        if (rate <= 0 || index <= 0 || index % rate != 0)
            return;
        // On the receive side the index that triggers the derivation is not authenticated yet, so
        // the old keys must be recoverable. Senders pass null, having no packet to refuse.
        if (kept) {
            kept->session = mSessions[use];
            kept->valid = true;
        }
        deriveSession(use, index / rate);
        sessionChanged(use);
    }

    void restore(Use use, Kept& kept)
    {
        if (!kept.valid)
            return;
        // The cipher state has to be rebuilt along with the keys, or the next packet would still
        // be checked with those of the refused one.
        std::swap(mSessions[use], kept.session);
        sessionChanged(use);
    }

    // The packet's MKI, when the key set has one, must be the key set's.
    static bool mkiMatches(const SrtpKeySet& keys, bytes_view mki) noexcept
    {
        // The size check comes first, so the memcmp reads equal lengths, and it is skipped for an
        // empty MKI, whose data pointer may be null.
        return mki.size() == keys.mki.size() &&
               (mki.empty() || std::memcmp(mki.data(), keys.mki.data(), size_t(mki.size())) == 0);
    }

    virtual void sessionChanged(Use use) = 0;

    qor::srtp::crypto_suite mSuite;
    qor::srtp::policy mPolicy{};
    int32_t mTagLength = 0;
    bool mIgnoreErrata;
    SrtpKeySet mSrtpKeys;
    qor::auto_ptr<SrtpKeySet> mSrtcpKeys;
    Session mSessions[4];
};

// An RTP packet is laid out as header, ciphertext, MKI, tag. An RTCP packet is 8 clear bytes,
// ciphertext, the word with E flag and index, MKI, tag. The MKI is not covered by the tag in
// either.
class NetworkSrtp::Transform_AesCm_HmacSha1 final : public Transform
{
public:
    Transform_AesCm_HmacSha1(SrtpKeySet&& srtpKeys, qor::auto_ptr<SrtpKeySet> srtcpKeys, bool errata)
        : Transform(std::move(srtpKeys), std::move(srtcpKeys), errata)
    {
        for (int32_t use = 0; use < 4; ++use)
            sessionChanged(Use(use));
    }

    void protectRtp(qor::array<unsigned char>& packet, const IndexInfo& info, uint32_t ssrc,
                    int32_t payloadLength) override
    {
        deriveAtRate(SrtpSend, info.index, nullptr);
        // Encryption comes before the digest, as the tag covers the ciphertext.
        keystream(SrtpSend, ssrc, info.index, bytes_ref(packet.end() - payloadLength, payloadLength));
        const int32_t authenticated = packet.size();
        packet.append(mSrtpKeys.mki);
        // The roll-over counter goes into the digest although it is not sent, so a receiver that
        // guesses another one finds a wrong tag. The view is made after the append, which may move
        // the packet's storage.
        const auto digest = rtpDigest(SrtpSend, bytes_view(packet.data(), authenticated), info.roc);
        packet.append(bytes_view(digest.data(), mTagLength));
    }

    Result unprotectRtp(qor::array<unsigned char>& payload, const IndexInfo& info, uint32_t ssrc,
                        bytes_view packet) override
    {
        const int32_t mkiLength = mSrtpKeys.mki.size();
        // At least one payload byte must remain: with no MKI and a 10-byte tag, 10 bytes are too
        // short and 11 go on.
        if (payload.size() <= mkiLength + mTagLength)
            return TooShort;
        // The trailer: the MKI, then the tag.
        qor::byte_reader in(packet);
        bytes_view authenticated;
        bytes_view mki;
        bytes_view tag;
        if (!in.take(packet.size() - mkiLength - mTagLength, authenticated) || authenticated.empty() ||
            !in.take(mkiLength, mki) || !in.take(mTagLength, tag) || mTagLength > 20)
            return AuthenticationFailed;
        Kept kept;
        // Must come before the digest, since a derivation replaces the authentication key as well.
        deriveAtRate(SrtpReceive, info.index, &kept);
        const auto digest = rtpDigest(SrtpReceive, authenticated, info.roc);
        if (!mkiMatches(mSrtpKeys, mki) || !qor::constant_time::equal(bytes_view(digest.data(), mTagLength), tag)) {
            restore(SrtpReceive, kept);
            return AuthenticationFailed;
        }
        // Reached only with a matching tag. Counter mode is the same XOR in both directions, so
        // decrypting uses the sender's function with the receive keys.
        payload.pop_back(mkiLength + mTagLength);
        keystream(SrtpReceive, ssrc, info.index, payload);
        return Accepted;
    }

    void protectRtcp(qor::array<unsigned char>& packet, int64_t index, uint32_t ssrc) override
    {
        deriveAtRate(SrtcpSend, index, nullptr);
        // The first 8 bytes, the header with the SSRC, stay clear because the receiver needs them
        // to find its state. A packet of just 8 bytes has nothing to encrypt but still goes out
        // with the E flag set.
        if (packet.size() > 8)
            keystream(SrtcpSend, ssrc, index, bytes_ref(packet.data() + 8, packet.size() - 8));
        unsigned char word[4];
        store_be<uint32_t>(word, encryptedFlag | uint32_t(index));
        packet.append(bytes_view(word, 4));
        const int32_t authenticated = packet.size();
        packet.append(srtcpKeys().mki);
        const auto digest = rtcpDigest(SrtcpSend, bytes_view(packet.data(), authenticated));
        // SRTCP tags have at least 10 bytes, so a suite with 4-byte RTP tags still sends 10 here.
        packet.append(bytes_view(digest.data(), std::max(10, mTagLength)));
    }

    Result unprotectRtcp(int64_t& index, qor::array<unsigned char>& packet, uint32_t ssrc,
                         const ReplayWindow& window) override
    {
        // The long tag is tried first. Only a suite with 4-byte RTP tags gets a second try, for
        // peers that shorten the SRTCP tag too. The retry is possible because a failed try leaves
        // packet and keys as they were; Replayed is final, as its tag has already matched.
        const Result result = unprotectRtcpWithTag(index, packet, ssrc, window, std::max(10, mTagLength));
        if ((result == TooShort || result == AuthenticationFailed) && mTagLength == 4)
            return unprotectRtcpWithTag(index, packet, ssrc, window, 4);
        return result;
    }

private:
    void sessionChanged(Use use) override
    {
        mCiphers[use].set_key(mSessions[use].key);
        // The MAC takes its key at construction, so a new key needs a new object. Until the first
        // call the optional is empty and no digest can be made.
        mMacs[use].emplace(mSessions[use].authentication.view());
    }

    // XORs the packet's keystream (RFC 3711 4.1.1) over the data.
    void keystream(Use use, uint32_t ssrc, int64_t index, bytes_ref data)
    {
        // The salt fills bytes 0 to 13, the SSRC is XORed into 4 to 7 and the index into 8 to 13,
        // and 14 and 15 stay zero as the block counter.
        unsigned char counter[16] = {};
        const qor::secure_buffer& salt = mSessions[use].salt;
        std::memcpy(counter, salt.data(), size_t(std::min(salt.size(), 14)));
        unsigned char word[8];
        store_be<uint32_t>(word, ssrc);
        for (int32_t k = 0; k < 4; ++k)
            counter[4 + k] ^= word[k];
        // The mask leaves the top two bytes of the word zero, so bytes 6 and 7 keep the SSRC.
        // Index 0x10005, which is ROC 1 and sequence number 5, changes byte 11 by 1 and byte 13 by
        // 5.
        store_be<uint64_t>(word, uint64_t(index) & 0xFFFFFFFFFFFFull);
        for (int32_t k = 0; k < 8; ++k)
            counter[6 + k] ^= word[k];
        mCiphers[use].set_counter(bytes_view(counter, 16));
        qor::hidden::wipe_16_bytes(counter);
        mCiphers[use].transform(data);
    }

    qor::hash::hmac_sha1::mac_type rtpDigest(Use use, bytes_view authenticated, int64_t roc)
    {
        unsigned char rocBytes[4];
        store_be<uint32_t>(rocBytes, uint32_t(roc));
        return mMacs[use]->update(authenticated).update(bytes_view(rocBytes, 4)).finish();
    }

    qor::hash::hmac_sha1::mac_type rtcpDigest(Use use, bytes_view authenticated)
    {
        return mMacs[use]->update(authenticated).finish();
    }

    Result unprotectRtcpWithTag(int64_t& index, qor::array<unsigned char>& packet, uint32_t ssrc,
                                const ReplayWindow& window, int32_t tagLength)
    {
        const SrtpKeySet& keys = srtcpKeys();
        const int32_t mkiLength = keys.mki.size();
        // The trailer: the E flag with the index, the MKI, then the tag.
        qor::byte_reader in(packet);
        bytes_view body;
        uint32_t word = 0;
        bytes_view mki;
        bytes_view tag;
        // A bare 8-byte header is a valid SRTCP payload: it is sent that way too.
        if (!in.take(packet.size() - mkiLength - tagLength - 4, body) || body.size() < 8 || !in.u32(word) ||
            !in.take(mkiLength, mki) || !in.take(tagLength, tag))
            return TooShort;
        // Kept as a number because the packet is cut to this length below, while the view points
        // into it.
        const int32_t e = body.size();
        index = int64_t(word & ~encryptedFlag);
        Kept kept;
        deriveAtRate(SrtcpReceive, index, &kept);
        // The tag covers the body and the word with the E flag, but neither the MKI nor itself.
        const auto digest = rtcpDigest(SrtcpReceive, bytes_view(packet.data(), e + 4));
        if (!mkiMatches(keys, mki) || !qor::constant_time::equal(bytes_view(digest.data(), tagLength), tag)) {
            restore(SrtcpReceive, kept);
            return AuthenticationFailed;
        }
        // Asked only after the tag matched, so Replayed is said of genuine packets alone. The keys
        // go back here too, as the index may have triggered a derivation.
        if (window.isReplayed(index)) {
            restore(SrtcpReceive, kept);
            return Replayed;
        }
        packet.pop_back(packet.size() - e);
        // A packet without the E flag was authenticated but sent in clear, so it must not be run
        // through the keystream.
        if (word & encryptedFlag)
            keystream(SrtcpReceive, ssrc, index, bytes_ref(packet.data() + 8, e - 8));
        return Accepted;
    }

    qor::block_cipher_mode_of_operation::ctr<qor::aes_optimized2> mCiphers[4];
    std::optional<qor::hash::hmac_sha1> mMacs[4];
};

// Here the tag directly follows the ciphertext and the MKI comes last; in RTCP the word with the E
// flag stands between them. The MKI is compared but not authenticated.
class NetworkSrtp::Transform_Aead : public Transform
{
public:
    Transform_Aead(SrtpKeySet&& srtpKeys, qor::auto_ptr<SrtpKeySet> srtcpKeys, bool errata)
        : Transform(std::move(srtpKeys), std::move(srtcpKeys), errata)
    {
    }

    void protectRtp(qor::array<unsigned char>& packet, const IndexInfo& info, uint32_t ssrc,
                    int32_t payloadLength) override
    {
        deriveAtRate(SrtpSend, info.index, nullptr);
        unsigned char iv[12];
        makeIv(iv, SrtpSend, ssrc, info.index);
        const int32_t header = packet.size() - payloadLength;
        // The room for the tag is made before any view is taken, since resizing may move the
        // storage.
        packet.resize(packet.size() + aeadTagLength);
        const bytes_view aad(packet.data(), header);
        seal(SrtpSend, bytes_view(iv, 12), bytes_ref(packet.data() + header, payloadLength), &aad, 1,
             bytes_ref(packet.end() - aeadTagLength, aeadTagLength));
        packet.append(mSrtpKeys.mki);
    }

    Result unprotectRtp(qor::array<unsigned char>& payload, const IndexInfo& info, uint32_t ssrc,
                        bytes_view packet) override
    {
        const int32_t mkiLength = mSrtpKeys.mki.size();
        // The trailer: the tag, then the MKI.
        qor::byte_reader in(payload);
        bytes_view sealed;
        bytes_view tag;
        bytes_view mki;
        // A packet with a tag but no ciphertext is refused.
        if (!in.take(payload.size() - mkiLength - aeadTagLength, sealed) || sealed.empty() ||
            !in.take(aeadTagLength, tag) || !in.take(mkiLength, mki))
            return TooShort;
        const int32_t n = sealed.size();
        Kept kept;
        deriveAtRate(SrtpReceive, info.index, &kept);
        unsigned char iv[12];
        makeIv(iv, SrtpReceive, ssrc, info.index);
        // What the packet has beyond the payload is the RTP header, authenticated exactly as
        // received.
        const bytes_view aad(packet.data(), packet.size() - payload.size());
        if (!mkiMatches(mSrtpKeys, mki) ||
            !open(SrtpReceive, bytes_view(iv, 12), bytes_ref(payload.data(), n), &aad, 1, tag)) {
            restore(SrtpReceive, kept);
            return AuthenticationFailed;
        }
        payload.pop_back(payload.size() - n);
        return Accepted;
    }

    void protectRtcp(qor::array<unsigned char>& packet, int64_t index, uint32_t ssrc) override
    {
        deriveAtRate(SrtcpSend, index, nullptr);
        unsigned char iv[12];
        makeIv(iv, SrtcpSend, ssrc, index);
        const int32_t plain = packet.size();
        packet.resize(plain + aeadTagLength + 4);
        store_be<uint32_t>(packet.end() - 4, encryptedFlag | uint32_t(index));
        // The clear header and the word with the E flag are authenticated as two pieces, because
        // the ciphertext and the tag lie between them. The packet must hold at least its 8 header
        // bytes.
        const bytes_view aad[2] = {bytes_view(packet.data(), 8), bytes_view(packet.end() - 4, 4)};
        seal(SrtcpSend, bytes_view(iv, 12), bytes_ref(packet.data() + 8, plain - 8), aad, 2,
             bytes_ref(packet.data() + plain, aeadTagLength));
        packet.append(srtcpKeys().mki);
    }

    Result unprotectRtcp(int64_t& index, qor::array<unsigned char>& packet, uint32_t ssrc,
                         const ReplayWindow& window) override
    {
        const SrtpKeySet& keys = srtcpKeys();
        const int32_t mkiLength = keys.mki.size();
        // The trailer: the tag, the E flag with the index, then the MKI.
        qor::byte_reader in(packet);
        bytes_view body;
        bytes_view tag;
        bytes_view wordBytes;
        bytes_view mki;
        // A bare 8-byte header is a valid SRTCP payload: it is sent that way too.
        if (!in.take(packet.size() - mkiLength - aeadTagLength - 4, body) || body.size() < 8 ||
            !in.take(aeadTagLength, tag) || !in.take(4, wordBytes) || !in.take(mkiLength, mki))
            return TooShort;
        const int32_t b = body.size();
        uint32_t word = 0;
        qor::byte_reader(wordBytes).u32(word);
        const bool encrypted = (word & encryptedFlag) != 0;
        index = int64_t(word & ~encryptedFlag);
        Kept kept;
        deriveAtRate(SrtcpReceive, index, &kept);
        unsigned char iv[12];
        makeIv(iv, SrtcpReceive, ssrc, index);
        // Without the E flag the whole body is authenticated data and nothing is decrypted: for a
        // 60-byte body, clear is 60 and open gets 0 bytes and only checks the tag. With the flag,
        // it gets 52.
        const int32_t clear = encrypted ? 8 : b;
        const bytes_view aad[2] = {bytes_view(packet.data(), clear), wordBytes};
        if (!mkiMatches(keys, mki) ||
            !open(SrtcpReceive, bytes_view(iv, 12), bytes_ref(packet.data() + clear, b - clear), aad, 2, tag)) {
            restore(SrtcpReceive, kept);
            return AuthenticationFailed;
        }
        // By now the body has been decrypted in place, so a packet reported as Replayed no longer
        // holds what was received.
        if (window.isReplayed(index)) {
            restore(SrtcpReceive, kept);
            return Replayed;
        }
        packet.pop_back(packet.size() - b);
        return Accepted;
    }

protected:
    // With the keyed state of the use's session key.
    virtual void seal(Use use, bytes_view iv, bytes_ref data, const bytes_view* aad, int32_t aadCount,
                      bytes_ref tag) = 0;
    virtual bool open(Use use, bytes_view iv, bytes_ref data, const bytes_view* aad, int32_t aadCount,
                      bytes_view tag) = 0;

    // Two zero bytes, the SSRC and the 48-bit index, XORed with the session salt (RFC 7714 8.1).
    void makeIv(unsigned char (&iv)[12], Use use, uint32_t ssrc, int64_t index) const noexcept
    {
        std::memset(iv, 0, 2);
        store_be<uint32_t>(iv + 2, ssrc);
        // For one key and SSRC the IV differs only through the index. GCM must never see an IV
        // twice under one key, so no index may be used again for sending.
        qor::byte_order::store_be(iv + 6, uint64_t(index) & 0xFFFFFFFFFFFFull, 6);
        const qor::secure_buffer& salt = mSessions[use].salt;
        for (int32_t k = 0; k < 12 && k < salt.size(); ++k)
            iv[k] ^= salt[k];
    }
};

class NetworkSrtp::Transform_Aead_AesGcm final : public Transform_Aead
{
public:
    Transform_Aead_AesGcm(SrtpKeySet&& srtpKeys, qor::auto_ptr<SrtpKeySet> srtcpKeys, bool errata)
        : Transform_Aead(std::move(srtpKeys), std::move(srtcpKeys), errata)
    {
        for (int32_t use = 0; use < 4; ++use)
            sessionChanged(Use(use));
    }

private:
    // Each use keeps the GCM state of its session key, rebuilt whenever that key changes.
    void sessionChanged(Use use) override { mStates[use].set_key(mSessions[use].key); }

    void seal(Use use, bytes_view iv, bytes_ref data, const bytes_view* aad, int32_t aadCount, bytes_ref tag) override
    {
        mStates[use].encrypt(iv, data, tag, aad, aadCount);
    }

    bool open(Use use, bytes_view iv, bytes_ref data, const bytes_view* aad, int32_t aadCount, bytes_view tag) override
    {
        return mStates[use].decrypt(iv, data, tag, aad, aadCount);
    }

    qor::block_cipher_mode_of_operation::aead::gcm_optimized1<qor::aes_optimized2> mStates[4];
};

// With base 100, index 99 counts as replayed whether or not it ever came, 100 to 227 go by their
// flags, and 228 and above are new.
bool NetworkSrtp::ReplayWindow::isReplayed(int64_t index) const noexcept
{
    return index < base || (index - base <= 127 && flags[index - base] != 0);
}

// Expects an index that isReplayed has let through and that has been authenticated; a forged high
// one would push the window past genuine packets.
void NetworkSrtp::ReplayWindow::mark(int64_t index) noexcept
{
    const auto advance = [this](int64_t by) {
        if (by >= 128) {
            std::memset(flags, 0, sizeof flags);
        } else {
            std::memmove(flags, flags + by, size_t(128 - by));
            std::memset(flags + 128 - by, 0, size_t(by));
        }
        base += by;
    };
    // The run of received indexes at the base is dropped first, as they are refused below the base
    // just as well. With base 100 and 100 to 102 marked, index 300 moves the base to 103 and then
    // by 70 to 173, where 300 takes the last flag. With 100 to 227 all marked, index 228 moves the
    // base straight to 228.
    if (index - base > 127) {
        int64_t run = 0;
        while (run < 128 && flags[run] != 0)
            ++run;
        advance(run);
        if (index - base > 127)
            advance(index - base - 127);
    }
    if (index >= base)
        flags[index - base] = 1;
}

namespace
{
// The roll-over counter guess of RFC 3711 appendix A for a sequence number.
template <typename State>
IndexInfo estimateIndex(State& state, uint16_t sequenceNumber) noexcept
{
    // The first packet becomes its own reference, so its guess is the stored counter unchanged.
    if (!state.initialised) {
        state.highestSequence = sequenceNumber;
        state.initialised = true;
    }
    const int64_t seq = sequenceNumber;
    const int64_t sl = state.highestSequence;
    IndexInfo info;
    info.roc = state.roc;
    // With highest 5 and ROC 1, sequence number 65533 is a late packet from before the wrap: ROC
    // 0, index 65533. With highest 65530 and ROC 0, sequence number 3 comes after the wrap: ROC 1,
    // index 65539.
    if (sl < 32768) {
        if (seq - sl > 32768) {
            info.kind = 0;
            info.roc = state.roc - 1;
        }
    } else if (seq < sl - 32768) {
        info.kind = 2;
        info.roc = (state.roc + 1) & 0xFFFFFFFF;
    }
    // Negative for a packet guessed to lie before the wrap while the counter is still 0: sequence
    // number 65535 then gives -1.
    info.index = info.roc * 65536 + seq;
    return info;
}

template <typename State>
void acceptIndex(State& state, const IndexInfo& info, uint16_t sequenceNumber) noexcept
{
    // A late packet must not lower the highest sequence number, hence the maximum. Kind 0 belongs
    // to the previous round and changes nothing.
    if (info.kind == 1) {
        state.highestSequence = std::max<int64_t>(state.highestSequence, sequenceNumber);
    } else if (info.kind == 2) {
        state.highestSequence = sequenceNumber;
        state.roc = info.roc;
    }
}
} // namespace

NetworkSrtp::NetworkSrtp(qor::auto_ptr<Transform> transform) noexcept : mTransform(std::move(transform)) {}

NetworkSrtp::~NetworkSrtp() = default;

qor::auto_ptr<NetworkSrtp> NetworkSrtp::create(SrtpKeySet&& keys, bool ignoreRfc7714Errata4938)
{
    return create(std::move(keys), nullptr, ignoreRfc7714Errata4938);
}

qor::auto_ptr<NetworkSrtp> NetworkSrtp::create(SrtpKeySet&& srtpKeys, qor::auto_ptr<SrtpKeySet> srtcpKeys,
                                               bool ignoreRfc7714Errata4938)
{
    // The key set is taken over before the checks, so the caller must count it as given up even
    // when null is returned.
    SrtpKeySet keys(std::move(srtpKeys));
    // A separate SRTCP key set must have the same suite, because the transform works with one
    // policy and one cipher for both protocols.
    if (!srtpKeySetFitsSuite(keys) ||
        (srtcpKeys && (srtcpKeys->suite != keys.suite || !srtpKeySetFitsSuite(*srtcpKeys))))
        return nullptr;
    qor::auto_ptr<Transform> transform;
    if (keys.suite == qor::srtp::crypto_suite::aead_aes_128_gcm ||
        keys.suite == qor::srtp::crypto_suite::aead_aes_256_gcm)
        transform.reset(new Transform_Aead_AesGcm(std::move(keys), std::move(srtcpKeys), ignoreRfc7714Errata4938));
    else
        transform.reset(new Transform_AesCm_HmacSha1(std::move(keys), std::move(srtcpKeys), ignoreRfc7714Errata4938));
    return qor::auto_ptr<NetworkSrtp>(new NetworkSrtp(std::move(transform)));
}

// Finds the state of an SSRC or inserts a fresh one, keeping the array sorted by SSRC as the
// binary searches need it. The reference holds only until the next insertion into the same array.
template <typename State>
State& NetworkSrtp::stateOf(qor::array<State>& states, uint32_t ssrc)
{
    State* const at = std::lower_bound(states.begin(), states.end(), ssrc,
                                       [](const State& state, uint32_t key) { return state.ssrc < key; });
    if (at != states.end() && at->ssrc == ssrc)
        return *at;
    // Taken as an index because the insertion may move the storage and leave the pointer dangling.
    const int32_t index = int32_t(at - states.begin());
    State fresh;
    fresh.ssrc = ssrc;
    states.insert(index, std::move(fresh));
    return states[index];
}

template <typename State>
const State* NetworkSrtp::findState(const qor::array<State>& states, uint32_t ssrc) noexcept
{
    const State* const at = std::lower_bound(states.begin(), states.end(), ssrc,
                                             [](const State& state, uint32_t key) { return state.ssrc < key; });
    return at != states.end() && at->ssrc == ssrc ? at : nullptr;
}

template <typename State>
State* NetworkSrtp::findState(qor::array<State>& states, uint32_t ssrc) noexcept
{
    return const_cast<State*>(findState(static_cast<const qor::array<State>&>(states), ssrc));
}

// Bounds the receive states: when the array is full, the one whose last accepted packet lies
// furthest back makes room. The place for the new state is searched after that, since erasing
// shifts the positions.
template <typename State>
void NetworkSrtp::keepReceiveState(qor::array<State>& states, State&& state)
{
    if (states.size() >= maxReceiveStates) {
        int32_t oldest = 0;
        for (int32_t i = 1; i < states.size(); ++i)
            if (states[i].lastAccepted < states[oldest].lastAccepted)
                oldest = i;
        states.erase(oldest);
    }
    const State* const at = std::lower_bound(states.begin(), states.end(), state.ssrc,
                                             [](const State& kept, uint32_t key) { return kept.ssrc < key; });
    states.insert(int32_t(at - states.begin()), std::move(state));
}

// Does not refuse a used-up key; the caller asks isKeyLifetimeExhausted first. Each sequence
// number may be protected once per SSRC, and they have to come nearly in order for the wrap to be
// noticed.
void NetworkSrtp::protectRtp(qor::array<unsigned char>& packet, uint16_t sequenceNumber, uint32_t ssrc,
                             int32_t payloadLength)
{
    RtpState& state = stateOf(mRtpSend, ssrc);
    const IndexInfo info = estimateIndex(state, sequenceNumber);
    mTransform->protectRtp(packet, info, ssrc, payloadLength);
    acceptIndex(state, info, sequenceNumber);
    ++state.packetsProtected;
}

NetworkSrtp::Result NetworkSrtp::unprotectRtp(qor::array<unsigned char>& payload, uint16_t sequenceNumber,
                                              uint32_t ssrc, qor::array_const_ref<unsigned char> packet)
{
    // An unknown SSRC is judged on a zero state, kept only once its packet authenticates: forged packets from
    // any source leave nothing behind.
    RtpState* const known = findState(mRtpReceive, ssrc);
    RtpState fresh;
    fresh.ssrc = ssrc;
    RtpState& state = known ? *known : fresh;
    const IndexInfo info = estimateIndex(state, sequenceNumber);
    // A known duplicate is turned away before any cryptography is spent on it. The window is only
    // read here, because the index is still a guess.
    if (state.window.isReplayed(info.index))
        return Replayed;
    const Result result = mTransform->unprotectRtp(payload, info, ssrc, packet);
    if (result != Accepted)
        return result;
    acceptIndex(state, info, sequenceNumber);
    state.window.mark(info.index);
    // The count is shared by RTP and RTCP and only orders the states by age within each array.
    state.lastAccepted = ++mAccepted;
    // Must stay last: for a new SSRC the state is a reference to the local one, which is moved
    // from here.
    if (!known)
        keepReceiveState(mRtpReceive, std::move(fresh));
    return result;
}

void NetworkSrtp::protectRtcp(qor::array<unsigned char>& packet, uint32_t ssrc)
{
    RtcpState& state = stateOf(mRtcpSend, ssrc);
    mTransform->protectRtcp(packet, state.nextIndex, ssrc);
    // After index 0x7FFFFFFF comes 0, so the index never reaches the bit of the E flag.
    state.nextIndex = (state.nextIndex + 1) % rtcpIndexModulus;
    ++state.packetsProtected;
}

NetworkSrtp::Result NetworkSrtp::unprotectRtcp(qor::array<unsigned char>& packet, uint32_t ssrc)
{
    RtcpState* const known = findState(mRtcpReceive, ssrc);
    RtcpState fresh;
    fresh.ssrc = ssrc;
    RtcpState& state = known ? *known : fresh;
    int64_t index = 0;
    // SRTCP carries its index in the packet, so nothing is guessed. The transform gets the window
    // because the index can be judged only after authentication.
    const Result result = mTransform->unprotectRtcp(index, packet, ssrc, state.window);
    if (result != Accepted)
        return result;
    state.window.mark(index);
    state.lastAccepted = ++mAccepted;
    if (!known)
        keepReceiveState(mRtcpReceive, std::move(fresh));
    return result;
}

// Counts only packets sent from this SSRC, and either protocol at its limit is enough. With an
// SRTP lifetime of 1000, the 1000th packet still goes out and the answer is true from then on.
bool NetworkSrtp::isKeyLifetimeExhausted(uint32_t ssrc) const noexcept
{
    const RtpState* rtp = findState(mRtpSend, ssrc);
    const RtcpState* rtcp = findState(mRtcpSend, ssrc);
    return (rtp && rtp->packetsProtected >= mTransform->srtpKeys().policy.srtp_lifetime) ||
           (rtcp && rtcp->packetsProtected >= mTransform->srtcpKeys().policy.srtcp_lifetime);
}

void NetworkSrtp::setSessionKeys(qor::array_const_ref<unsigned char> key, qor::array_const_ref<unsigned char> salt,
                                 qor::array_const_ref<unsigned char> authentication)
{
    mTransform->setSessionKeys(key, salt, authentication);
}

// Sets the lifetime count and the next index together; a count of 2^31 + 5 continues at index 5.
// Setting it back under the same keys would use indexes again.
void NetworkSrtp::setRtcpPacketsProtected(uint32_t ssrc, int64_t count)
{
    RtcpState& state = stateOf(mRtcpSend, ssrc);
    state.packetsProtected = count;
    state.nextIndex = count % rtcpIndexModulus;
}
} // namespace Rtp::Private

// ZRTP key derivation: retained secrets and their IDs, preshared keys, s0 and the KDF, the keys of the
// Confirm and SASrelay messages, the SRTP keys and the cache entry.
#include "rtp/Rtp_NetworkZrtp.h"

#include "core/qor_byte_order.h"
#include "core/qor_hex.h"
#include "core/qor_incident.h"
#include "core/qor_wipe.h"
#include "crypto/qor_aes_cfb.h"
#include "crypto/qor_constant_time.h"
#include "crypto/qor_random_fortuna.h"

#include <cstring>

namespace Rtp::Private
{
namespace
{
using bytes_view = qor::array_const_ref<unsigned char>;
using KA = NetworkZrtp::KeyAgreementType;

constexpr qor::array_const_ref<char> initiatorLabel("Initiator");
constexpr qor::array_const_ref<char> responderLabel("Responder");

bytes_view textBytes(qor::array_const_ref<char> text) noexcept
{
    // The view refers to the caller's characters without copying them, so it must not outlive the
    // text.
    return bytes_view(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

template <size_t N>
bytes_view of(const unsigned char (&field)[N]) noexcept
{
    return bytes_view(field, int32_t(N));
}

void updateUint32(NetworkZrtp::Hash& hash, uint32_t value, bool littleEndian = false)
{
    // The bytes are laid out explicitly, so the hash input does not depend on the host's byte
    // order. Little-endian output is requested only by the Zfone variant of the preshared key.
    unsigned char b[4];
    if (littleEndian)
        qor::byte_order::store_le<uint32_t>(b, value);
    else
        qor::byte_order::store_be<uint32_t>(b, value);
    hash.update(bytes_view(b, 4));
}

// The first 8 bytes of an HMAC.
template <size_t N>
void truncatedMac(unsigned char (&out)[N], NetworkZrtp::Hash& mac)
{
    // The full digest must be at least N bytes long. It passes through a secure_buffer, and only
    // the truncated part leaves this function.
    qor::secure_buffer digest;
    mac.finish(digest);
    std::memcpy(out, digest.data(), N);
}

bool equal8(const unsigned char (&a)[8], const unsigned char (&b)[8]) noexcept
{
    // The comparison takes the same time wherever the first difference lies, so timing does not
    // tell how much of an ID or key ID matched.
    return qor::constant_time::equal(of(a), of(b));
}

// The entry's identity and state, never its secrets.
void logEntry(qor::location where, qor::array_const_ref<char> tag, qor::array_const_ref<char> text,
              const unsigned char* zid, const Bridge::Zrtp::CacheEntry& entry)
{
    // The hex text is built only when a log entry is actually open. zid must point to 12 bytes.
    if (qor::incident::hidden::log log = qor::incident::log_debug(where, tag); log.entry) {
        qor::string zidText;
        qor::append_hex(zidText, bytes_view(zid, 12), false);
        log.message(text)
            .attribute("Zid", zidText)
            .attribute("Expires", entry.expiresUnixTimestamp)
            .attribute_formatted("Flags", "0x%{08X}", entry.flags);
    }
}

bool allZero(bytes_view bytes) noexcept
{
    // Every byte is ORed in with no early exit; an empty view counts as all zero.
    unsigned char any = 0;
    for (unsigned char b : bytes)
        any |= b;
    return any == 0;
}

qor::srtp::crypto_suite suiteOf(NetworkZrtp::CipherType cipher, NetworkZrtp::AuthTagType tag) noexcept
{
    using C = NetworkZrtp::CipherType;
    using A = NetworkZrtp::AuthTagType;
    using S = qor::srtp::crypto_suite;
    const bool hs80 = tag == A::HmacSha1_80;
    // Only the two HMAC-SHA1 tags have a suite here; another tag, or a cipher not listed below,
    // yields none.
    if (tag != A::HmacSha1_80 && tag != A::HmacSha1_32)
        return S::none;
    switch (cipher) {
    case C::Aes128:
        return hs80 ? S::aes_cm_128_hmac_sha1_80 : S::aes_cm_128_hmac_sha1_32;
    case C::Aes192:
        return hs80 ? S::aes_192_cm_hmac_sha1_80 : S::aes_192_cm_hmac_sha1_32;
    case C::Aes256:
        return hs80 ? S::aes_256_cm_hmac_sha1_80 : S::aes_256_cm_hmac_sha1_32;
    default:
        return S::none;
    }
}

// AES-CFB-128 over a message's encrypted part, in place.
void cfbTransform(qor::array_ref<unsigned char> data, bytes_view key, bytes_view iv, bool encrypting)
{
    // CFB adds no padding, so the length is unchanged and the 40-byte part of a Confirm message
    // can be transformed where it lies. The IV has to be the one carried in the same message.
    qor::block_cipher_mode_of_operation::cfb<qor::aes_optimized2> cfb;
    cfb.set_key(key);
    cfb.set_iv(iv);
    encrypting ? cfb.encrypt(data) : cfb.decrypt(data);
}
} // namespace

void NetworkZrtp::kdf(Hash& keyedHmac, qor::array_const_ref<char> label, bytes_view context, int32_t lengthInBits,
                      qor::secure_buffer& out)
{
    // The MAC input is a counter fixed at 1, the label, a zero byte, the context and the output
    // length in bits. As the counter never advances, one digest is all the material there is, and
    // lengthInBits must not exceed the digest size. deriveKeys calls this repeatedly with one
    // keyed object, so finish has to leave it ready for another message under the same key.
    updateUint32(keyedHmac, 1);
    keyedHmac.update(textBytes(label));
    const unsigned char zero = 0;
    keyedHmac.update(bytes_view(&zero, 1));
    keyedHmac.update(context);
    updateUint32(keyedHmac, uint32_t(lengthInBits));
    keyedHmac.finish(out);
    // The output is the leading part of the digest: 112 bits for an SRTP salt keep 14 bytes, while
    // 256 bits keep all of a 32-byte digest.
    if (lengthInBits / 8 < out.size())
        out.resize(lengthInBits / 8);
}

void NetworkZrtp::loadRetainedSecrets()
{
    Bridge::Zrtp::CacheEntry loaded;
    Keys& k = mKeys;
    // Without a cache, or when the lookup fails, the exchange goes on with an empty entry and
    // random secrets; neither is an error.
    if (mOptions.cache && mOptions.cache->lookup(loaded, k.peer.hello.zid)) {
        logEntry(QOR_LOCATION, mOptions.name,
                 "Rtp::Private::NetworkZrtp::loadRetainedSecrets\nLoaded Cache Entry:", k.peer.hello.zid, loaded);
        if (loaded.expiresUnixTimestamp < now()) {
            if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mOptions.name); log.entry)
                log.message("Rtp::Private::NetworkZrtp::loadRetainedSecrets\nCache entry has expired; invalidating "
                            "Rs1 and Rs2.");
            // Expiry only withdraws rs1 and rs2. The auxiliary and PBX secrets keep their flags
            // and stay usable.
            loaded.flags &= ~(Rs1Valid | Rs2Valid);
        }
        k.cacheEntry = loaded;
    } else {
        // A peer the cache does not know starts a new entry, nothing kept of an earlier peer's.
        k.cacheEntry = Bridge::Zrtp::CacheEntry(clampedUnixSeconds(now()));
    }
    const uint32_t flags = k.cacheEntry.flags;
    // A secret we do not hold is replaced by random bytes, so an ID can still be computed for it.
    // That ID looks like any other to the peer but will not match, except by chance, so later code
    // needs no special case for a missing secret.
    const auto take = [](unsigned char(&secret)[32], const unsigned char(&cached)[32], bool valid) {
        if (valid)
            std::memcpy(secret, cached, 32);
        else
            qor::random::fortuna::fill(qor::array_ref<unsigned char>(secret, 32));
    };
    take(k.rs1, k.cacheEntry.rs1, (flags & Rs1Valid) != 0);
    take(k.rs2, k.cacheEntry.rs2, (flags & Rs2Valid) != 0);
    take(k.auxSecret, k.cacheEntry.aux, (flags & AuxPresent) != 0);
    // Both PBX flags are required. A key stored by finishKeyExchange with PbxPresent alone is
    // therefore not used, and random bytes take its place.
    take(k.pbxSecret, k.cacheEntry.pbx, (flags & (PbxPresent | PbxTrusted)) == (PbxPresent | PbxTrusted));
}

void NetworkZrtp::computeSecretIds(unsigned char (&rs1Id)[8], unsigned char (&rs2Id)[8],
                                   unsigned char (&auxSecretId)[8], unsigned char (&pbxSecretId)[8],
                                   qor::array_const_ref<char> role, bytes_view h3) const
{
    // Each ID is an HMAC keyed with the secret itself. Three of them cover the role label, so the
    // two sides send different IDs for the same secret; the auxiliary one covers h3 instead. If no
    // HMAC can be created, the output keeps its earlier contents.
    const auto idOf = [&](unsigned char(&out)[8], const unsigned char(&secret)[32], bytes_view data) {
        const qor::auto_ptr<Hash> mac = createHmac(mKeys.hash, of(secret));
        if (!mac)
            return;
        mac->update(data);
        truncatedMac(out, *mac);
    };
    idOf(rs1Id, mKeys.rs1, textBytes(role));
    idOf(rs2Id, mKeys.rs2, textBytes(role));
    idOf(auxSecretId, mKeys.auxSecret, h3);
    idOf(pbxSecretId, mKeys.pbxSecret, textBytes(role));
}

void NetworkZrtp::computePresharedKey(qor::secure_buffer& out, Hash& hash, bool withAux, bool withPbx) const
{
    hashPresharedSecrets(out, hash, withAux, withPbx, false);
}

void NetworkZrtp::computePresharedKeyZfone(qor::secure_buffer& out, Hash& hash, bool withAux, bool withPbx) const
{
    hashPresharedSecrets(out, hash, withAux, withPbx, true);
}

void NetworkZrtp::hashPresharedSecrets(qor::secure_buffer& out, Hash& hash, bool withAux, bool withPbx,
                                       bool littleEndian) const
{
    // Every secret is preceded by its length, and an absent one still contributes a zero length.
    // That keeps the combinations apart: with only aux the input is 32, rs1, 32, aux, 0, and with
    // only PBX it is 32, rs1, 0, 32, pbx, both 76 bytes long.
    updateUint32(hash, 32, littleEndian);
    hash.update(of(mKeys.rs1));
    updateUint32(hash, withAux ? 32 : 0, littleEndian);
    if (withAux)
        hash.update(of(mKeys.auxSecret));
    updateUint32(hash, withPbx ? 32 : 0, littleEndian);
    if (withPbx)
        hash.update(of(mKeys.pbxSecret));
    hash.finish(out);
}

void NetworkZrtp::computePresharedKeyId(unsigned char (&out)[8], bytes_view key) const
{
    // Here the preshared key is the HMAC key and the text is the message; the Zfone variant below
    // swaps the two.
    const qor::auto_ptr<Hash> mac = createHmac(mKeys.hash, key);
    if (!mac)
        return;
    mac->update(textBytes("Prsh"));
    truncatedMac(out, *mac);
}

void NetworkZrtp::computePresharedKeyIdZfone(unsigned char (&out)[8], bytes_view key) const
{
    // The fixed text is the HMAC key and the preshared key the message, the reverse of
    // computePresharedKeyId. findPresharedKey has to pair each ID form with the matching key form.
    const qor::auto_ptr<Hash> mac = createHmac(mKeys.hash, textBytes("Prsh"));
    if (!mac)
        return;
    mac->update(key);
    truncatedMac(out, *mac);
}

bool NetworkZrtp::findPresharedKey(qor::secure_buffer& out, bytes_view keyId) const
{
    const qor::auto_ptr<Hash> hash = createHash(mKeys.hash);
    if (!hash || keyId.size() != 8)
        return false;
    unsigned char expected[8];
    std::memcpy(expected, keyId.data(), 8);
    const uint32_t flags = mKeys.cacheEntry.flags;
    const bool aux = (flags & AuxPresent) != 0;
    const bool pbx = (flags & (PbxPresent | PbxTrusted)) == (PbxPresent | PbxTrusted);
    // Each row holds whether to try it, then withAux and withPbx. With only AuxPresent set, the
    // first two rows run in each of the two forms, making four candidates. The first row needs no
    // Rs1Valid check, because rs1 holds random bytes when nothing valid was cached.
    const bool tries[4][3] = {{true, false, false}, {aux, true, false}, {pbx, false, true}, {aux && pbx, true, true}};
    for (const bool zfone : {false, true})
        for (const auto& t : tries) {
            if (!t[0])
                continue;
            qor::secure_buffer key;
            unsigned char id[8] = {};
            if (zfone) {
                // The one hash object serves all candidates, which relies on finish in
                // hashPresharedSecrets returning it to its initial state.
                computePresharedKeyZfone(key, *hash, t[1], t[2]);
                computePresharedKeyIdZfone(id, key);
            } else {
                computePresharedKey(key, *hash, t[1], t[2]);
                computePresharedKeyId(id, key);
            }
            if (equal8(id, expected)) {
                // out is touched only on a match; a caller that gets false keeps what it had.
                out.swap(key);
                return true;
            }
        }
    return false;
}

void NetworkZrtp::calculateKeysAndUpdateCacheEntry(uint32_t& errorCode, bool initiator)
{
    Keys& k = mKeys;
    const qor::auto_ptr<Hash> hash = createHash(k.hash);
    if (!hash) {
        errorCode = 0x20;
        return;
    }
    const bool dh = k.keyAgreement != KA::PreShared && k.keyAgreement != KA::MultiStream;
    // Both sides must hash the same bytes in the same order, beginning with the responder's Hello.
    // That is the peer's message when we are the initiator and our own otherwise.
    hash->update(initiator ? k.peerHelloMessage : k.ownHelloMessage);
    hash->update(k.commitMessage);
    // Preshared and multistream exchanges have no DHPart messages, so their total hash ends with
    // the Commit.
    if (dh) {
        hash->update(k.dhPart1Message);
        hash->update(k.dhPart2Message);
    }
    qor::secure_buffer totalHash;
    hash->finish(totalHash);
    // A total hash that was already recorded means the same messages have been seen before. The
    // exchange stops here, before any key is derived or the cache entry is changed.
    if (mOptions.totalHashes && !mOptions.totalHashes->addIfNew(totalHash)) {
        errorCode = 0x80;
        return;
    }

    const unsigned char* zidI = initiator ? k.ownHello.zid : k.peer.hello.zid;
    const unsigned char* zidR = initiator ? k.peer.hello.zid : k.ownHello.zid;
    qor::array<unsigned char> context;
    // The order is fixed by role, initiator first, so both ends build an identical context. With a
    // 32-byte total hash it is 56 bytes long.
    context.append(bytes_view(zidI, 12));
    context.append(bytes_view(zidR, 12));
    context.append(totalHash.view());
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mOptions.name); log.entry) {
        qor::string total, kdfContext;
        qor::append_hex(total, totalHash.view(), false);
        qor::append_hex(kdfContext, context, false);
        log.message("Rtp::Private::NetworkZrtp::calculateKeysAndUpdateCacheEntry")
            .attribute("Total Hash", total)
            .attribute("KDF Context", kdfContext);
    }
    const int32_t hashBits = hashLengthInBits(k.hash);

    qor::secure_buffer s0;
    if (k.keyAgreement == KA::MultiStream) {
        // A multistream exchange derives its keys from the session key of an earlier one. The
        // stream's own copy has priority, and the shared session is consulted only when that is
        // empty.
        if (k.zrtpSess.empty() && mOptions.sessionShared)
            k.zrtpSess = mOptions.sessionShared->zrtpSess;
        const qor::auto_ptr<Hash> mac = createHmac(k.hash, k.zrtpSess);
        kdf(*mac, "ZRTP MSK", context, hashBits, s0);
    } else if (k.keyAgreement == KA::PreShared) {
        const qor::auto_ptr<Hash> mac = createHmac(k.hash, k.presharedKey);
        kdf(*mac, "ZRTP PSK", context, hashBits, s0);
        // The preshared key is dropped as soon as s0 has been derived from it.
        k.presharedKey.clear();
    } else if (!dhSharedSecret(*hash, initiator, totalHash, s0)) {
        errorCode = 0x61;
        return;
    }
    deriveKeys(s0, context, initiator);
    errorCode = 0;
}

void NetworkZrtp::matchRetainedSecrets(bool initiator, const unsigned char*& s1, const unsigned char*& s2,
                                       const unsigned char*& s3)
{
    Keys& k = mKeys;
    DhPartRecord expected;
    // These are the IDs the peer would send if it held our secrets, hence the peer's role label
    // and the peer's h3 rather than our own.
    computeSecretIds(expected.rs1Id, expected.rs2Id, expected.auxSecretId, expected.pbxSecretId,
                     initiator ? responderLabel : initiatorLabel, of(k.peer.hello.h3));
    const DhPartRecord& presented = k.peer.dhPart;
    // Both branches follow the initiator's order of preference, so that the two sides settle on
    // the same secret. If the initiator holds A, B and the responder B, A as rs1, rs2, both IDs
    // match somewhere. The initiator tries its own rs1 first and takes A; the responder goes
    // through the presented IDs first and also finds A, as its rs2. Testing its own rs1 first
    // would have given it B and a different s0.
    if (initiator) {
        if (equal8(expected.rs1Id, presented.rs1Id) || equal8(expected.rs1Id, presented.rs2Id))
            s1 = k.rs1;
        else if (equal8(expected.rs2Id, presented.rs1Id) || equal8(expected.rs2Id, presented.rs2Id))
            s1 = k.rs2;
    } else {
        if (equal8(presented.rs1Id, expected.rs1Id))
            s1 = k.rs1;
        else if (equal8(presented.rs1Id, expected.rs2Id))
            s1 = k.rs2;
        else if (equal8(presented.rs2Id, expected.rs1Id))
            s1 = k.rs1;
        else if (equal8(presented.rs2Id, expected.rs2Id))
            s1 = k.rs2;
    }
    s2 = equal8(presented.auxSecretId, expected.auxSecretId) ? k.auxSecret : nullptr;
    s3 = equal8(presented.pbxSecretId, expected.pbxSecretId) ? k.pbxSecret : nullptr;
    uint32_t& flags = k.cacheEntry.flags;
    // In secretMatch, 0 means matched and 1 means not matched; an element is left alone when the
    // cache had no such secret. The rs2 element is set only after rs1 has failed. Index 2 belongs
    // to the PBX secret and index 3 to the auxiliary one.
    if ((flags & Rs1Valid) != 0)
        k.secretMatch[0] = s1 == k.rs1 ? 0 : 1;
    if ((flags & Rs2Valid) != 0 && k.secretMatch[0] == 1)
        k.secretMatch[1] = s1 == k.rs2 ? 0 : 1;
    if ((flags & AuxPresent) != 0)
        k.secretMatch[3] = s2 ? 0 : 1;
    if ((flags & PbxPresent) != 0)
        k.secretMatch[2] = s3 ? 0 : 1;
    // A match through rs2 is not a mismatch. This is set only when a valid rs1 was cached and
    // neither secret was found at the peer; finishKeyExchange passes it on to the cache.
    k.cacheMismatch = (flags & Rs1Valid) != 0 && !s1;
    // Trust in the PBX key survives only a recorded match; with any other value the flag is
    // cleared in the entry that will be saved.
    if (k.secretMatch[2] != 0)
        flags &= ~PbxTrusted;
}

bool NetworkZrtp::dhSharedSecret(Hash& hash, bool initiator, const qor::secure_buffer& totalHash,
                                 qor::secure_buffer& s0)
{
    Keys& k = mKeys;
    const unsigned char* zidI = initiator ? k.ownHello.zid : k.peer.hello.zid;
    const unsigned char* zidR = initiator ? k.peer.hello.zid : k.ownHello.zid;
    const unsigned char* s1 = nullptr;
    const unsigned char* s2 = nullptr;
    const unsigned char* s3 = nullptr;
    // This only selects pointers into mKeys, or null, and updates the match state. The secrets
    // themselves enter the hash further down.
    matchRetainedSecrets(initiator, s1, s2, s3);
    const DhPartRecord& presented = k.peer.dhPart;
    // 384 bytes hold a 3072-bit result, the size of the larger finite-field group.
    unsigned char result[384];
    const int32_t resultLength = dhResultLength(k.keyAgreement);
    // Failure here, for instance on a public value out of range, returns before the hash has
    // received anything.
    if (!calculateDhResult(qor::array_ref<unsigned char>(result, resultLength),
                           bytes_view(k.privateValue, int32_t(sizeof k.privateValue)),
                           bytes_view(presented.pv, presented.pvLength), k.keyAgreement, k.cipher))
        return false;
    updateUint32(hash, 1);
    hash.update(bytes_view(result, resultLength));
    // The raw Diffie-Hellman result is erased from the stack as soon as the hash has absorbed it.
    qor::hidden::wipe(result, sizeof result);
    hash.update(textBytes("ZRTP-HMAC-KDF"));
    hash.update(bytes_view(zidI, 12));
    hash.update(bytes_view(zidR, 12));
    hash.update(totalHash.view());
    // The order s1, s2, s3 is part of the derivation. A secret that did not match adds just a zero
    // length, so with no match at all this appends 12 zero bytes.
    for (const unsigned char* secret : {s1, s2, s3}) {
        updateUint32(hash, secret ? 32 : 0);
        if (secret)
            hash.update(bytes_view(secret, 32));
    }
    hash.finish(s0);
    return true;
}

void NetworkZrtp::deriveKeys(qor::secure_buffer& s0, qor::array_const_ref<unsigned char> context, bool initiator)
{
    Keys& k = mKeys;
    const bool dh = k.keyAgreement != KA::PreShared && k.keyAgreement != KA::MultiStream;
    const int32_t hashBits = hashLengthInBits(k.hash);
    const qor::auto_ptr<Hash> mac = createHmac(k.hash, s0);
    // A multistream exchange keeps the session key it was derived from and produces no
    // authentication string of its own.
    if (k.keyAgreement != KA::MultiStream) {
        kdf(*mac, "ZRTP Session Key", context, hashBits, k.zrtpSess);
        qor::secure_buffer sasHash;
        kdf(*mac, "SAS", context, 256, sasHash);
        // The authentication value is the first 32 bits of the derived hash; renderSas displays
        // only its upper bits.
        k.sasValue = qor::byte_order::load_be<uint32_t>(sasHash.data());
    }
    qor::secure_buffer macKeyI, macKeyR, zrtpKeyI, zrtpKeyR;
    kdf(*mac, "Initiator HMAC key", context, hashBits, macKeyI);
    kdf(*mac, "Responder HMAC key", context, hashBits, macKeyR);
    const int32_t cipherBits = cipherKeyLengthInBits(k.cipher);
    kdf(*mac, "Initiator ZRTP key", context, cipherBits, zrtpKeyI);
    kdf(*mac, "Responder ZRTP key", context, cipherBits, zrtpKeyR);
    // Both sides derive all four keys under the same labels, and the role decides which is ours.
    // Our own key must be the peer's peerMacKey or peerZrtpKey, or the Confirm messages would not
    // verify.
    k.ownMacKey.swap(initiator ? macKeyI : macKeyR);
    k.peerMacKey.swap(initiator ? macKeyR : macKeyI);
    k.ownZrtpKey.swap(initiator ? zrtpKeyI : zrtpKeyR);
    k.peerZrtpKey.swap(initiator ? zrtpKeyR : zrtpKeyI);

    if (dh) {
        Bridge::Zrtp::CacheEntry& entry = k.cacheEntry;
        // rs1 has to move to rs2 before it is overwritten below. The copy depends on Rs1Valid, so
        // an expired rs1 is not carried over as a valid rs2. Keeping the previous secret lets a
        // later exchange still match if one side failed to save the new one.
        if ((entry.flags & Rs1Valid) != 0) {
            std::memcpy(entry.rs2, entry.rs1, 32);
            entry.flags |= Rs2Valid;
        }
        qor::secure_buffer retained;
        kdf(*mac, "retained secret", context, 256, retained);
        std::memcpy(entry.rs1, retained.data(), 32);
        // This changes only the entry in memory; finishKeyExchange hands it to the cache.
        entry.flags |= Rs1Valid;
    }

    const qor::srtp::crypto_suite suite = suiteOf(k.cipher, k.authTag);
    SrtpKeySet keysI, keysR;
    for (SrtpKeySet* set : {&keysI, &keysR}) {
        set->suite = suite;
        // The suite may be none when suiteOf has no match, and the policy is then built from that
        // value.
        qor::srtp::make_policy(suite, set->policy);
    }
    kdf(*mac, "Initiator SRTP master key", context, cipherBits, keysI.masterKey);
    kdf(*mac, "Initiator SRTP master salt", context, 112, keysI.masterSalt);
    kdf(*mac, "Responder SRTP master key", context, cipherBits, keysR.masterKey);
    kdf(*mac, "Responder SRTP master salt", context, 112, keysR.masterSalt);
    // Each key set belongs to the side that sends with it, so the initiator sends with keysI and
    // the responder receives with it.
    k.sendKeys = initiator ? keysI : keysR;
    k.receiveKeys = initiator ? keysR : keysI;
    // The swap empties nothing: the caller's buffer ends up with the previous k.s0.
    k.s0.swap(s0);
}

void NetworkZrtp::finishKeyExchange(bool initiator)
{
    Keys& k = mKeys;
    // Multistream exchanges derive no new retained secret, so they leave the cache entry alone.
    if (k.keyAgreement == KA::MultiStream)
        return;
    Bridge::Zrtp::CacheEntry& entry = k.cacheEntry;
    const int64_t time = now();
    // The peer chooses the interval and may send 0xFFFFFFFF, so it is limited to what still fits
    // below 0x7FFFFFFF. At time 0x7FFFFF00 the room is 0xFF, and the entry expires at exactly
    // 0x7FFFFFFF. Past that limit the room is zero.
    const int64_t room = time < 0x7FFFFFFF ? 0x7FFFFFFF - time : 0;
    const int64_t interval = int64_t(k.peer.cacheExpirationInterval) < room ? k.peer.cacheExpirationInterval : room;
    entry.expiresUnixTimestamp = clampedUnixSeconds(time + interval);
    // The peer's verified flag follows its latest Confirm, so it can be cleared as well as set.
    entry.flags = (entry.flags & ~PeerSasVerified) | (k.peer.sasVerified ? PeerSasVerified : 0);
    // A new PBX key is derived when the peer asks for enrollment and no cached one is recorded as
    // matching. An established, matching key is not replaced.
    if (k.peer.enrollment && k.secretMatch[2] != 0) {
        const qor::auto_ptr<Hash> mac = createHmac(k.hash, k.zrtpSess);
        if (mac) {
            qor::array<unsigned char> zids;
            zids.append(bytes_view(initiator ? k.ownHello.zid : k.peer.hello.zid, 12));
            zids.append(bytes_view(initiator ? k.peer.hello.zid : k.ownHello.zid, 12));
            qor::secure_buffer pbx;
            kdf(*mac, "Trusted MiTM key", zids, 256, pbx);
            std::memcpy(entry.pbx, pbx.data(), 32);
            // The key is saved as present but not trusted, so loadRetainedSecrets ignores it until
            // PbxTrusted is set as well.
            entry.flags = (entry.flags | PbxPresent) & ~PbxTrusted;
        }
    }
    logEntry(QOR_LOCATION, mOptions.name, "Rtp::Private::NetworkZrtp::finishKeyExchange\nSaving cache entry.",
             k.peer.hello.zid, entry);
    if (mOptions.cache)
        mOptions.cache->store(entry, k.peer.hello.zid, k.cacheMismatch);
}

void NetworkZrtp::renderSas(qor::string& out) const
{
    if (mKeys.keyAgreement != KA::MultiStream)
        renderSas(out, mKeys.sasType, mKeys.sasValue);
}

void NetworkZrtp::appendDescription(qor::string& out) const
{
    // The suite name comes from the send keys, which deriveKeys fills in, so the text describes
    // the exchange only after that.
    out.append(qor::srtp::crypto_suite_name(mKeys.sendKeys.suite));
    out.append(", ZRTP ");
    out.append(keyAgreementShortName(mKeys.keyAgreement));
}

void NetworkZrtp::renderSas(qor::string& out, SasType type, uint32_t value)
{
    if (type == SasType::Base32) {
        static constexpr char alphabet[] = "ybndrfg8ejkmcpqxot1uwisza345h769";
        // Four characters take five bits each from the top 20 bits. For 0x80000000 the indices are
        // 16, 0, 0 and 0, which gives "oyyy".
        for (const int shift : {27, 22, 17, 12})
            out.push_back(alphabet[(value >> shift) & 31]);
    } else if (type == SasType::Base256) {
        // Only the top 16 bits are shown, one word per byte, with the flag selecting a different
        // word list for each position. 0x12345678 uses 0x12 and then 0x34. Other types append
        // nothing.
        out.append(pgpWord(false, (unsigned char)(value >> 24)));
        out.push_back(' ');
        out.append(pgpWord(true, (unsigned char)(value >> 16)));
    }
}

void NetworkZrtp::writeConfirmPacket(qor::array<unsigned char>& bytes, uint16_t sequence, uint32_t ssrc, bool confirm1)
{
    const Keys& k = mKeys;
    qor::array<unsigned char> message;
    message.append_uint16_be(0x505A);
    // The length counts 32-bit words: 19 words are 76 bytes, made up of a 20-byte head with the
    // MAC, a 16-byte IV and 40 encrypted bytes.
    message.append_uint16_be(19);
    const qor::array_const_ref<char> block = messageTypeBlock(confirm1 ? MessageType::Confirm1 : MessageType::Confirm2);
    message.append(textBytes(block));
    // This leaves bytes 12 to 19 for the MAC, which can be filled in only after the encrypted part
    // exists.
    message.resize(20);
    unsigned char iv[16];
    // The IV is drawn anew for each packet, because CFB under one key must not repeat it.
    qor::random::fortuna::fill(qor::array_ref<unsigned char>(iv, 16));
    message.append(of(iv));
    unsigned char plain[40];
    std::memcpy(plain, k.h0, 32);
    // Bit 0x04 tells the peer that the user has verified the authentication string;
    // parseConfirmMessage reads the same bit as sasVerified.
    qor::byte_order::store_be<uint32_t>(plain + 32, (k.cacheEntry.flags & SasVerified) != 0 ? 0x04 : 0);
    qor::byte_order::store_be<uint32_t>(plain + 36, 0xFFFFFFFF);
    cfbTransform(qor::array_ref<unsigned char>(plain, 40), k.ownZrtpKey, of(iv), true);
    message.append(of(plain));
    qor::hidden::wipe(plain, sizeof plain);
    const qor::auto_ptr<Hash> mac = createHmac(k.hash, k.ownMacKey);
    if (mac) {
        // The MAC covers the ciphertext, so the receiver can check it before decrypting. The IV
        // lies outside the covered range.
        mac->update(bytes_view(message.data() + 36, 40));
        qor::secure_buffer digest;
        mac->finish(digest);
        std::memcpy(message.data() + 12, digest.data(), 8);
    }
    wrapMessage(bytes, sequence, ssrc, message);
}

uint32_t NetworkZrtp::parseConfirmMessage(bytes_view message)
{
    Keys& k = mKeys;
    // 76 bytes guarantee that the fixed offsets below exist, up to the end of the encrypted 40
    // bytes at 36.
    if (message.size() < 76 || message.size() % 4 != 0)
        return 0x10;
    const qor::auto_ptr<Hash> mac = createHmac(k.hash, k.peerMacKey);
    if (!mac || k.peerZrtpKey.empty())
        return 0x70;
    // The MAC runs to the end of the message, so anything beyond the 40 bytes read below is
    // authenticated too.
    mac->update(bytes_view(message.data() + 36, message.size() - 36));
    qor::secure_buffer digest;
    mac->finish(digest);
    // Nothing is decrypted and no peer field changes until the MAC matches.
    if (!qor::constant_time::equal(bytes_view(digest.data(), 8), bytes_view(message.data() + 12, 8)))
        return 0x70;
    unsigned char plain[40];
    std::memcpy(plain, message.data() + 36, 40);
    cfbTransform(qor::array_ref<unsigned char>(plain, 40), k.peerZrtpKey, bytes_view(message.data() + 20, 16), false);
    std::memcpy(k.peer.h0, plain, 32);
    const uint32_t flags = qor::byte_order::load_be<uint32_t>(plain + 32);
    // The low four bits of the flag word are used, and the word at offset 36 is the interval that
    // finishKeyExchange limits.
    k.peer.enrollment = (flags & 8) != 0;
    k.peer.sasVerified = (flags & 4) != 0;
    k.peer.allowClear = (flags & 2) != 0;
    k.peer.disclosure = (flags & 1) != 0;
    k.peer.cacheExpirationInterval = qor::byte_order::load_be<uint32_t>(plain + 36);
    qor::hidden::wipe(plain, sizeof plain);
    return 0;
}

uint32_t NetworkZrtp::parseSasRelayMessage(bytes_view message)
{
    Keys& k = mKeys;
    const int32_t n = message.size();
    // 48 bytes leave at least 12 encrypted ones: a flag word, the scheme and four bytes of hash,
    // just enough for the 32-bit load at the end.
    if (n < 48 || n % 4 != 0)
        return 0x10;
    const qor::auto_ptr<Hash> mac = createHmac(k.hash, k.peerMacKey);
    if (!mac || k.peerZrtpKey.empty())
        return 0x10;
    mac->update(bytes_view(message.data() + 36, n - 36));
    qor::secure_buffer digest;
    mac->finish(digest);
    if (!qor::constant_time::equal(bytes_view(digest.data(), 8), bytes_view(message.data() + 12, 8)))
        return 0x10;
    qor::secure_buffer plain(bytes_view(message.data() + 36, n - 36));
    cfbTransform(plain, k.peerZrtpKey, bytes_view(message.data() + 20, 16), false);
    SasType scheme{};
    // An unknown scheme is refused before any state changes, although the message itself was
    // authentic.
    if (!parseSasType(bytes_view(plain.data() + 4, 4), scheme))
        return 0x10;
    k.sasType = scheme;
    // This is the last byte of the big-endian flag word, so the masks agree with those for the
    // Confirm message. The enrollment bit is not read here.
    const unsigned char low = plain[3];
    k.peer.sasVerified = (low & 4) != 0;
    k.peer.allowClear = (low & 2) != 0;
    k.peer.disclosure = (low & 1) != 0;
    // The relayed hash is what follows the first 8 bytes, capped at 32. A 48-byte message gives 4
    // bytes, and an 80-byte one gives 32 of its 36.
    const int32_t hashLength = plain.size() - 8 < 32 ? plain.size() - 8 : 32;
    const bytes_view relayed(plain.data() + 8, hashLength);
    const uint32_t trusted = PbxPresent | PbxTrusted;
    // Only a PBX whose key is both present and trusted may replace our authentication value, and
    // an all-zero hash means there is none to take over. In the other cases the value from
    // deriveKeys stays, and the message still counts as accepted.
    if ((k.cacheEntry.flags & trusted) == trusted && !allZero(relayed))
        k.sasValue = qor::byte_order::load_be<uint32_t>(relayed.data());
    return 0;
}
} // namespace Rtp::Private

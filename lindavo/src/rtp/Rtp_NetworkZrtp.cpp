/*
 * Sets up a stream's ZRTP engine before any packet flows, and holds the small helpers around it.
 * The constructor draws a random secret, hashes it into a chain, turns the settings into the Hello
 * this side will offer, and resets the exchange. That Hello and chain then feed both the message
 * on the wire and the hash attribute for signalling, so the two agree while neither changes.
 * Destructors wipe the secrets, and a locked list of total hashes lets streams on different
 * threads detect a repeated exchange.
 */
#include "rtp/Rtp_NetworkZrtp.h"

#include "core/qor_hex.h"
#include "core/qor_string.h"
#include "core/qor_time_platform.h"
#include "core/qor_wipe.h"
#include "crypto/qor_hash_sha2.h"
#include "crypto/qor_random_fortuna.h"
#include "protocols/qor_srtp_crypto_suite.h"

#include <cstring>

namespace Rtp::Zrtp
{
namespace
{
struct CodeText
{
    int32_t code;
    const char* text;
};

// Both the text lookup and knownErrorCode scan this table, so a new entry changes what counts as
// known as well as what is printed. Code 0 is listed and therefore counts as known.
constexpr CodeText errorTexts[] = {
    {0x00, "None"},
    {0x10, "Malformed Packet"},
    {0x20, "Critical Software Error"},
    {0x30, "Unsupported ZRTP Version"},
    {0x40, "Hello Components Mismatch"},
    {0x51, "Hash Type Not Supported"},
    {0x52, "Cipher Type Not Supported"},
    {0x53, "Public Key Exchange Not Supported"},
    {0x54, "SRTP Authentication Not Supported"},
    {0x55, "SAS Rendering Scheme Not Supported"},
    {0x56, "No Shared Secret Available"},
    {0x61, "Bad Pvi or Pvr"},
    {0x62, "Bad Hvi"},
    {0x63, "Received Relayed SAS From Untrusted MitM"},
    {0x70, "Bad Confirm Packet MAC"},
    {0x80, "Nonce Reuse"},
    {0x90, "Equal ZIDs In Hello"},
    {0x91, "SSRC Collision"},
    {0xA0, "Service Unavailable"},
    {0xB0, "Protocol Timeout Error"},
    {0x100, "GoClear Message Received But Not Allowed"},
};

void describe(qor::string& out, int32_t code)
{
    for (const CodeText& entry : errorTexts)
        if (entry.code == code) {
            out.append(entry.text);
            return;
        }
    out.append("Unknown Error Code");
}
} // namespace

namespace Private
{
// constinit forces initialisation at compile time, so error objects built during static start-up
// in other sources can already use the domain.
constinit const qor::table_error_domain errorDomain("ZRTP", describe);
} // namespace Private

bool knownErrorCode(uint32_t code) noexcept
{
    for (const CodeText& entry : errorTexts)
        if (uint32_t(entry.code) == code)
            return true;
    return false;
}
} // namespace Rtp::Zrtp

namespace Rtp::Bridge::Zrtp
{
ICache::Entry::Entry() : Entry(Private::NetworkZrtp::clampedUnixSeconds(qor::time::unix_microseconds_now() / 1000000))
{
}

ICache::Entry::Entry(int32_t createdAt) : createdUnixTimestamp(createdAt) {}

// Entries are copied by value, and each copy clears its own four secrets here. sizeof gives the
// full 32 bytes only while the members stay arrays.
ICache::Entry::~Entry()
{
    qor::hidden::wipe(rs1, sizeof rs1);
    qor::hidden::wipe(rs2, sizeof rs2);
    qor::hidden::wipe(aux, sizeof aux);
    qor::hidden::wipe(pbx, sizeof pbx);
}
} // namespace Rtp::Bridge::Zrtp

namespace Rtp::Private
{
namespace
{
using Z = NetworkZrtp;

// The enabled entries of a settings list that a reader knows, in their order, at most 15.
template <typename T, typename Read>
void fromSettings(Z::AlgorithmList<T>& list, const Settings::EntryList& entries, Read read)
{
    for (const Settings::Entry& entry : entries) {
        T value{};
        // A disabled or unreadable name is skipped without an error. The result of append is
        // ignored, so entries past the fifteenth are dropped; duplicates are kept.
        if (entry.second_flag != 0 && read(qor::array_const_ref<char>(entry.name), value))
            list.append(value);
    }
}
} // namespace

bool ZrtpTotalHashes::addIfNew(qor::array_const_ref<unsigned char> totalHash)
{
    // One lock spans search and insertion; otherwise two streams could both miss the same hash and
    // both be told it is new.
    qor::thread::mutex::lock held(mLock);
    for (int32_t i = mHashes.size() - 1; i >= 0; --i)
        if (qor::array_const_ref<unsigned char>(mHashes[i]) == totalHash)
            return false;
    mHashes.emplace_back(totalHash);
    return true;
}

// h3 and the public value are left alone because they travel to the peer in the clear. The cached
// secrets are wiped by the cache entry's own destructor.
NetworkZrtp::Keys::~Keys()
{
    qor::hidden::wipe(h0, sizeof h0);
    qor::hidden::wipe(h1, sizeof h1);
    qor::hidden::wipe(h2, sizeof h2);
    qor::hidden::wipe(privateValue, sizeof privateValue);
    qor::hidden::wipe(rs1, sizeof rs1);
    qor::hidden::wipe(rs2, sizeof rs2);
    qor::hidden::wipe(auxSecret, sizeof auxSecret);
    qor::hidden::wipe(pbxSecret, sizeof pbxSecret);
}

// Members are initialised in declaration order, and mOptions is declared after the notifiers and
// the tick sender. They therefore read options.dispatcher before the move empties it; declaring
// mOptions earlier would break this.
NetworkZrtp::NetworkZrtp(Options options)
    : mStateNotifier(options.dispatcher),
      mSharedInfoLink(options.sessionShared ? options.sessionShared->dispatcher() : options.dispatcher),
      mTickSender(options.dispatcher),
      mOptions(std::move(options))
{
    mMaxRetransmissionCount = mOptions.settings->maxPacketRetransmissionCount;
    // Ticks run at 20 per second: a timeout of 10 seconds becomes 200 ticks.
    mProtocolTimeoutTicks = mOptions.settings->protocolTimeoutInSeconds * 20;
    if (mOptions.sessionShared)
        mOptions.sessionShared->link(mSharedInfoLink);
    qor::random::fortuna::fill(qor::array_ref<unsigned char>(mKeys.h0, 32));
    qor::hash::sha256::computer_optimized sha;
    // Each link is the SHA-256 of the one before. The Hello carries h3 and later messages reveal
    // h2, h1 and h0, so the peer can hash a revealed value and compare it with the one it already
    // holds.
    std::memcpy(mKeys.h1, sha.update(qor::array_const_ref<unsigned char>(mKeys.h0, 32)).finish().data(), 32);
    std::memcpy(mKeys.h2, sha.update(qor::array_const_ref<unsigned char>(mKeys.h1, 32)).finish().data(), 32);
    std::memcpy(mKeys.h3, sha.update(qor::array_const_ref<unsigned char>(mKeys.h2, 32)).finish().data(), 32);
    // Replaces the system time set by the entry's default constructor, so that creation time
    // follows the session's own clock.
    mKeys.cacheEntry.createdUnixTimestamp = clampedUnixSeconds(now());
    // Needs h3 and the options in place, as both go into the Hello.
    composeOwnHello();
    reset();
}

NetworkZrtp::~NetworkZrtp()
{
    mTickSender.cancel_all();
    mStateNotifier.cancel();
    mSharedInfoLink.cancel();
    // The shared info keeps a plain pointer to this notifier, which dies with the engine, so it
    // must be taken off the list here.
    if (mOptions.sessionShared)
        mOptions.sessionShared->unlink(mSharedInfoLink);
}

int64_t NetworkZrtp::now() const
{
    return mOptions.clock ? mOptions.clock() : qor::time::unix_microseconds_now() / 1000000;
}

int32_t NetworkZrtp::clampedUnixSeconds(int64_t seconds) noexcept
{
    // 2147483648 becomes 2147483647 and -5 becomes 0, so the final cast cannot overflow.
    return seconds > 0x7FFFFFFF ? 0x7FFFFFFF : seconds < 0 ? 0 : int32_t(seconds);
}

void NetworkZrtp::composeOwnHello()
{
    HelloRecord& hello = mKeys.ownHello;
    std::memcpy(hello.version, "1.10", 4);
    std::memcpy(hello.clientId, "Tessaron/1.0    ", 16);
    std::memcpy(hello.h3, mKeys.h3, 32);
    // Without a cache the ZID stays twelve zero bytes.
    if (mOptions.cache)
        mOptions.cache->localZid(hello.zid);
    // Hashes are fixed here, not read from the settings; SHA-256 comes first and so is also the
    // initial choice below.
    hello.hashes.append(HashType::Sha256);
    hello.hashes.append(HashType::Sha384);
    const Settings::Srtp::Zrtp& settings = *mOptions.settings;
    fromSettings(hello.ciphers, settings.ciphers, [](qor::array_const_ref<char> name, CipherType& out) {
        qor::srtp::cipher cipher{};
        // The cast relies on both enums numbering the ciphers alike. Values above 3, where
        // CipherType continues with TwoFish, are refused.
        if (!qor::srtp::cipher_from_name(cipher, name) || int32_t(cipher) > 3)
            return false;
        out = CipherType(int32_t(cipher));
        return true;
    });
    fromSettings(hello.authTags, settings.authentications, [](qor::array_const_ref<char> name, AuthTagType& out) {
        qor::srtp::authentication tag{};
        // Same numeric mapping as for the ciphers; values above 2, the Skein tags, are refused.
        if (!qor::srtp::authentication_from_name(tag, name) || int32_t(tag) > 2)
            return false;
        out = AuthTagType(int32_t(tag));
        return true;
    });
    if (mOptions.audioStream) {
        // Appended before the configured agreements, so preshared leads the list and takes one of
        // its fifteen places.
        if (settings.enablePreShared)
            hello.keyAgreements.append(KeyAgreementType::PreShared);
        fromSettings(hello.keyAgreements, settings.keyAgreements,
                     [](qor::array_const_ref<char> name, KeyAgreementType& out) {
                         int32_t value = 0;
                         if (!Zrtp::KeyAgreement::fromString(name, value))
                             return false;
                         out = KeyAgreementType(value);
                         return true;
                     });
    } else {
        // Other streams derive their keys from the session key that the audio stream's exchange
        // produced, so they offer nothing else.
        hello.keyAgreements.append(KeyAgreementType::MultiStream);
    }
    fromSettings(hello.sasTypes, settings.sases, [](qor::array_const_ref<char> name, SasType& out) {
        int32_t value = 0;
        if (!Zrtp::SasType::fromString(name, value))
            return false;
        out = SasType(value);
        return true;
    });
    // Reading the first slot is valid even for an empty list: the array is zero-filled, which
    // gives Unspecified.
    mKeys.hash = hello.hashes.values[0];
    mKeys.cipher = hello.ciphers.values[0];
    mKeys.authTag = hello.authTags.values[0];
    mKeys.keyAgreement = hello.keyAgreements.values[0];
    mKeys.sasType = hello.sasTypes.values[0];
}

void NetworkZrtp::writeOwnHelloMessage(qor::array<unsigned char>& bytes)
{
    // Always SHA-256, whatever hash is negotiated later, because the Hello goes out before
    // negotiation. The peer can check this MAC only once it learns h2.
    const qor::auto_ptr<Hash> mac = createHmac(HashType::Sha256, qor::array_const_ref<unsigned char>(mKeys.h2, 32));
    writeHelloMessage(bytes, mKeys.ownHello, *mac);
}

// Suite and policy come from the send set alone, so both sets must belong to the same suite.
// Fields not assigned here, such as the MKI, keep their defaults.
SrtpKeySet NetworkZrtp::streamKeys(const SrtpKeySet& send, const SrtpKeySet& receive)
{
    SrtpKeySet keys;
    keys.suite = send.suite;
    keys.policy = send.policy;
    keys.masterKey = send.masterKey;
    keys.masterSalt = send.masterSalt;
    keys.receiveMasterKey = receive.masterKey;
    keys.receiveMasterSalt = receive.masterSalt;
    return keys;
}

qor::string NetworkZrtp::zrtpHashAttribute()
{
    qor::array<unsigned char> hello;
    // Hashes the bare message, without packet header or CRC, so the attribute stays the same when
    // a resend gets a new sequence number.
    writeOwnHelloMessage(hello);
    qor::hash::sha256::computer_optimized sha;
    qor::string text("zrtp-hash:1.10 ");
    qor::append_hex(text, sha.update(hello).finish().view(), false);
    return text;
}
} // namespace Rtp::Private

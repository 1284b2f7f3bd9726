// The ZRTP tests' in-memory retained-secret cache, the stream around an engine, settings and byte helpers.
#pragma once

#include "crypto/qor_aes_cfb.h"
#include "rtp/Rtp_NetworkSrtp.h"
#include "rtp/Rtp_NetworkZrtp.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Rtp::Test
{
using Zrtp = Rtp::Private::NetworkZrtp;
using Entry = Rtp::Bridge::Zrtp::CacheEntry;
using bytes_view = qor::array_const_ref<unsigned char>;
using Packet = std::vector<unsigned char>;

// Entries live in two maps by peer. One stored with `keepAside` waits in `pending`, where lookup
// does not see it, until commit moves it to `persisted`; a direct store is visible at once.
class MemoryCache final : public Rtp::Bridge::Zrtp::ICache
{
public:
    // The same byte fills all 12 places, so two sides need different bytes to have different ZIDs.
    explicit MemoryCache(unsigned char zidByte) { std::memset(mZid, zidByte, 12); }

    void localZid(Rtp::Bridge::Zrtp::Zid& out) override { std::memcpy(out, mZid, 12); }
    // On a miss `out` is left untouched.
    bool lookup(Entry& out, const Rtp::Bridge::Zrtp::Zid& peer) override
    {
        const auto found = persisted.find(key(peer));
        if (found == persisted.end())
            return false;
        out = found->second;
        return true;
    }
    // A direct store leaves a waiting entry of the same peer in place, and a later commit would
    // then replace the stored one with it.
    void store(const Entry& entry, const Rtp::Bridge::Zrtp::Zid& peer, bool keepAside) override
    {
        (keepAside ? pending : persisted)[key(peer)] = entry;
    }
    // Without a waiting entry nothing changes, so a second commit in a row is harmless to the
    // persisted one.
    void commit(const Rtp::Bridge::Zrtp::Zid& peer) override
    {
        const auto found = pending.find(key(peer));
        if (found != pending.end()) {
            persisted[found->first] = found->second;
            pending.erase(found);
        }
    }
    // Clears both maps; an entry left in `pending` would come back with the next commit.
    void remove(const Rtp::Bridge::Zrtp::Zid& peer) override
    {
        pending.erase(key(peer));
        persisted.erase(key(peer));
    }
    void reset() override
    {
        pending.clear();
        persisted.clear();
    }

    // Built from a range of 12 bytes, not from a terminated text, so zero bytes in a ZID count as
    // part of the key.
    static std::string key(const Rtp::Bridge::Zrtp::Zid& zid) { return std::string(zid, zid + 12); }

    unsigned char mZid[12];
    std::map<std::string, Entry> persisted;
    std::map<std::string, Entry> pending;
};

// Two lower-case digits for each byte, the high half first: 0x5a becomes "5a".
inline std::string hex(const unsigned char* data, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 15]);
    }
    return out;
}

inline std::string hex(qor::array_const_ref<unsigned char> bytes)
{
    return hex(bytes.data(), size_t(bytes.size()));
}

// Takes two digits at a time, so "505a" gives 0x50 and 0x5a. An odd last digit is dropped, and
// std::stoi throws on a pair that does not start with a number.
inline std::vector<unsigned char> fromHex(const std::string& text)
{
    std::vector<unsigned char> out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back((unsigned char)std::stoi(text.substr(i, 2), nullptr, 16));
    return out;
}

// Owns nothing: the vector must outlive the view and must not grow while it is in use.
inline qor::array_const_ref<unsigned char> view(const std::vector<unsigned char>& bytes)
{
    return qor::array_const_ref<unsigned char>(bytes.data(), int32_t(bytes.size()));
}

inline std::string text(qor::array_const_ref<char> value)
{
    return std::string(value.data(), size_t(value.size()));
}

// Enabled settings entries of these names.
inline Rtp::Settings::EntryList entries(std::initializer_list<const char*> names)
{
    // The order of the names is kept, so EngineSide lists AES_256_CM ahead of AES_128_CM.
    Rtp::Settings::EntryList out;
    for (const char* name : names) {
        Rtp::Settings::Entry entry;
        entry.name = qor::string(name);
        entry.enabled_by_default = 1;
        entry.second_flag = 1;
        out.push_back(entry);
    }
    return out;
}

// The stream around an engine: what it sends, the key exchange record it writes and a trial context that
// takes a packet holding the receive master key as authentic.
class FakeStream final : public Zrtp::Stream
{
public:
    class Trial final : public Zrtp::TrialReceiver
    {
    public:
        explicit Trial(std::string key) : mKey(std::move(key)) {}
        // No SRTP is computed: the packet must equal the key byte for byte, and a longer or
        // shorter one fails.
        bool authenticates(bytes_view packet) override
        {
            return std::string(packet.data(), packet.data() + packet.size()) == mKey;
        }

    private:
        std::string mKey;
    };

    uint32_t ssrc() const override { return streamSsrc; }
    // Sending only records a copy. The test carries the packets to the other engine, and can drop,
    // repeat or change them on the way.
    void sendPacket(bytes_view packet) override { sent.emplace_back(packet.data(), packet.data() + packet.size()); }
    void keyExchangeStarted(const Rtp::Bridge::Zrtp::Zid&) override { ++started; }
    void keyExchangeFailed() override { ++failed; }
    // Each text is the master key followed by its salt, in hex, so one side's sendKey can be
    // compared with the other's receiveKey. A 16-byte key and a 14-byte salt make 60 digits.
    void keyExchangeSucceeded(const Zrtp::Outcome& result, const Rtp::Private::SrtpKeySet& send,
                              const Rtp::Private::SrtpKeySet& receive) override
    {
        ++succeeded;
        outcome = result;
        keys = Zrtp::streamKeys(send, receive);
        sendKey = hex(send.masterKey.view()) + hex(send.masterSalt.view());
        receiveKey = hex(receive.masterKey.view()) + hex(receive.masterSalt.view());
    }
    void sasRelayed(const qor::string& sas, bool, bool, uint32_t) override { relayedSas = text(sas); }
    // Keeps the raw key bytes, not hex as in receiveKey, so a test can send trialKey itself as the
    // packet that the trial accepts.
    qor::auto_ptr<Zrtp::TrialReceiver> trialReceiver(const Rtp::Private::SrtpKeySet& receive) override
    {
        trialKey = std::string(receive.masterKey.data(), receive.masterKey.data() + receive.masterKey.size());
        return qor::auto_ptr<Zrtp::TrialReceiver>(new Trial(trialKey));
    }

    // Both sides of a call start with this same value unless the test sets another.
    uint32_t streamSsrc = 0x11223344;
    std::vector<Packet> sent;
    int started = 0;
    int failed = 0;
    int succeeded = 0;
    Zrtp::Outcome outcome;
    // The stream's SRTP keys, as the network stream pairs them.
    Rtp::Private::SrtpKeySet keys;
    std::string sendKey;
    std::string receiveKey;
    std::string relayedSas;
    std::string trialKey;
};

// A SASrelay as a PBX sends it, from the sender's keys (SHA-256 negotiated).
inline std::vector<unsigned char> sasRelayMessage(const Zrtp::Keys& sender, const char* scheme, unsigned char hashByte)
{
    // The length field 0x0010 counts words of 4 bytes: 12 bytes of header, 8 of MAC, 16 of
    // initialization vector and 28 encrypted make 64.
    std::vector<unsigned char> message = fromHex("505a0010"
                                                 "53415372656c6179");
    message.resize(36, 0);
    // The vector at bytes 20 to 35 is fixed, each byte holding its own offset, so equal arguments
    // give an equal message.
    for (int i = 20; i < 36; ++i)
        message[size_t(i)] = (unsigned char)i;
    std::vector<unsigned char> plain(28, 0);
    plain[3] = 0x04;
    // Copies exactly four characters without a terminator, so `scheme` must have at least four.
    std::memcpy(plain.data() + 4, scheme, 4);
    std::memset(plain.data() + 8, hashByte, 20);
    qor::block_cipher_mode_of_operation::cfb<qor::aes_optimized2> cfb;
    cfb.set_key(sender.ownZrtpKey);
    cfb.set_iv(qor::array_const_ref<unsigned char>(message.data() + 20, 16));
    // Encrypts in place, before the MAC is made, because the MAC covers the encrypted bytes.
    cfb.encrypt(qor::array_ref<unsigned char>(plain.data(), 28));
    message.insert(message.end(), plain.begin(), plain.end());
    const qor::auto_ptr<Zrtp::Hash> mac = Zrtp::createHmac(Zrtp::HashType::Sha256, sender.ownMacKey);
    mac->update(qor::array_const_ref<unsigned char>(message.data() + 36, 28));
    qor::secure_buffer digest;
    mac->finish(digest);
    // Only the first 8 of the digest's 32 bytes fit the MAC's place, at bytes 12 to 19.
    std::memcpy(message.data() + 12, digest.data(), 8);
    return message;
}

// A media packet that one stream protects under its keys, the other takes under its own.
inline bool srtpCarries(const Rtp::Private::SrtpKeySet& from, const Rtp::Private::SrtpKeySet& to)
{
    using Rtp::Private::NetworkSrtp;
    const qor::auto_ptr<NetworkSrtp> sender = NetworkSrtp::create(Rtp::Private::SrtpKeySet(from), false);
    const qor::auto_ptr<NetworkSrtp> receiver = NetworkSrtp::create(Rtp::Private::SrtpKeySet(to), false);
    if (!sender || !receiver)
        return false;
    // A 12-byte RTP header and the text "voice". Its sequence number 7 and SSRC 0x11223344 are
    // repeated in the calls below and must agree with them.
    const std::vector<unsigned char> plain = {0x80, 0,    0,    7,   0,   0,   0,   160, 0x11,
                                              0x22, 0x33, 0x44, 'v', 'o', 'i', 'c', 'e'};
    qor::array<unsigned char> packet;
    packet.append(qor::array_const_ref<unsigned char>(plain.data(), int32_t(plain.size())));
    sender->protectRtp(packet, 7, 0x11223344, 5);
    qor::array<unsigned char> payload;
    // All that follows the header, with whatever protection added at the end. The comparison with
    // "voice" therefore also shows that unprotecting took that off again.
    payload.append(qor::array_const_ref<unsigned char>(packet.data() + 12, packet.size() - 12));
    return receiver->unprotectRtp(payload, 7, 0x11223344, packet) == NetworkSrtp::Accepted &&
           std::string(payload.data(), payload.data() + payload.size()) == "voice";
}

// One endpoint of a call: a user agent's cache and total hashes, the session's shared info, the stream.
struct EngineSide
{
    EngineSide(unsigned char zid, qor::shared_ptr<qor::message::dispatcher> loop)
        : cache(zid), dispatcher(std::move(loop))
    {
        settings.ciphers = entries({"AES_256_CM", "AES_128_CM"});
        settings.authentications = entries({"HMAC_SHA1_80", "HMAC_SHA1_32"});
    }

    // A new call: a new engine, and for the audio stream a new session key. With `session`, a secondary stream
    // of that side's session: Multistream on its session key.
    void make(bool audio = true, EngineSide* session = nullptr)
    {
        // Only a side with its own session starts from empty shared info. For a secondary stream
        // the other side's session key must stay, since Multistream builds on it.
        if (!session) {
            shared.zrtpSess.clear();
            shared.hash = shared.cipher = shared.authTag = shared.sasType = 0;
        }
        Zrtp::Options options;
        options.settings = &settings;
        options.cache = &cache;
        // The engine gets pointers into the other side, which must therefore outlive this engine.
        options.totalHashes = session ? &session->hashes : &hashes;
        options.sessionShared = session ? &session->shared : &shared;
        options.audioStream = audio;
        options.stream = &stream;
        options.dispatcher = dispatcher;
        // Time stands still for the engine, so the cache times it works out are the same in each
        // run.
        options.clock = [] { return int64_t(1700000000); };
        // The old engine goes before the counters are cleared, so nothing it reports while ending
        // counts for the new one. Packets, keys and texts recorded earlier stay in the stream.
        zrtp.reset();
        stream.started = stream.failed = stream.succeeded = 0;
        zrtp = std::make_unique<Zrtp>(options);
    }
    // Empties the record, so the next call returns only what was sent in between.
    std::vector<Packet> takeSent()
    {
        std::vector<Packet> out;
        out.swap(stream.sent);
        return out;
    }
    // Needs an engine from `make`. The last entry counts, and 0 means that there is none.
    uint32_t lastErrorCode() const
    {
        const qor::array<Rtp::Private::ErrorEntry> errors = zrtp->errors();
        return errors.empty() ? 0 : uint32_t(errors[errors.size() - 1].error.code);
    }

    MemoryCache cache;
    qor::shared_ptr<qor::message::dispatcher> dispatcher;
    Rtp::Settings::Srtp::Zrtp settings;
    Rtp::Private::ZrtpTotalHashes hashes;
    Rtp::Private::SessionSharedInfo shared{{}};
    FakeStream stream;
    // Declared last, so it is destroyed first, while the cache, settings, hashes, shared info and
    // stream it points to still exist.
    std::unique_ptr<Zrtp> zrtp;
};
} // namespace Rtp::Test

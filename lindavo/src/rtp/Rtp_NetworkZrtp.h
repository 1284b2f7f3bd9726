// ZRTP (RFC 6189) of a media stream: error domain, session context, secret cache, messages, key agreement and keys.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_error.h"
#include "core/qor_message.h"
#include "core/qor_secure_buffer.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_string.h"
#include "core/qor_thread_mutex.h"
#include "rtp/Rtp_Network.h"
#include "rtp/Rtp_Settings.h"

#include <cstdint>

namespace Rtp::Zrtp
{
namespace Private
{
extern const qor::table_error_domain errorDomain;
} // namespace Private

// The "ZRTP" error domain: the error codes of the protocol's Error message; "Unknown Error Code" for any other value.
// Process-wide; any thread.
class Error : public qor::error_codes<Private::errorDomain>
{};

// A code of the protocol's table.
bool knownErrorCode(uint32_t code) noexcept;
} // namespace Rtp::Zrtp

namespace Rtp::Bridge::Zrtp
{
using Zid = unsigned char[12];

// The platform's store of the installation's ZID and of the secrets retained per peer ZID. Called on the engine's loop
// thread; the platform owns it and it outlives the phones that borrow it.
class ICache
{
public:
    // The secrets retained for one peer ZID. A value, read from and written back to the cache.
    struct Entry
    {
        // Made now: created at the current Unix time, every other field zero or empty.
        Entry();
        // Made at the given Unix time (a session's own clock), every other field zero or empty.
        explicit Entry(int32_t createdAt);
        Entry(const Entry& other) = default;
        Entry& operator=(const Entry& other) = default;
        ~Entry();

        int32_t expiresUnixTimestamp = 0;
        // Bits 0x01 rs1, 0x02 rs2, 0x04 aux, 0x08 pbx present; the others are stored as they come.
        uint32_t flags = 0;
        unsigned char rs1[32] = {};
        unsigned char rs2[32] = {};
        unsigned char aux[32] = {};
        unsigned char pbx[32] = {};
        int32_t createdUnixTimestamp = 0;
        qor::string name;
    };

    virtual ~ICache() = default;
    // 12 zero bytes when the cache holds none.
    virtual void localZid(Zid& out) = 0;
    virtual bool lookup(Entry& out, const Zid& peer) = 0;
    // A pending entry is kept aside, unsaved, until committed.
    virtual void store(const Entry& entry, const Zid& peer, bool pending) = 0;
    virtual void commit(const Zid& peer) = 0;
    virtual void remove(const Zid& peer) = 0;
    virtual void reset() = 0;
};

using CacheEntry = ICache::Entry;
} // namespace Rtp::Bridge::Zrtp

namespace Rtp::Private
{
// The session's ZRTP context: the ZRTPSess key and the algorithms of the exchange that made it. Used on the engine's
// loop thread; the session owns it and its streams' ZRTP engines borrow it.
class SessionSharedInfo
{
public:
    explicit SessionSharedInfo(qor::shared_ptr<qor::message::dispatcher> dispatcher) noexcept
        : mDispatcher(std::move(dispatcher))
    {
    }
    SessionSharedInfo(const SessionSharedInfo&) = delete;
    SessionSharedInfo& operator=(const SessionSharedInfo&) = delete;

    const qor::shared_ptr<qor::message::dispatcher>& dispatcher() const noexcept { return mDispatcher; }
    // A key and all four algorithms are known.
    bool complete() const noexcept
    {
        return !zrtpSess.empty() && hash != 0 && cipher != 0 && authTag != 0 && sasType != 0;
    }

    // Loop thread only: the notifiers of the engines that wait for the key; publish posts each once.
    void link(qor::message::notifier& waiter);
    void unlink(qor::message::notifier& waiter) noexcept;
    void notifyLinked();

    qor::secure_buffer zrtpSess;
    int32_t hash = 0;
    int32_t cipher = 0;
    int32_t authTag = 0;
    int32_t sasType = 0;

private:
    qor::shared_ptr<qor::message::dispatcher> mDispatcher;
    qor::array<qor::message::notifier*> mLinks;
};

// The total hashes of every ZRTP exchange of a user agent: an exchange that repeats one reuses its nonces. Any thread,
// under its lock; the phones' registry owns it and lends it to the network streams.
class ZrtpTotalHashes
{
public:
    // False, leaving the list as it is, when the hash is held already.
    bool addIfNew(qor::array_const_ref<unsigned char> totalHash);

private:
    qor::thread::mutex mLock;
    qor::array<qor::array<unsigned char>> mHashes;
};

// The ZRTP engine of one media stream: its packets come on the network thread and its ticks on the loop, each under the
// engine's lock; the network stream owns it.
class NetworkZrtp
{
public:
    enum class HashType : int32_t
    {
        Unspecified = 0,
        Sha256 = 1,
        Sha384 = 2,
        Sha3_256 = 3,
        Sha3_384 = 4,
    };
    enum class CipherType : int32_t
    {
        Unspecified = 0,
        Aes128 = 1,
        Aes192 = 2,
        Aes256 = 3,
        TwoFish128 = 4,
        TwoFish192 = 5,
        TwoFish256 = 6,
    };
    enum class AuthTagType : int32_t
    {
        Unspecified = 0,
        HmacSha1_32 = 1,
        HmacSha1_80 = 2,
        Skein32 = 3,
        Skein64 = 4,
    };
    enum class KeyAgreementType : int32_t
    {
        Unspecified = 0,
        Dh3072 = 1,
        Dh2048 = 2,
        Ecdh256 = 3,
        Ecdh384 = 4,
        Ecdh521 = 5,
        PreShared = 6,
        MultiStream = 7,
    };
    enum class SasType : int32_t
    {
        Unspecified = 0,
        Base32 = 1,
        Base256 = 2,
    };
    enum class MessageType : int32_t
    {
        Hello = 0,
        HelloAck = 1,
        Commit = 2,
        DhPart1 = 3,
        DhPart2 = 4,
        Confirm1 = 5,
        Confirm2 = 6,
        Conf2Ack = 7,
        SasRelay = 8,
        SasRelayAck = 9,
        Error = 10,
        ErrorAck = 11,
        Ping = 12,
        PingAck = 13,
        GoClear = 14,
        ClearAck = 15,
    };

    // Cache entry flags.
    static constexpr uint32_t Rs1Valid = 0x01;
    static constexpr uint32_t Rs2Valid = 0x02;
    static constexpr uint32_t AuxPresent = 0x04;
    static constexpr uint32_t PbxPresent = 0x08;
    static constexpr uint32_t PbxTrusted = 0x10;
    static constexpr uint32_t SasVerified = 0x20;
    static constexpr uint32_t PeerSasVerified = 0x40;

    // Four-character wire ids ("Bug!" outside the tables) and display names ("!!!" outside, "Unspecified"
    // for 0); the message type block is 8 characters ("Bug     ").
    static qor::array_const_ref<char> hashTypeId(HashType value) noexcept;
    static qor::array_const_ref<char> cipherTypeId(CipherType value) noexcept;
    static qor::array_const_ref<char> authTagTypeId(AuthTagType value) noexcept;
    static qor::array_const_ref<char> keyAgreementTypeId(KeyAgreementType value) noexcept;
    static qor::array_const_ref<char> sasTypeId(SasType value) noexcept;
    static qor::array_const_ref<char> messageTypeBlock(MessageType value) noexcept;
    static qor::array_const_ref<char> hashTypeName(HashType value) noexcept;
    static qor::array_const_ref<char> cipherTypeName(CipherType value) noexcept;
    static qor::array_const_ref<char> authTagTypeName(AuthTagType value) noexcept;
    static qor::array_const_ref<char> keyAgreementTypeName(KeyAgreementType value) noexcept;
    static qor::array_const_ref<char> keyAgreementShortName(KeyAgreementType value) noexcept;
    static qor::array_const_ref<char> sasTypeName(SasType value) noexcept;
    static qor::array_const_ref<char> messageTypeName(MessageType value) noexcept;

    // Exactly one id of the table, case-sensitive; false, with the value untouched, otherwise.
    static bool parseHashType(qor::array_const_ref<unsigned char> id, HashType& out) noexcept;
    static bool parseCipherType(qor::array_const_ref<unsigned char> id, CipherType& out) noexcept;
    static bool parseAuthTagType(qor::array_const_ref<unsigned char> id, AuthTagType& out) noexcept;
    static bool parseKeyAgreementType(qor::array_const_ref<unsigned char> id, KeyAgreementType& out) noexcept;
    static bool parseSasType(qor::array_const_ref<unsigned char> id, SasType& out) noexcept;
    static bool parseMessageType(qor::array_const_ref<unsigned char> block, MessageType& out) noexcept;

    // 0 outside the tables.
    static int32_t cipherKeyLengthInBits(CipherType value) noexcept;
    static int32_t cipherKeyLengthInBytes(CipherType value) noexcept;
    static int32_t hashLengthInBits(HashType value) noexcept;
    static int32_t dhResultLength(KeyAgreementType value) noexcept;
    static int32_t publicValueLength(KeyAgreementType value) noexcept;
    // The finite-field private value: twice the cipher key; 0 for a cipher outside 1 to 6.
    static int32_t privateValueLength(KeyAgreementType agreement, CipherType cipher) noexcept;

    // A hash or an HMAC that serves several computations in a row: finish restarts it (an HMAC keyed again). Used by
    // one computation at a time; its maker owns it.
    class Hash
    {
    public:
        virtual ~Hash() = default;
        virtual void update(qor::array_const_ref<unsigned char> bytes) = 0;
        virtual void finish(qor::secure_buffer& out) = 0;
        virtual void reset() = 0;
    };
    class Hash_SHA256;
    class Hash_SHA384;
    class Hash_HMAC_SHA256;
    class Hash_HMAC_SHA384;

    // Null for the hashes that have no object.
    static qor::auto_ptr<Hash> createHash(HashType type);
    static qor::auto_ptr<Hash> createHmac(HashType type, qor::array_const_ref<unsigned char> key);

    // Up to 15 algorithms of one family, in the order given. A value.
    template <typename T>
    struct AlgorithmList
    {
        int32_t count = 0;
        T values[15] = {};

        bool contains(T value) const noexcept
        {
            for (int32_t i = 0; i < count; ++i)
                if (values[i] == value)
                    return true;
            return false;
        }
        // False when full.
        bool append(T value) noexcept
        {
            if (count == 15)
                return false;
            values[count++] = value;
            return true;
        }
        qor::array_const_ref<T> view() const noexcept { return qor::array_const_ref<T>(values, count); }
        friend bool operator==(const AlgorithmList& a, const AlgorithmList& b) noexcept { return a.view() == b.view(); }
    };

    // A Hello message's fields as they travel. A value, part of the exchange's keys.
    struct HelloRecord
    {
        unsigned char version[4] = {};
        unsigned char clientId[16] = {};
        unsigned char h3[32] = {};
        unsigned char zid[12] = {};
        bool signatureCapable = false;
        bool mitm = false;
        bool passiveFlag = false;
        AlgorithmList<HashType> hashes;
        AlgorithmList<CipherType> ciphers;
        AlgorithmList<AuthTagType> authTags;
        AlgorithmList<KeyAgreementType> keyAgreements;
        AlgorithmList<SasType> sasTypes;

        friend bool operator==(const HelloRecord& a, const HelloRecord& b) noexcept;
    };

    // A Commit message's fields as they travel. A value, part of the exchange's keys.
    struct CommitRecord
    {
        unsigned char h2[32] = {};
        unsigned char zid[12] = {};
        HashType hash = HashType::Unspecified;
        CipherType cipher = CipherType::Unspecified;
        AuthTagType authTag = AuthTagType::Unspecified;
        KeyAgreementType keyAgreement = KeyAgreementType::Unspecified;
        SasType sasType = SasType::Unspecified;
        unsigned char hvi[32] = {};
        unsigned char multiStreamNonce[16] = {};
        unsigned char preSharedNonce[16] = {};
        unsigned char keyId[8] = {};

        // The fields that the key agreement puts on the wire.
        friend bool operator==(const CommitRecord& a, const CommitRecord& b) noexcept;
    };

    // A DHPart message's fields as they travel. A value, part of the exchange's keys.
    struct DhPartRecord
    {
        unsigned char h1[32] = {};
        unsigned char rs1Id[8] = {};
        unsigned char rs2Id[8] = {};
        unsigned char auxSecretId[8] = {};
        unsigned char pbxSecretId[8] = {};
        int32_t pvLength = 0;
        unsigned char pv[384] = {};

        friend bool operator==(const DhPartRecord& a, const DhPartRecord& b) noexcept;
    };

    // What the peer told: its Hello, its hash chain as revealed, its DHPart and its Confirm or SASrelay. A value, part
    // of the exchange's keys.
    struct PeerInfo
    {
        HelloRecord hello;
        unsigned char h0[32] = {};
        unsigned char h1[32] = {};
        unsigned char h2[32] = {};
        DhPartRecord dhPart;
        bool enrollment = false;
        bool sasVerified = false;
        bool allowClear = false;
        bool disclosure = false;
        uint32_t cacheExpirationInterval = 0;
    };

    // Builders append; the packet builders empty the array first.
    static void appendMac(qor::array<unsigned char>& bytes, Hash& mac);
    static void writeHelloMessage(qor::array<unsigned char>& bytes, const HelloRecord& hello, Hash& mac);
    static void writeCommitMessage(qor::array<unsigned char>& bytes, const CommitRecord& commit, Hash& mac);
    static void writeDhPartMessage(qor::array<unsigned char>& bytes, const DhPartRecord& dhPart, bool part1, Hash& mac);
    // The header-only messages (HelloACK, Conf2ACK, RelayACK, ErrorACK and the others of length 3).
    static void writeSimpleMessage(qor::array<unsigned char>& bytes, MessageType type);
    static void writeErrorMessage(qor::array<unsigned char>& bytes, uint32_t code);
    // False, writing nothing, unless the Ping is exactly 24 bytes.
    static bool writePingAckMessage(qor::array<unsigned char>& bytes, const Bridge::Zrtp::Zid& localZid,
                                    qor::array_const_ref<unsigned char> ping, uint32_t pingSsrc);
    // Header, message and CRC.
    static void wrapMessage(qor::array<unsigned char>& bytes, uint16_t sequence, uint32_t ssrc,
                            qor::array_const_ref<unsigned char> message);
    // A wrapped packet's sequence number replaced, its CRC made anew.
    static void renumberPacket(qor::array<unsigned char>& bytes, uint16_t sequence);
    static void writeCommitPacket(qor::array<unsigned char>& bytes, uint16_t sequence, uint32_t ssrc,
                                  const CommitRecord& commit, Hash& mac);
    static void writeDhPartPacket(qor::array<unsigned char>& bytes, uint16_t sequence, uint32_t ssrc,
                                  const DhPartRecord& dhPart, bool part1, Hash& mac);
    // A ZRTP packet: its header, cookie and CRC right, and a message whose length word fits the packet. The
    // message runs from the preamble to the end of the MAC.
    static bool unwrapPacket(qor::array_const_ref<unsigned char> packet, qor::array_const_ref<unsigned char>& message,
                             uint16_t& sequence, uint32_t& ssrc) noexcept;
    // A datagram that may be ZRTP: the version nibble and the cookie, in at least a header and a CRC.
    static bool looksLikePacket(qor::array_const_ref<unsigned char> packet) noexcept;
    // The type block behind a message's preamble and length word.
    static bool readMessageType(qor::array_const_ref<unsigned char> message, MessageType& out) noexcept;
    // An Error message's code; false unless the message is the 16 bytes an Error takes.
    static bool readErrorCode(qor::array_const_ref<unsigned char> message, uint32_t& code) noexcept;
    // A packet's sequence number; false when it is shorter than a header and a CRC.
    static bool readPacketSequence(qor::array_const_ref<unsigned char> packet, uint16_t& sequence) noexcept;
    // The message that a packet of ours wraps, preamble to MAC, as the hashes take it.
    static qor::array_const_ref<unsigned char> wrappedMessage(qor::array_const_ref<unsigned char> packet) noexcept;

    // Into a record without touching a stream; the Hello's MAC and the Commit's are checked once the keys
    // are known. Hello: 0 with false is a newer version, to be ignored.
    static bool parseHelloRecord(qor::array_const_ref<unsigned char> message, HelloRecord& out, uint32_t& errorCode,
                                 bool freeswitchCompatibility);
    static bool parseCommitMessage(CommitRecord& out, qor::array_const_ref<unsigned char> message);
    static uint32_t parseDhPartRecord(qor::array_const_ref<unsigned char> message, DhPartRecord& out,
                                      KeyAgreementType keyAgreement);

    // Key agreement: our values for one exchange, and the result with the peer's value. False for a type
    // outside 1 to 5, for a finite-field type with a cipher outside 1 to 6 and for a peer value that fails
    // validation; the output is untouched then. The buffers hold at least the lengths of the type.
    static bool calculatePrivateAndPublicValues(qor::array_ref<unsigned char> privateOut,
                                                qor::array_ref<unsigned char> publicOut, KeyAgreementType keyAgreement,
                                                CipherType cipher);
    static bool calculateDhResult(qor::array_ref<unsigned char> resultOut,
                                  qor::array_const_ref<unsigned char> privateValue,
                                  qor::array_const_ref<unsigned char> peerPublicValue, KeyAgreementType keyAgreement,
                                  CipherType cipher);

    // One stream's SRTP keys from the two that ZRTP derives, each direction's master key and salt on its own: the
    // send pair's as the stream's, the receive pair's as its receive keys.
    static SrtpKeySet streamKeys(const SrtpKeySet& send, const SrtpKeySet& receive);
    // KDF(KI, Label, Context, L) of RFC 6189 section 4.5.1 with an HMAC keyed with KI; the output is cut to
    // L bits.
    static void kdf(Hash& keyedHmac, qor::array_const_ref<char> label, qor::array_const_ref<unsigned char> context,
                    int32_t lengthInBits, qor::secure_buffer& out);
    // A SAS value in a scheme; nothing for an unknown scheme.
    static void renderSas(qor::string& out, SasType type, uint32_t value);
    // The PGP word of a byte: the two-syllable list at even positions, the three-syllable one at odd.
    static qor::array_const_ref<char> pgpWord(bool odd, unsigned char value) noexcept;

    // Unix seconds, 64 bits wide.
    using Clock = qor::callback<int64_t()>;

    enum class State : int32_t
    {
        Inactive = 0,
        Error = 1,
        WaitingForSessionSharedInfo = 2,
        WaitingForHelloOrHelloAck = 3,
        WaitingForHello = 4,
        WaitingForHelloAckOrCommit = 5,
        WaitingForCommitOrDhPart1 = 6,
        WaitingForDhPart1 = 7,
        WaitingForConfirm1 = 8,
        WaitingForCommitOrConfirm1 = 9,
        WaitingForConf2Ack = 10,
        Confirmed1 = 11,
        WaitingForDhPart2 = 12,
        WaitingForConfirm2 = 13,
        Confirmed2 = 14,
    };
    // "!!!" outside the table.
    static qor::array_const_ref<char> stateName(State value) noexcept;

    // What a finished exchange leaves in the stream state's key exchange record. A value.
    struct Outcome
    {
        qor::string description;
        // Empty for a multistream exchange; in the second slot when the peer is a MiTM.
        qor::string sas;
        bool sasInSecondSlot = false;
        bool peerSasVerified = false;
        bool peerDisclosure = false;
        Bridge::Zrtp::Zid peerZid = {};
        uint32_t cacheFlags = 0;
        int32_t secretMatch[4] = {2, 2, 2, 2};
        bool cacheMismatch = false;
        bool enrollment = false;
        bool mitm = false;
    };

    // A receive context on keys not yet installed: whether an RTP packet authenticates under them. Called under the
    // engine's lock; the engine owns the one it asks for.
    class TrialReceiver
    {
    public:
        virtual ~TrialReceiver() = default;
        virtual bool authenticates(qor::array_const_ref<unsigned char> rtpPacket) = 0;
    };

    // What the engine reaches through its stream; called with the engine lock held, so the stream takes
    // its state's lock inside. The network stream implements it and outlives the engine.
    class Stream
    {
    public:
        virtual ~Stream() = default;
        virtual uint32_t ssrc() const = 0;
        // Out through the stream's RTP socket.
        virtual void sendPacket(qor::array_const_ref<unsigned char> packet) = 0;
        // The key exchange record: in progress with the peer's ZID; reset when it is ZRTP's; completed, the
        // stream's SRTP transform replaced by one on the keys.
        virtual void keyExchangeStarted(const Bridge::Zrtp::Zid& peer) = 0;
        virtual void keyExchangeFailed() = 0;
        virtual void keyExchangeSucceeded(const Outcome& outcome, const SrtpKeySet& sendKeys,
                                          const SrtpKeySet& receiveKeys) = 0;
        // A trusted PBX's SAS in the record's first slot.
        virtual void sasRelayed(const qor::string& sas, bool verified, bool disclosure, uint32_t cacheFlags) = 0;
        // Null when no context can be built.
        virtual qor::auto_ptr<TrialReceiver> trialReceiver(const SrtpKeySet& receiveKeys) = 0;
    };

    // What the engine is made from: a value; what it points to is borrowed for the engine's life.
    struct Options
    {
        const Settings::Srtp::Zrtp* settings = nullptr;
        Bridge::Zrtp::ICache* cache = nullptr;
        ZrtpTotalHashes* totalHashes = nullptr;
        // The multistream key of the session, once its first stream has one.
        SessionSharedInfo* sessionShared = nullptr;
        // Only the session's audio stream offers Diffie-Hellman and preshared exchanges.
        bool audioStream = true;
        // The system's clock when empty.
        Clock clock;
        // The log tag.
        qor::string name;
        // The engine's stream; without one nothing is sent.
        Stream* stream = nullptr;
        // Where the tick and the notifications run; the platform loop when null.
        qor::shared_ptr<qor::message::dispatcher> dispatcher;
    };

    // Draws the hash chain, reads the local ZID, composes the own Hello and links into the session's shared
    // info; Inactive.
    explicit NetworkZrtp(Options options);
    NetworkZrtp(const NetworkZrtp&) = delete;
    NetworkZrtp& operator=(const NetworkZrtp&) = delete;
    ~NetworkZrtp();

    // The exchange's state, as the engine reads and fills it. Part of the engine, under its lock.
    struct Keys
    {
        unsigned char h0[32] = {};
        unsigned char h1[32] = {};
        unsigned char h2[32] = {};
        unsigned char h3[32] = {};
        HelloRecord ownHello;
        PeerInfo peer;
        // Negotiated; until then the first entries of the own lists.
        HashType hash = HashType::Unspecified;
        CipherType cipher = CipherType::Unspecified;
        AuthTagType authTag = AuthTagType::Unspecified;
        KeyAgreementType keyAgreement = KeyAgreementType::Unspecified;
        SasType sasType = SasType::Unspecified;
        // The messages as sent or received, preamble to MAC.
        qor::array<unsigned char> ownHelloMessage;
        qor::array<unsigned char> peerHelloMessage;
        qor::array<unsigned char> commitMessage;
        qor::array<unsigned char> dhPart1Message;
        qor::array<unsigned char> dhPart2Message;
        CommitRecord commit;
        // Our private value (room for 66 bytes), then our public value (room for 384).
        unsigned char privateValue[66] = {};
        unsigned char publicValue[384] = {};
        // rs1, rs2, auxsecret and pbxsecret: cached, or random in their absence.
        unsigned char rs1[32] = {};
        unsigned char rs2[32] = {};
        unsigned char auxSecret[32] = {};
        unsigned char pbxSecret[32] = {};
        Bridge::Zrtp::CacheEntry cacheEntry;
        // rs1, rs2, pbxsecret, auxsecret: 0 matched, 1 not matched, 2 not cached.
        int32_t secretMatch[4] = {2, 2, 2, 2};
        bool cacheMismatch = false;
        qor::secure_buffer presharedKey;
        qor::secure_buffer s0;
        qor::secure_buffer zrtpSess;
        uint32_t sasValue = 0;
        qor::secure_buffer ownMacKey;
        qor::secure_buffer peerMacKey;
        qor::secure_buffer ownZrtpKey;
        qor::secure_buffer peerZrtpKey;
        SrtpKeySet sendKeys;
        SrtpKeySet receiveKeys;

        ~Keys();
    };
    Keys& keys() noexcept { return mKeys; }
    const Keys& keys() const noexcept { return mKeys; }

    // The Hello as we send it: MAC keyed with H2.
    void writeOwnHelloMessage(qor::array<unsigned char>& bytes);
    // "zrtp-hash:1.10 " and the upper-case SHA-256 of the own Hello.
    qor::string zrtpHashAttribute();
    // Into the peer's record; see parseHelloRecord.
    bool parseHelloMessage(qor::array_const_ref<unsigned char> message, uint32_t& errorCode);
    // By the negotiated key agreement; 0 or 0x10.
    uint32_t parseDhPartMessage(qor::array_const_ref<unsigned char> message);
    // With the peer's keys: 0, or 0x10 for any fault. Replaces the SAS scheme and, from a trusted PBX, the value.
    uint32_t parseSasRelayMessage(qor::array_const_ref<unsigned char> message);
    // With the own keys, H0 and the SAS-verified bit.
    void writeConfirmPacket(qor::array<unsigned char>& bytes, uint16_t sequence, uint32_t ssrc, bool confirm1);
    // The peer's Confirm, MAC checked before it is decrypted: 0, 0x10 when short, 0x70 for a bad MAC. Fills
    // the peer's H0, flags and expiration interval.
    uint32_t parseConfirmMessage(qor::array_const_ref<unsigned char> message);

    // The peer's Hello is accepted: the retained secrets of its ZID, or random ones.
    void loadRetainedSecrets();
    void computeSecretIds(unsigned char (&rs1Id)[8], unsigned char (&rs2Id)[8], unsigned char (&auxSecretId)[8],
                          unsigned char (&pbxSecretId)[8], qor::array_const_ref<char> role,
                          qor::array_const_ref<unsigned char> h3) const;
    // With the negotiated hash; the Zfone forms write the lengths little-endian and swap the HMAC's key and data.
    void computePresharedKey(qor::secure_buffer& out, Hash& hash, bool withAux, bool withPbx) const;
    void computePresharedKeyZfone(qor::secure_buffer& out, Hash& hash, bool withAux, bool withPbx) const;
    void computePresharedKeyId(unsigned char (&out)[8], qor::array_const_ref<unsigned char> key) const;
    void computePresharedKeyIdZfone(unsigned char (&out)[8], qor::array_const_ref<unsigned char> key) const;
    // The responder's search for the Commit's key ID; the match becomes the preshared key.
    bool findPresharedKey(qor::secure_buffer& out, qor::array_const_ref<unsigned char> keyId) const;
    // Total hash to SRTP keys: 0, 0x61 for a peer value refused, 0x80 for a total hash seen before.
    void calculateKeysAndUpdateCacheEntry(uint32_t& errorCode, bool initiator);
    // The retained, auxiliary and PBX secrets both sides hold (null where they differ), noted in the cache entry.
    void matchRetainedSecrets(bool initiator, const unsigned char*& s1, const unsigned char*& s2,
                              const unsigned char*& s3);
    // s0 of a Diffie-Hellman exchange; false when the peer's public value is refused.
    bool dhSharedSecret(Hash& hash, bool initiator, const qor::secure_buffer& totalHash, qor::secure_buffer& s0);
    // From s0: the session key and SAS (unless multistream), the HMAC and ZRTP keys, the next retained secret
    // and the SRTP keys; s0 is kept.
    void deriveKeys(qor::secure_buffer& s0, qor::array_const_ref<unsigned char> context, bool initiator);
    // Stores the cache entry (pending on a mismatch); unless multistream.
    void finishKeyExchange(bool initiator);
    // The negotiated SAS; nothing for a multistream exchange.
    void renderSas(qor::string& out) const;
    // The security description of the stream: the SRTP suite's name, ", ZRTP " and the key agreement's short name.
    void appendDescription(qor::string& out) const;

    // The cache entry's Unix seconds: from 2^31 on they stay at 2^31 - 1, so the entry counts as expired.
    static int32_t clampedUnixSeconds(int64_t seconds) noexcept;

    // The exchange: back to Inactive, then started (passive: our Hello only answers the peer's).
    void reset();
    void start(bool passive);
    State state() const;
    // The message is posted once whenever a tick finds the state other than the one given, and at once when
    // it differs already.
    void setStateObserver(State observedState, qor::auto_ptr<qor::message> message);
    qor::array<ErrorEntry> errors() const;
    // Every datagram of the RTP socket that is not RTCP or DTLS: true when it is a ZRTP packet, consumed.
    bool processIncomingPacket(const unsigned char* data, int32_t size);
    // An RTP packet that the installed transform rejected (every one without a transform): in
    // WaitingForConf2Ack one that authenticates under the derived keys stands for Conf2ACK.
    void secureMediaReceived(qor::array_const_ref<unsigned char> rtpPacket);

private:
    struct OutgoingPacket
    {
        MessageType type = MessageType::Hello;
        qor::array<unsigned char> bytes;
        int32_t sends = 0;
        int32_t countdown = 0;
        int32_t maxSends = 0;
        int32_t initialInterval = 0;
        int32_t maxInterval = 0;
        void (NetworkZrtp::*timeoutHandler)() = nullptr;
    };
    qor::auto_ptr<OutgoingPacket> newRetransmission(MessageType type) const;

    void startNow();
    void sessionSharedInfoChanged();
    void processIncomingMessage(uint16_t sequence, uint32_t ssrc, qor::array_const_ref<unsigned char> message);
    void dispatchMessage(MessageType type, qor::array_const_ref<unsigned char> message);
    // The messages of the discovery states (Hello and HelloACK, and an Error's acknowledgement): false in any
    // other state.
    bool dispatchDiscoveryMessage(MessageType type, qor::array_const_ref<unsigned char> message);
    // The messages of the key agreement and confirmation states.
    void dispatchExchangeMessage(MessageType type, qor::array_const_ref<unsigned char> message);
    void retransmissionTick();
    void publishSessionSharedInfo();
    void setState(State next);
    void removePackets(MessageType type);
    void reportError(uint32_t code);
    void enterErrorState(uint32_t code, qor::array_const_ref<char> text);
    void helloTimedOut();
    void commitTimedOut();
    void queueOnce(qor::array<unsigned char> packet);
    // Just before a packet goes out: numbered before the last one sent (a resend), it gets the next number.
    void numberInOrder(qor::array<unsigned char>& packet);
    void retransmit(qor::auto_ptr<OutgoingPacket> packet);
    void sendHello();
    void sendSimple(MessageType type);
    uint32_t newSequenceNumber() noexcept { return mNextSequence++; }
    // The SSRC our packets carry; 0 before a stream is attached.
    uint32_t streamSsrc() const noexcept { return mOptions.stream ? mOptions.stream->ssrc() : 0; }
    // Confirm1 written once and queued: the responder then waits for Confirm2.
    void sendConfirm1();

    bool processIncomingHelloMessage(qor::array_const_ref<unsigned char> message);
    uint32_t negotiateAlgorithms();
    void startKeyExchange();
    void processIncomingCommitMessage(qor::array_const_ref<unsigned char> message);
    void proceedAsTheResponder(const CommitRecord& commit);
    void processIncomingDhPart1Message(qor::array_const_ref<unsigned char> message);
    void processIncomingDhPart2Message(qor::array_const_ref<unsigned char> message);
    void processIncomingConfirm1Message(qor::array_const_ref<unsigned char> message);
    void processIncomingConfirm2Message(qor::array_const_ref<unsigned char> message);
    void processIncomingSasRelayMessage(qor::array_const_ref<unsigned char> message);
    void completeAsInitiator();
    void finishWithStream(bool initiator);
    // Key pair or keys outside the lock, called with it held: false when the state moved meanwhile. The analysis
    // does not follow a held section left and entered again; the checked builds assert it held.
    bool generateKeyPairUnlocked() QOR_NO_THREAD_SAFETY_ANALYSIS;
    bool calculateKeysUnlocked(uint32_t& errorCode, bool initiator) QOR_NO_THREAD_SAFETY_ANALYSIS;
    bool verifyMac(qor::array_const_ref<unsigned char> message, const unsigned char (&key)[32],
                   qor::array_const_ref<char> what);
    bool verifyCommitHvi();
    void writeCommit(qor::array<unsigned char>& packet, uint16_t sequence, const CommitRecord& commit);

    mutable qor::thread::mutex mLock;
    State mState = State::Inactive;
    State mObservedState = State::Inactive;
    bool mPassive = false;
    qor::array<ErrorEntry> mErrors;
    uint32_t mNextSequence = 0;
    uint16_t mLastSentSequence = 0;
    bool mSentSinceReset = false;
    qor::array<qor::auto_ptr<OutgoingPacket>> mRetransmissions;
    qor::array<qor::array<unsigned char>> mSendQueue;
    bool mPeerHeard = false;
    int32_t mProtocolTimeoutTicks = 0;
    int32_t mProtocolCountdown = 0;
    int32_t mMaxRetransmissionCount = 0;
    qor::array<unsigned char> mOurCommitMessage;
    qor::array<unsigned char> mPeerCommitMessage;
    qor::auto_ptr<OutgoingPacket> mPendingDhPart;
    qor::array<unsigned char> mConfirmPacket;
    unsigned char mOurHvi[32] = {};
    unsigned char mOurNonce[16] = {};
    bool mSasRelayAccepted = false;
    // Set while a calculation runs outside the lock.
    bool mBusy = false;
    qor::auto_ptr<TrialReceiver> mTrial;
    qor::message::notifier mStateNotifier;
    qor::message::notifier mSharedInfoLink;
    qor::message::sender mTickSender;

    int64_t now() const;
    void composeOwnHello();
    // The lengths and secrets of a preshared key: big-endian lengths, or little-endian in the Zfone form.
    void hashPresharedSecrets(qor::secure_buffer& out, Hash& hash, bool withAux, bool withPbx, bool littleEndian) const;
    int32_t hashLength() const noexcept { return hashLengthInBits(mKeys.hash) / 8; }

    Options mOptions;
    Keys mKeys;
};
} // namespace Rtp::Private

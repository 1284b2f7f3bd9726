// ZRTP identifiers, hash objects, message builders and parsers.
#include "rtp/Rtp_NetworkZrtp.h"

#include "core/qor_byte_order.h"
#include "core/qor_byte_reader.h"
#include "core/qor_hash_crc32c.h"
#include "core/qor_wipe.h"
#include "crypto/qor_hmac.h"

#include <cstring>

namespace Rtp::Private
{
namespace
{
using Z = NetworkZrtp;
using bytes_view = qor::array_const_ref<unsigned char>;

// Second word of the packet header. wrapMessage writes it, while unwrapPacket and looksLikePacket
// compare against it, so both directions have to share this one constant.
constexpr uint32_t cookie = 0x5A525450;

// The id is the exact text that goes on the wire, blanks included; the name is the readable form
// for display. Both are string literals, so the views handed out by the lookups stay valid.
struct Names
{
    const char* id;
    const char* name;
};

// A row's position fixes the enum value it belongs to: row 0 is value 1, row 3 is value 4.
// Reordering rows or inserting one without the same change in HashType would silently change what
// is sent and what is parsed. The same holds for the tables below.
constexpr Names hashNames[] = {
    {"S256", "SHA-2 256-bit"}, {"S384", "SHA-2 384-bit"}, {"N256", "SHA-3 256-bit"}, {"N384", "SHA-3 384-bit"}};
constexpr Names cipherNames[] = {{"AES1", "AES 128-bit"},      {"AES2", "AES 192-bit"},
                                 {"AES3", "AES 256-bit"},      {"2FS1", "Two Fish 128-bit"},
                                 {"2FS2", "Two Fish 192-bit"}, {"2FS3", "Two Fish 256-bit"}};
constexpr Names authTagNames[] = {{"HS32", "HMAC-SHA1 32-bit"},
                                  {"HS80", "HMAC-SHA1 80-bit"},
                                  {"SK32", "Skein-512-MAC 32-bit"},
                                  {"SK64", "Skein-512-MAC 64-bit"}};
constexpr Names keyAgreementNames[] = {{"DH3k", "Finite Field Diffie-Hellman with 3072-bit Prime"},
                                       {"DH2k", "Finite Field Diffie-Hellman with 2048-bit Prime"},
                                       {"EC25", "Elliptic Curve Diffie-Hellman with 256-bit Prime"},
                                       {"EC38", "Elliptic Curve Diffie-Hellman with 384-bit Prime"},
                                       {"EC52", "Elliptic Curve Diffie-Hellman with 521-bit Prime"},
                                       {"Prsh", "Pre-Shared"},
                                       {"Mult", "Multi-Stream"}};
// Runs parallel to keyAgreementNames and is indexed by the same enum value, so a new key agreement
// needs a row in both tables.
constexpr const char* keyAgreementShortNames[] = {"DH3k", "DH2k", "EC25", "EC38", "EC52", "Pre-Shared", "Multi-Stream"};
// The blank at the end of the Base32 id is part of it: ids are compared and written as exactly 4
// bytes.
constexpr Names sasNames[] = {{"B32 ", "Base32"}, {"B256", "Base256"}};
// Unlike the other tables, this one starts at value 0, so Hello is row 0 and there is no
// unspecified value. The ids are padded with blanks to 8 bytes, the size of the type block.
constexpr Names messageNames[] = {
    {"Hello   ", "Hello"},    {"HelloACK", "HelloAck"},    {"Commit  ", "Commit"},   {"DHPart1 ", "DhPart1"},
    {"DHPart2 ", "DhPart2"},  {"Confirm1", "Confirm1"},    {"Confirm2", "Confirm2"}, {"Conf2ACK", "Conf2Ack"},
    {"SASrelay", "SasRelay"}, {"RelayACK", "SasRelayAck"}, {"Error   ", "Error"},    {"ErrorACK", "ErrorAck"},
    {"Ping    ", "Ping"},     {"PingACK ", "PingAck"},     {"GoClear ", "GoClear"},  {"ClearACK", "ClearAck"},
};

// Tables start at value 1; value 0 is Unspecified.
template <size_t N, typename E>
qor::array_const_ref<char> idOf(const Names (&table)[N], E value) noexcept
{
    // Value 1 reads row 0. Value 0 and values past the table yield a substitute that is also 4
    // characters long, so a message built from a bad value still keeps its word layout.
    const int32_t i = int32_t(value);
    return i >= 1 && size_t(i) <= N ? qor::array_const_ref<char>(table[i - 1].id) : qor::array_const_ref<char>("Bug!");
}

template <size_t N, typename E>
qor::array_const_ref<char> nameOf(const Names (&table)[N], E value) noexcept
{
    // Value 0 gets a text of its own here, because an algorithm that is not chosen yet is a normal
    // state to display, while other values outside the table are marked as wrong.
    const int32_t i = int32_t(value);
    if (i == 0)
        return "Unspecified";
    return i >= 1 && size_t(i) <= N ? qor::array_const_ref<char>(table[i - 1].name) : qor::array_const_ref<char>("!!!");
}

// The inverse of idOf: a match in row i gives value i + 1, so "AES3" in row 2 becomes cipher value
// 3. The comparison is bytewise and case-sensitive. Without a match, out keeps its old value.
template <size_t N, typename E>
bool parseId(const Names (&table)[N], bytes_view id, E& out) noexcept
{
    if (id.size() != 4)
        return false;
    for (size_t i = 0; i < N; ++i)
        if (std::memcmp(table[i].id, id.data(), 4) == 0) {
            out = E(int32_t(i) + 1);
            return true;
        }
    return false;
}

// Writes the characters as they are, without terminator or padding, so the id must already have
// its full 4 or 8 characters.
void appendId(qor::byte_writer& out, qor::array_const_ref<char> id)
{
    out.bytes(bytes_view(reinterpret_cast<const unsigned char*>(id.data()), id.size()));
}

// A message: the preamble, the length in words and the type block, then its body; the length counts the whole
// message with the MAC that `finish` appends.
class MessageWriter : public qor::byte_writer
{
public:
    // The start offset is taken before anything is written, so the buffer may already hold other
    // bytes and the MAC will still cover this message alone. The length is unknown at this point
    // and is left as a 2-byte gap that finish fills.
    MessageWriter(qor::array<unsigned char>& out, Z::MessageType type)
        : qor::byte_writer(out), mOut(out), mStart(out.size())
    {
        u16(0x505A);
        mLength = placeholder(2);
        appendId(*this, Z::messageTypeBlock(type));
    }

    // The byte count comes from the array type, so a field is written with its full declared size.
    // The return type is MessageWriter rather than the base writer, which keeps calls to field
    // chainable.
    template <size_t N>
    MessageWriter& field(const unsigned char (&value)[N])
    {
        bytes(bytes_view(value, int32_t(N)));
        return *this;
    }

    // Without a MAC.
    void finish() { setLength(0); }
    // The length has to be final before the MAC is computed, since the MAC covers the length field
    // too. It therefore already counts the 8 MAC bytes that are appended afterwards. The mac
    // object must arrive keyed and without earlier input.
    void finish(Z::Hash& mac)
    {
        setLength(8);
        mac.update(bytes_view(mOut.data() + mStart, mOut.size() - mStart));
        Z::appendMac(mOut, mac);
    }

private:
    // The preamble and the length field stand in front of what the field counts behind it.
    void setLength(int32_t macLength) { fill(mLength, uint64_t((4 + behind(mLength) + macLength) / 4)); }

    qor::array<unsigned char>& mOut;
    int32_t mStart;
    length_mark mLength;
};

// Copies exactly as many bytes as the array holds. If the reader has too few left, the array stays
// untouched and the result is false.
template <size_t N>
bool readField(qor::byte_reader& in, unsigned char (&field)[N]) noexcept
{
    bytes_view bytes;
    if (!in.take(int64_t(N), bytes))
        return false;
    std::memcpy(field, bytes.data(), N);
    return true;
}

// Reads count ids of 4 bytes. An unknown id is still consumed, so the next list starts at the
// right place, and list.count may end up lower than count. False means that the message ended too
// early, not that an id was unknown.
template <typename E, typename Parse>
bool readList(qor::byte_reader& in, int32_t count, Z::AlgorithmList<E>& list, Parse parse)
{
    list.count = 0;
    for (int32_t i = 0; i < count; ++i) {
        bytes_view id;
        if (!in.take(4, id))
            return false;
        E value{};
        // Unknown ids are skipped: a peer may offer newer algorithms beside ours.
        if (parse(id, value))
            list.append(value);
    }
    return true;
}

} // namespace

// The plain hashes and the HMACs over the base library's computers.
class NetworkZrtp::Hash_SHA256 final : public Hash
{
public:
    // Input may come in several pieces; the digest is that of the pieces joined together. This
    // lets callers hash several messages in a row without copying them into one buffer.
    void update(bytes_view bytes) override { mComputer.update(bytes); }
    void finish(qor::secure_buffer& out) override { out.assign(mComputer.finish().view()); }
    void reset() override { mComputer.reset(); }

private:
    qor::hash::sha256::computer_optimized mComputer;
};

class NetworkZrtp::Hash_SHA384 final : public Hash
{
public:
    void update(bytes_view bytes) override { mComputer.update(bytes); }
    void finish(qor::secure_buffer& out) override { out.assign(mComputer.finish().view()); }
    void reset() override { mComputer.reset(); }

private:
    qor::hash::sha384::computer_optimized mComputer;
};

class NetworkZrtp::Hash_HMAC_SHA256 final : public Hash
{
public:
    // The key is fixed at construction, so a different key needs a new object. createHmac is where
    // these objects are made.
    explicit Hash_HMAC_SHA256(bytes_view key) : mMac(key) {}
    void update(bytes_view bytes) override { mMac.update(bytes); }
    void finish(qor::secure_buffer& out) override { out.assign(mMac.finish().view()); }
    void reset() override { mMac.reset(); }

private:
    qor::hash::hmac_sha256 mMac;
};

class NetworkZrtp::Hash_HMAC_SHA384 final : public Hash
{
public:
    explicit Hash_HMAC_SHA384(bytes_view key) : mMac(key) {}
    void update(bytes_view bytes) override { mMac.update(bytes); }
    void finish(qor::secure_buffer& out) override { out.assign(mMac.finish().view()); }
    void reset() override { mMac.reset(); }

private:
    qor::hash::hmac_sha384 mMac;
};

// The SHA-3 types have ids and names in the tables but no computer here, so they give a null
// pointer just as Unspecified does. Callers must check the result before using it.
qor::auto_ptr<NetworkZrtp::Hash> NetworkZrtp::createHash(HashType type)
{
    switch (type) {
    case HashType::Sha256:
        return qor::auto_ptr<Hash>(new Hash_SHA256());
    case HashType::Sha384:
        return qor::auto_ptr<Hash>(new Hash_SHA384());
    default:
        return nullptr;
    }
}

// Supports the same two types as createHash and returns null for the rest. The caller owns the
// object.
qor::auto_ptr<NetworkZrtp::Hash> NetworkZrtp::createHmac(HashType type, bytes_view key)
{
    switch (type) {
    case HashType::Sha256:
        return qor::auto_ptr<Hash>(new Hash_HMAC_SHA256(key));
    case HashType::Sha384:
        return qor::auto_ptr<Hash>(new Hash_HMAC_SHA384(key));
    default:
        return nullptr;
    }
}

qor::array_const_ref<char> NetworkZrtp::hashTypeId(HashType value) noexcept
{
    return idOf(hashNames, value);
}
qor::array_const_ref<char> NetworkZrtp::cipherTypeId(CipherType value) noexcept
{
    return idOf(cipherNames, value);
}
qor::array_const_ref<char> NetworkZrtp::authTagTypeId(AuthTagType value) noexcept
{
    return idOf(authTagNames, value);
}
qor::array_const_ref<char> NetworkZrtp::keyAgreementTypeId(KeyAgreementType value) noexcept
{
    return idOf(keyAgreementNames, value);
}
qor::array_const_ref<char> NetworkZrtp::sasTypeId(SasType value) noexcept
{
    return idOf(sasNames, value);
}
// Indexes from 0, so idOf with its offset of 1 cannot be used here. The substitute text has 8
// characters to keep the type block at its fixed size.
qor::array_const_ref<char> NetworkZrtp::messageTypeBlock(MessageType value) noexcept
{
    const int32_t i = int32_t(value);
    return i >= 0 && size_t(i) < std::size(messageNames) ? qor::array_const_ref<char>(messageNames[i].id)
                                                         : qor::array_const_ref<char>("Bug     ");
}
qor::array_const_ref<char> NetworkZrtp::hashTypeName(HashType value) noexcept
{
    return nameOf(hashNames, value);
}
qor::array_const_ref<char> NetworkZrtp::cipherTypeName(CipherType value) noexcept
{
    return nameOf(cipherNames, value);
}
qor::array_const_ref<char> NetworkZrtp::authTagTypeName(AuthTagType value) noexcept
{
    return nameOf(authTagNames, value);
}
qor::array_const_ref<char> NetworkZrtp::keyAgreementTypeName(KeyAgreementType value) noexcept
{
    return nameOf(keyAgreementNames, value);
}
// Repeats the range rules of nameOf, because this table holds plain strings instead of id and name
// pairs.
qor::array_const_ref<char> NetworkZrtp::keyAgreementShortName(KeyAgreementType value) noexcept
{
    const int32_t i = int32_t(value);
    if (i == 0)
        return "Unspecified";
    return i >= 1 && size_t(i) <= std::size(keyAgreementShortNames)
               ? qor::array_const_ref<char>(keyAgreementShortNames[i - 1])
               : qor::array_const_ref<char>("!!!");
}
qor::array_const_ref<char> NetworkZrtp::sasTypeName(SasType value) noexcept
{
    return nameOf(sasNames, value);
}
qor::array_const_ref<char> NetworkZrtp::messageTypeName(MessageType value) noexcept
{
    const int32_t i = int32_t(value);
    return i >= 0 && size_t(i) < std::size(messageNames) ? qor::array_const_ref<char>(messageNames[i].name)
                                                         : qor::array_const_ref<char>("!!!");
}

bool NetworkZrtp::parseHashType(bytes_view id, HashType& out) noexcept
{
    return parseId(hashNames, id, out);
}
bool NetworkZrtp::parseCipherType(bytes_view id, CipherType& out) noexcept
{
    return parseId(cipherNames, id, out);
}
bool NetworkZrtp::parseAuthTagType(bytes_view id, AuthTagType& out) noexcept
{
    return parseId(authTagNames, id, out);
}
bool NetworkZrtp::parseKeyAgreementType(bytes_view id, KeyAgreementType& out) noexcept
{
    return parseId(keyAgreementNames, id, out);
}
bool NetworkZrtp::parseSasType(bytes_view id, SasType& out) noexcept
{
    return parseId(sasNames, id, out);
}
// Row i gives value i with no offset, matching messageTypeBlock. The padding takes part in the
// comparison, so "Hello" without its three blanks would be refused by the size check.
bool NetworkZrtp::parseMessageType(bytes_view block, MessageType& out) noexcept
{
    if (block.size() != 8)
        return false;
    for (size_t i = 0; i < std::size(messageNames); ++i)
        if (std::memcmp(messageNames[i].id, block.data(), 8) == 0) {
            out = MessageType(int32_t(i));
            return true;
        }
    return false;
}

// An unspecified cipher yields 0, which carries through to cipherKeyLengthInBytes and, for the
// finite field agreements, to privateValueLength.
int32_t NetworkZrtp::cipherKeyLengthInBits(CipherType value) noexcept
{
    switch (value) {
    case CipherType::Aes128:
    case CipherType::TwoFish128:
        return 128;
    case CipherType::Aes192:
    case CipherType::TwoFish192:
        return 192;
    case CipherType::Aes256:
    case CipherType::TwoFish256:
        return 256;
    default:
        return 0;
    }
}

int32_t NetworkZrtp::cipherKeyLengthInBytes(CipherType value) noexcept
{
    return cipherKeyLengthInBits(value) / 8;
}

// Lengths are known for the SHA-3 types as well, so a nonzero result does not mean that createHash
// can make the object.
int32_t NetworkZrtp::hashLengthInBits(HashType value) noexcept
{
    switch (value) {
    case HashType::Sha256:
    case HashType::Sha3_256:
        return 256;
    case HashType::Sha384:
    case HashType::Sha3_384:
        return 384;
    default:
        return 0;
    }
}

// Length in bytes of the shared secret, which is the size of the prime: 3072 / 8 = 384. The
// 521-bit curve does not divide evenly and rounds up to 66 bytes. Modes without a Diffie-Hellman
// exchange give 0.
int32_t NetworkZrtp::dhResultLength(KeyAgreementType value) noexcept
{
    switch (value) {
    case KeyAgreementType::Dh3072:
        return 384;
    case KeyAgreementType::Dh2048:
        return 256;
    case KeyAgreementType::Ecdh256:
        return 32;
    case KeyAgreementType::Ecdh384:
        return 48;
    case KeyAgreementType::Ecdh521:
        return 66;
    default:
        return 0;
    }
}

// A finite field public value is as long as the prime, while a curve point consists of two
// coordinates: the 521-bit curve takes 2 * 66 = 132 bytes. All these lengths are multiples of 4,
// which the word count in the message header relies on.
int32_t NetworkZrtp::publicValueLength(KeyAgreementType value) noexcept
{
    switch (value) {
    case KeyAgreementType::Dh3072:
    case KeyAgreementType::Dh2048:
        return dhResultLength(value);
    case KeyAgreementType::Ecdh256:
    case KeyAgreementType::Ecdh384:
    case KeyAgreementType::Ecdh521:
        return 2 * dhResultLength(value);
    default:
        return 0;
    }
}

// For the finite field groups the exponent is twice the cipher key length, so AES-256 gives 2 * 32
// = 64 bytes and the cipher must be chosen first. For the curves the cipher plays no part and the
// length is that of the field.
int32_t NetworkZrtp::privateValueLength(KeyAgreementType agreement, CipherType cipher) noexcept
{
    switch (agreement) {
    case KeyAgreementType::Dh3072:
    case KeyAgreementType::Dh2048:
        return cipherKeyLengthInBytes(cipher) * 2;
    case KeyAgreementType::Ecdh256:
    case KeyAgreementType::Ecdh384:
    case KeyAgreementType::Ecdh521:
        return dhResultLength(agreement);
    default:
        return 0;
    }
}

// Compares the parsed content, not the received bytes. Ids that readList skipped and the MAC do
// not take part, so two different messages can yield equal records.
bool operator==(const NetworkZrtp::HelloRecord& a, const NetworkZrtp::HelloRecord& b) noexcept
{
    return std::memcmp(a.version, b.version, 4) == 0 && std::memcmp(a.clientId, b.clientId, 16) == 0 &&
           std::memcmp(a.h3, b.h3, 32) == 0 && std::memcmp(a.zid, b.zid, 12) == 0 &&
           a.signatureCapable == b.signatureCapable && a.mitm == b.mitm && a.passiveFlag == b.passiveFlag &&
           a.hashes == b.hashes && a.ciphers == b.ciphers && a.authTags == b.authTags &&
           a.keyAgreements == b.keyAgreements && a.sasTypes == b.sasTypes;
}

bool operator==(const NetworkZrtp::CommitRecord& a, const NetworkZrtp::CommitRecord& b) noexcept
{
    using KA = NetworkZrtp::KeyAgreementType;
    // These fields are present in every commit. The key agreement is among them, so if the two
    // records differ in it the result is already false, and choosing the branch below by a alone
    // is enough.
    bool same = std::memcmp(a.h2, b.h2, 32) == 0 && std::memcmp(a.zid, b.zid, 12) == 0 && a.hash == b.hash &&
                a.cipher == b.cipher && a.authTag == b.authTag && a.keyAgreement == b.keyAgreement &&
                a.sasType == b.sasType;
    // Just the fields that this key agreement puts on the wire are compared. parseCommitMessage
    // does not fill the others, so they must not influence the result.
    if (a.keyAgreement == KA::PreShared)
        same =
            same && std::memcmp(a.preSharedNonce, b.preSharedNonce, 16) == 0 && std::memcmp(a.keyId, b.keyId, 8) == 0;
    else if (a.keyAgreement == KA::MultiStream)
        same = same && std::memcmp(a.multiStreamNonce, b.multiStreamNonce, 16) == 0;
    else
        same = same && std::memcmp(a.hvi, b.hvi, 32) == 0;
    return same;
}

bool operator==(const NetworkZrtp::DhPartRecord& a, const NetworkZrtp::DhPartRecord& b) noexcept
{
    // pvLength is compared ahead of the public values, so the last memcmp runs with a length that
    // holds for both records. Bytes of pv beyond that length are ignored.
    return std::memcmp(a.h1, b.h1, 32) == 0 && std::memcmp(a.rs1Id, b.rs1Id, 8) == 0 &&
           std::memcmp(a.rs2Id, b.rs2Id, 8) == 0 && std::memcmp(a.auxSecretId, b.auxSecretId, 8) == 0 &&
           std::memcmp(a.pbxSecretId, b.pbxSecretId, 8) == 0 && a.pvLength == b.pvLength &&
           std::memcmp(a.pv, b.pv, size_t(a.pvLength)) == 0;
}

// Appends the whole digest and then cuts it back to its first 8 bytes: with SHA-256, 32 bytes go
// in and 24 come off. The digest must have at least 8 bytes. This finishes mac, so its result is
// used up here.
void NetworkZrtp::appendMac(qor::array<unsigned char>& bytes, Hash& mac)
{
    qor::secure_buffer digest;
    mac.finish(digest);
    bytes.append(digest.view());
    bytes.pop_back(digest.size() - 8);
}

// The size is 88 bytes plus 4 for each listed algorithm: 12 header, 4 version, 16 client id, 32
// h3, 12 zid, 4 flags and 8 MAC. parseHelloRecord checks for the same sum.
void NetworkZrtp::writeHelloMessage(qor::array<unsigned char>& bytes, const HelloRecord& hello, Hash& mac)
{
    MessageWriter out(bytes, MessageType::Hello);
    out.field(hello.version).field(hello.clientId).field(hello.h3).field(hello.zid);
    // Each count has four bits, so a list may hold at most 15 entries; a larger count would spill
    // into its neighbour. Two hashes, three ciphers, two auth tags, one key agreement and one SAS
    // type without flags give 0x00023211.
    const uint32_t flags = (hello.signatureCapable ? 0x40000000u : 0) | (hello.mitm ? 0x20000000u : 0) |
                           (hello.passiveFlag ? 0x10000000u : 0) | uint32_t(hello.hashes.count) << 16 |
                           uint32_t(hello.ciphers.count) << 12 | uint32_t(hello.authTags.count) << 8 |
                           uint32_t(hello.keyAgreements.count) << 4 | uint32_t(hello.sasTypes.count);
    out.u32(flags);
    // The lists carry no markers of their own. The reader splits them by the counts above, so
    // their order must match both the order of the counts and that in parseHelloRecord.
    for (HashType v : hello.hashes.view())
        appendId(out, hashTypeId(v));
    for (CipherType v : hello.ciphers.view())
        appendId(out, cipherTypeId(v));
    for (AuthTagType v : hello.authTags.view())
        appendId(out, authTagTypeId(v));
    for (KeyAgreementType v : hello.keyAgreements.view())
        appendId(out, keyAgreementTypeId(v));
    for (SasType v : hello.sasTypes.view())
        appendId(out, sasTypeId(v));
    out.finish(mac);
}

void NetworkZrtp::writeCommitMessage(qor::array<unsigned char>& bytes, const CommitRecord& commit, Hash& mac)
{
    MessageWriter out(bytes, MessageType::Commit);
    out.field(commit.h2).field(commit.zid);
    appendId(out, hashTypeId(commit.hash));
    appendId(out, cipherTypeId(commit.cipher));
    appendId(out, authTagTypeId(commit.authTag));
    appendId(out, keyAgreementTypeId(commit.keyAgreement));
    appendId(out, sasTypeId(commit.sasType));
    // The end of the message depends on the key agreement, and so does its size: 16 + 8 bytes for
    // pre-shared make 108 in total, 16 for multi-stream make 100, and the 32 of hvi make 116.
    // parseCommitMessage relies on these sizes.
    if (commit.keyAgreement == KeyAgreementType::PreShared)
        out.field(commit.preSharedNonce).field(commit.keyId);
    else if (commit.keyAgreement == KeyAgreementType::MultiStream)
        out.field(commit.multiStreamNonce);
    else
        out.field(commit.hvi);
    out.finish(mac);
}

// Both parts share one layout; part1 changes nothing but the type block. pvLength must be set to
// match the key agreement, since the receiver derives the expected size from that and not from the
// message.
void NetworkZrtp::writeDhPartMessage(qor::array<unsigned char>& bytes, const DhPartRecord& dhPart, bool part1,
                                     Hash& mac)
{
    MessageWriter out(bytes, part1 ? MessageType::DhPart1 : MessageType::DhPart2);
    out.field(dhPart.h1).field(dhPart.rs1Id).field(dhPart.rs2Id).field(dhPart.auxSecretId).field(dhPart.pbxSecretId);
    out.bytes(bytes_view(dhPart.pv, dhPart.pvLength));
    out.finish(mac);
}

// For messages that consist of the header alone: 12 bytes, so the length field says 3 words.
void NetworkZrtp::writeSimpleMessage(qor::array<unsigned char>& bytes, MessageType type)
{
    MessageWriter(bytes, type).finish();
}

void NetworkZrtp::writeErrorMessage(qor::array<unsigned char>& bytes, uint32_t code)
{
    MessageWriter out(bytes, MessageType::Error);
    out.u32(code);
    out.finish();
}

bool NetworkZrtp::writePingAckMessage(qor::array<unsigned char>& bytes, const Bridge::Zrtp::Zid& localZid,
                                      bytes_view ping, uint32_t pingSsrc)
{
    // The Ping: the preamble, its length, its type block and version, then the endpoint hash.
    qor::byte_reader in(ping);
    bytes_view endpoint;
    // Checked before the writer is created, because its constructor already appends to bytes. A
    // malformed Ping therefore leaves the buffer unchanged.
    if (ping.size() != 24 || !in.skip(16) || !in.take(8, endpoint))
        return false;
    MessageWriter out(bytes, MessageType::PingAck);
    appendId(out, "1.10");
    // Our own endpoint hash, the first 8 bytes of the ZID, goes ahead of the one copied from the
    // Ping. The finished message has 12 + 4 + 8 + 8 + 4 = 36 bytes, or 9 words.
    out.bytes(bytes_view(localZid, 8)).bytes(endpoint).u32(pingSsrc);
    out.finish();
    return true;
}

void NetworkZrtp::wrapMessage(qor::array<unsigned char>& bytes, uint16_t sequence, uint32_t ssrc, bytes_view message)
{
    // The buffer is emptied first, so message must not be a view into it.
    bytes.clear();
    qor::byte_writer(bytes).u16(0x1000).u16(sequence).u32(cookie).u32(ssrc).bytes(message);
    qor::hash::crc32c::computer crc;
    // The CRC covers the header and the message, so it has to come last. It is stored
    // little-endian, unlike the other header numbers. Header and CRC add 16 bytes: a 12-byte
    // HelloACK becomes a 28-byte packet.
    bytes.append_uint32_le(crc.update(bytes.data(), uint32_t(bytes.size())).finish());
}

// Gives a finished packet a new sequence number, for instance before sending it again, without
// rebuilding the message. The number lies outside the message, so the message MAC stays valid and
// just the CRC must be redone.
void NetworkZrtp::renumberPacket(qor::array<unsigned char>& bytes, uint16_t sequence)
{
    // Shorter than header plus CRC means that there is nothing to renumber; the bytes are left as
    // they are.
    if (bytes.size() < 16)
        return;
    // Must happen before the CRC is computed, because the CRC covers the sequence number.
    qor::byte_order::store_be<uint16_t>(bytes.data() + 2, sequence);
    qor::hash::crc32c::computer crc;
    const uint32_t value = crc.update(bytes.data(), uint32_t(bytes.size() - 4)).finish();
    for (int32_t i = 0; i < 4; ++i)
        bytes[bytes.size() - 4 + i] = (unsigned char)(value >> (8 * i));
}

void NetworkZrtp::writeCommitPacket(qor::array<unsigned char>& bytes, uint16_t sequence, uint32_t ssrc,
                                    const CommitRecord& commit, Hash& mac)
{
    // The message is built in a buffer of its own, since wrapMessage clears its target before it
    // copies the message in.
    qor::array<unsigned char> message;
    writeCommitMessage(message, commit, mac);
    wrapMessage(bytes, sequence, ssrc, message);
}

void NetworkZrtp::writeDhPartPacket(qor::array<unsigned char>& bytes, uint16_t sequence, uint32_t ssrc,
                                    const DhPartRecord& dhPart, bool part1, Hash& mac)
{
    qor::array<unsigned char> message;
    writeDhPartMessage(message, dhPart, part1, mac);
    wrapMessage(bytes, sequence, ssrc, message);
}

// The outputs are set after the last check, so they keep their old values on failure. The message
// is a view into packet and is valid no longer than the packet's bytes.
bool NetworkZrtp::unwrapPacket(bytes_view packet, bytes_view& message, uint16_t& sequence, uint32_t& ssrc) noexcept
{
    // The header, the message and the CRC over both, which is little-endian.
    qor::byte_reader in(packet);
    uint8_t first = 0;
    uint16_t number = 0;
    uint32_t magic = 0;
    uint32_t source = 0;
    bytes_view body;
    bytes_view check;
    // RTP packets of version 2 begin with the bits 10, so a high nibble of 0001 tells the two
    // apart on a shared port. The body is what remains between the 12-byte header and the 4-byte
    // CRC, and needs at least 12 bytes for preamble, length and type block.
    if (packet.size() % 4 != 0 || !in.u8(first) || (first & 0xF0) != 0x10 || !in.skip(1) || !in.u16(number) ||
        !in.u32(magic) || magic != cookie || !in.u32(source) || !in.take(in.size() - 4, body) || body.size() < 12 ||
        !in.take(4, check))
        return false;
    qor::hash::crc32c::computer crc;
    if (crc.update(packet.data(), uint32_t(packet.size() - 4)).finish() !=
        qor::byte_order::load_le<uint32_t>(check.data()))
        return false;
    // The message's length counts its words from its preamble on.
    qor::byte_reader m(body);
    uint16_t preamble = 0;
    uint16_t words = 0;
    // The declared length must fill the body exactly. Later readers can thus rely on
    // message.size() and need not look at the length field again.
    if (!m.u16(preamble) || preamble != 0x505A || !m.u16(words) || int32_t(words) * 4 != body.size())
        return false;
    sequence = number;
    ssrc = source;
    message = body;
    return true;
}

// A cheap test for sorting incoming traffic. It checks neither the CRC nor the message length, so
// a packet that passes can still be refused by unwrapPacket.
bool NetworkZrtp::looksLikePacket(bytes_view packet) noexcept
{
    qor::byte_reader in(packet);
    uint8_t first = 0;
    uint32_t magic = 0;
    return packet.size() >= 16 && in.u8(first) && (first & 0xF0) == 0x10 && in.skip(3) && in.u32(magic) &&
           magic == cookie;
}

// Expects a message without packet header, as unwrapPacket returns it: the type block follows 2
// bytes of preamble and 2 of length. False also covers an unknown type.
bool NetworkZrtp::readMessageType(bytes_view message, MessageType& out) noexcept
{
    qor::byte_reader in(message);
    bytes_view block;
    return in.skip(4) && in.take(8, block) && parseMessageType(block, out);
}

// An Error message has a fixed size: the 12-byte header and the 4-byte code, without a MAC. The
// type itself is not checked, so call readMessageType first.
bool NetworkZrtp::readErrorCode(bytes_view message, uint32_t& code) noexcept
{
    qor::byte_reader in(message);
    return message.size() == 16 && in.skip(12) && in.u32(code);
}

// Looks at the size alone, not at the cookie or the CRC, so it suits packets that were already
// recognised or built here.
bool NetworkZrtp::readPacketSequence(bytes_view packet, uint16_t& sequence) noexcept
{
    qor::byte_reader in(packet);
    return packet.size() >= 16 && in.skip(2) && in.u16(sequence);
}

// Takes the message out of a packet without checking it; unwrapPacket is the one that verifies.
// The result is a view into packet, and is empty if the packet is too short for its header.
bytes_view NetworkZrtp::wrappedMessage(bytes_view packet) noexcept
{
    qor::byte_reader in(packet);
    bytes_view message;
    if (!in.skip(12) || !in.take(in.size() - 4, message))
        return {};
    return message;
}

bool NetworkZrtp::parseHelloRecord(bytes_view message, HelloRecord& out, uint32_t& errorCode,
                                   bool freeswitchCompatibility)
{
    // Set in advance so that the early returns below report a malformed message without further
    // code. The version check and the successful end replace it.
    errorCode = 0x10;
    // 88 bytes is a Hello with empty lists. Five lists of at most 15 ids add up to 5 * 15 * 4 =
    // 300 bytes more, hence 388.
    if (message.size() < 88 || message.size() > 388)
        return false;
    // Behind the preamble, the length and the type block.
    qor::byte_reader in(message);
    // Parsed into a local record so that out keeps its former content if a later check fails.
    HelloRecord hello;
    if (!in.skip(12) || !readField(in, hello.version))
        return false;
    const unsigned char* v = hello.version;
    const auto digit = [](unsigned char c) { return c >= '0' && c <= '9'; };
    if (!digit(v[0]) || v[1] != '.' || !digit(v[2]))
        return false;
    // The digits stay in their character codes, which is why the comparison value is built from
    // characters too. Version 1.1 gives 10 * 49 + 49 = 539, and 1.0 gives 538. The fourth version
    // character is not looked at.
    const int32_t version = 10 * v[0] + v[2];
    if (version != 10 * '1' + '1') {
        // A newer version is refused with code 0, so false together with 0 means that there is no
        // error to report. An older one gets 0x30. Callers have to look at both results.
        errorCode = version > 10 * '1' + '1' ? 0 : 0x30;
        return false;
    }
    uint32_t flags = 0;
    if (!readField(in, hello.clientId) || !readField(in, hello.h3) || !readField(in, hello.zid) || !in.u32(flags))
        return false;
    hello.signatureCapable = (flags & 0x40000000u) != 0;
    hello.mitm = (flags & 0x20000000u) != 0;
    hello.passiveFlag = (flags & 0x10000000u) != 0;
    const int32_t hc = int32_t(flags >> 16 & 15), cc = int32_t(flags >> 12 & 15), ac = int32_t(flags >> 8 & 15),
                  kc = int32_t(flags >> 4 & 15), sc = int32_t(flags & 15);
    // The counts must explain the size exactly, so the lists cannot reach into the 8 bytes of the
    // MAC. The MAC itself is not verified here.
    if (message.size() != 88 + 4 * (hc + cc + ac + kc + sc))
        return false;
    if (!readList(in, hc, hello.hashes, parseHashType) || !readList(in, cc, hello.ciphers, parseCipherType) ||
        !readList(in, ac, hello.authTags, parseAuthTagType) ||
        !readList(in, kc, hello.keyAgreements, parseKeyAgreementType) ||
        !readList(in, sc, hello.sasTypes, parseSasType))
        return false;
    // The algorithms that every endpoint must support, where the peer left room.
    const auto complete = [](auto& list, auto value) {
        // Missing algorithms go to the end, so what the peer listed itself keeps its place in the
        // order. Because of these additions and the skipped ids, writing the record again need not
        // reproduce the received bytes.
        if (!list.contains(value))
            list.append(value);
    };
    complete(hello.hashes, HashType::Sha256);
    complete(hello.ciphers, CipherType::Aes128);
    // With the compatibility setting, the 80-bit tag counts as offered just when the peer listed
    // it. The 32-bit tag is added in either case.
    if (!freeswitchCompatibility)
        complete(hello.authTags, AuthTagType::HmacSha1_80);
    complete(hello.authTags, AuthTagType::HmacSha1_32);
    complete(hello.keyAgreements, KeyAgreementType::Dh3072);
    complete(hello.sasTypes, SasType::Base32);
    out = hello;
    errorCode = 0;
    return true;
}

bool NetworkZrtp::parseCommitMessage(CommitRecord& out, bytes_view message)
{
    const int32_t n = message.size();
    // The three possible sizes; which of them applies is known once the key agreement has been
    // read.
    if (n != 100 && n != 108 && n != 116)
        return false;
    // Behind the preamble, the length and the type block.
    qor::byte_reader in(message);
    CommitRecord commit;
    bytes_view ids[5];
    if (!in.skip(12) || !readField(in, commit.h2) || !readField(in, commit.zid))
        return false;
    for (bytes_view& id : ids)
        if (!in.take(4, id))
            return false;
    // Unlike in a Hello, an unknown id is fatal here: a commit names one algorithm of each kind,
    // and there is no other to fall back on.
    if (!parseHashType(ids[0], commit.hash) || !parseCipherType(ids[1], commit.cipher) ||
        !parseAuthTagType(ids[2], commit.authTag) || !parseKeyAgreementType(ids[3], commit.keyAgreement) ||
        !parseSasType(ids[4], commit.sasType))
        return false;
    const int32_t expected = commit.keyAgreement == KeyAgreementType::MultiStream ? 100
                             : commit.keyAgreement == KeyAgreementType::PreShared ? 108
                                                                                  : 116;
    // Ties the size to the key agreement: a multi-stream commit of 116 bytes, for example, is
    // refused although 116 is a possible size.
    if (n != expected)
        return false;
    const bool read = commit.keyAgreement == KeyAgreementType::MultiStream ? readField(in, commit.multiStreamNonce)
                      : commit.keyAgreement == KeyAgreementType::PreShared
                          ? readField(in, commit.preSharedNonce) && readField(in, commit.keyId)
                          : readField(in, commit.hvi);
    if (!read)
        return false;
    out = commit;
    return true;
}

// Returns 0 on success and otherwise the error code, so the sense is opposite to that of the bool
// parsers. The message does not name its key agreement; the caller must supply the one from the
// commit.
uint32_t NetworkZrtp::parseDhPartRecord(bytes_view message, DhPartRecord& out, KeyAgreementType keyAgreement)
{
    const int32_t pvLength = publicValueLength(keyAgreement);
    // 84 is the 12-byte header, 32 for h1, four ids of 8 and the 8-byte MAC. With the 3072-bit
    // group the message must have 84 + 384 = 468 bytes.
    if (message.size() != 84 + pvLength)
        return 0x10;
    // Behind the preamble, the length and the type block; the MAC follows the public value.
    qor::byte_reader in(message);
    bytes_view pv;
    if (!in.skip(12) || !readField(in, out.h1) || !readField(in, out.rs1Id) || !readField(in, out.rs2Id) ||
        !readField(in, out.auxSecretId) || !readField(in, out.pbxSecretId) || !in.take(pvLength, pv))
        return 0x10;
    out.pvLength = pvLength;
    // out.pv must have room for the longest public value, the 384 bytes of the 3072-bit group.
    std::memcpy(out.pv, pv.data(), size_t(pvLength));
    return 0;
}

// Stores the result as the peer's Hello; a message that fails to parse leaves the stored one in
// place.
bool NetworkZrtp::parseHelloMessage(bytes_view message, uint32_t& errorCode)
{
    return parseHelloRecord(message, mKeys.peer.hello, errorCode, mOptions.settings->freeswitchCompatibility);
}

// mKeys.keyAgreement must be settled before this call, because it determines the length that is
// accepted.
uint32_t NetworkZrtp::parseDhPartMessage(bytes_view message)
{
    return parseDhPartRecord(message, mKeys.peer.dhPart, mKeys.keyAgreement);
}
} // namespace Rtp::Private

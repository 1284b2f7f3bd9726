// ZRTP identifiers, hash objects, message builders and parsers.
#include "rtp/Rtp_NetworkZrtp.h"

#include "core/qor_byte_order.h"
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

constexpr uint32_t cookie = 0x5A525450;
constexpr int32_t headerLength = 12;

struct Names
{
    const char* id;
    const char* name;
};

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
constexpr const char* keyAgreementShortNames[] = {"DH3k", "DH2k", "EC25", "EC38", "EC52", "Pre-Shared", "Multi-Stream"};
constexpr Names sasNames[] = {{"B32 ", "Base32"}, {"B256", "Base256"}};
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
    const int32_t i = int32_t(value);
    return i >= 1 && size_t(i) <= N ? qor::array_const_ref<char>(table[i - 1].id) : qor::array_const_ref<char>("Bug!");
}

template <size_t N, typename E>
qor::array_const_ref<char> nameOf(const Names (&table)[N], E value) noexcept
{
    const int32_t i = int32_t(value);
    if (i == 0)
        return "Unspecified";
    return i >= 1 && size_t(i) <= N ? qor::array_const_ref<char>(table[i - 1].name) : qor::array_const_ref<char>("!!!");
}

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

void appendId(qor::array<unsigned char>& bytes, qor::array_const_ref<char> id)
{
    bytes.append(bytes_view(reinterpret_cast<const unsigned char*>(id.data()), id.size()));
}

void appendUint32(qor::array<unsigned char>& bytes, uint32_t value)
{
    unsigned char b[4];
    qor::byte_order::store_be<uint32_t>(b, value);
    bytes.append(bytes_view(b, 4));
}

template <size_t N>
void appendBytes(qor::array<unsigned char>& bytes, const unsigned char (&field)[N])
{
    bytes.append(bytes_view(field, int32_t(N)));
}

// Preamble, a placeholder length and the type block, at the array's end.
int32_t beginMessage(qor::array<unsigned char>& bytes, Z::MessageType type)
{
    const int32_t start = bytes.size();
    bytes.append_uint16_be(0x505A);
    bytes.append_uint16_be(0);
    appendId(bytes, Z::messageTypeBlock(type));
    return start;
}

// The length word, counting the MAC still to come.
void setLength(qor::array<unsigned char>& bytes, int32_t start, int32_t macLength)
{
    const int32_t words = (bytes.size() - start + macLength) / 4;
    qor::byte_order::store_be<uint16_t>(bytes.data() + start + 2, uint16_t(words));
}

void endMessageWithMac(qor::array<unsigned char>& bytes, int32_t start, Z::Hash& mac)
{
    setLength(bytes, start, 8);
    mac.update(bytes_view(bytes.data() + start, bytes.size() - start));
    Z::appendMac(bytes, mac);
}

template <typename E, typename Parse>
void readList(bytes_view message, int32_t& at, int32_t count, Z::AlgorithmList<E>& list, Parse parse)
{
    list.count = 0;
    for (int32_t i = 0; i < count; ++i, at += 4) {
        E value{};
        // Unknown ids are skipped: a peer may offer newer algorithms beside ours.
        if (parse(bytes_view(message.data() + at, 4), value))
            list.append(value);
    }
}

template <size_t N>
void copyField(unsigned char (&field)[N], bytes_view message, int32_t at)
{
    std::memcpy(field, message.data() + at, N);
}

} // namespace

// The plain hashes and the HMACs over the base library's computers.
class NetworkZrtp::Hash_SHA256 final : public Hash
{
public:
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
    bool same = std::memcmp(a.h2, b.h2, 32) == 0 && std::memcmp(a.zid, b.zid, 12) == 0 && a.hash == b.hash &&
                a.cipher == b.cipher && a.authTag == b.authTag && a.keyAgreement == b.keyAgreement &&
                a.sasType == b.sasType;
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
    return std::memcmp(a.h1, b.h1, 32) == 0 && std::memcmp(a.rs1Id, b.rs1Id, 8) == 0 &&
           std::memcmp(a.rs2Id, b.rs2Id, 8) == 0 && std::memcmp(a.auxSecretId, b.auxSecretId, 8) == 0 &&
           std::memcmp(a.pbxSecretId, b.pbxSecretId, 8) == 0 && a.pvLength == b.pvLength &&
           std::memcmp(a.pv, b.pv, size_t(a.pvLength)) == 0;
}

void NetworkZrtp::appendMac(qor::array<unsigned char>& bytes, Hash& mac)
{
    qor::secure_buffer digest;
    mac.finish(digest);
    bytes.append(digest.view());
    bytes.pop_back(digest.size() - 8);
}

void NetworkZrtp::writeHelloMessage(qor::array<unsigned char>& bytes, const HelloRecord& hello, Hash& mac)
{
    const int32_t start = beginMessage(bytes, MessageType::Hello);
    appendBytes(bytes, hello.version);
    appendBytes(bytes, hello.clientId);
    appendBytes(bytes, hello.h3);
    appendBytes(bytes, hello.zid);
    const uint32_t flags = (hello.signatureCapable ? 0x40000000u : 0) | (hello.mitm ? 0x20000000u : 0) |
                           (hello.passiveFlag ? 0x10000000u : 0) | uint32_t(hello.hashes.count) << 16 |
                           uint32_t(hello.ciphers.count) << 12 | uint32_t(hello.authTags.count) << 8 |
                           uint32_t(hello.keyAgreements.count) << 4 | uint32_t(hello.sasTypes.count);
    appendUint32(bytes, flags);
    for (HashType v : hello.hashes.view())
        appendId(bytes, hashTypeId(v));
    for (CipherType v : hello.ciphers.view())
        appendId(bytes, cipherTypeId(v));
    for (AuthTagType v : hello.authTags.view())
        appendId(bytes, authTagTypeId(v));
    for (KeyAgreementType v : hello.keyAgreements.view())
        appendId(bytes, keyAgreementTypeId(v));
    for (SasType v : hello.sasTypes.view())
        appendId(bytes, sasTypeId(v));
    endMessageWithMac(bytes, start, mac);
}

void NetworkZrtp::writeCommitMessage(qor::array<unsigned char>& bytes, const CommitRecord& commit, Hash& mac)
{
    const int32_t start = beginMessage(bytes, MessageType::Commit);
    appendBytes(bytes, commit.h2);
    appendBytes(bytes, commit.zid);
    appendId(bytes, hashTypeId(commit.hash));
    appendId(bytes, cipherTypeId(commit.cipher));
    appendId(bytes, authTagTypeId(commit.authTag));
    appendId(bytes, keyAgreementTypeId(commit.keyAgreement));
    appendId(bytes, sasTypeId(commit.sasType));
    if (commit.keyAgreement == KeyAgreementType::PreShared) {
        appendBytes(bytes, commit.preSharedNonce);
        appendBytes(bytes, commit.keyId);
    } else if (commit.keyAgreement == KeyAgreementType::MultiStream) {
        appendBytes(bytes, commit.multiStreamNonce);
    } else {
        appendBytes(bytes, commit.hvi);
    }
    endMessageWithMac(bytes, start, mac);
}

void NetworkZrtp::writeDhPartMessage(qor::array<unsigned char>& bytes, const DhPartRecord& dhPart, bool part1,
                                     Hash& mac)
{
    const int32_t start = beginMessage(bytes, part1 ? MessageType::DhPart1 : MessageType::DhPart2);
    appendBytes(bytes, dhPart.h1);
    appendBytes(bytes, dhPart.rs1Id);
    appendBytes(bytes, dhPart.rs2Id);
    appendBytes(bytes, dhPart.auxSecretId);
    appendBytes(bytes, dhPart.pbxSecretId);
    bytes.append(bytes_view(dhPart.pv, dhPart.pvLength));
    endMessageWithMac(bytes, start, mac);
}

void NetworkZrtp::writeSimpleMessage(qor::array<unsigned char>& bytes, MessageType type)
{
    const int32_t start = beginMessage(bytes, type);
    setLength(bytes, start, 0);
}

void NetworkZrtp::writeErrorMessage(qor::array<unsigned char>& bytes, uint32_t code)
{
    const int32_t start = beginMessage(bytes, MessageType::Error);
    appendUint32(bytes, code);
    setLength(bytes, start, 0);
}

bool NetworkZrtp::writePingAckMessage(qor::array<unsigned char>& bytes, const Bridge::Zrtp::Zid& localZid,
                                      bytes_view ping, uint32_t pingSsrc)
{
    if (ping.size() != 24)
        return false;
    const int32_t start = beginMessage(bytes, MessageType::PingAck);
    appendId(bytes, "1.10");
    bytes.append(bytes_view(localZid, 8));
    bytes.append(bytes_view(ping.data() + 16, 8));
    appendUint32(bytes, pingSsrc);
    setLength(bytes, start, 0);
    return true;
}

void NetworkZrtp::wrapMessage(qor::array<unsigned char>& bytes, uint16_t sequence, uint32_t ssrc, bytes_view message)
{
    bytes.clear();
    bytes.append_uint16_be(0x1000);
    bytes.append_uint16_be(sequence);
    appendUint32(bytes, cookie);
    appendUint32(bytes, ssrc);
    bytes.append(message);
    qor::hash::crc32c::computer crc;
    bytes.append_uint32_le(crc.update(bytes.data(), uint32_t(bytes.size())).finish());
}

void NetworkZrtp::renumberPacket(qor::array<unsigned char>& bytes, uint16_t sequence)
{
    if (bytes.size() < 16)
        return;
    qor::byte_order::store_be<uint16_t>(bytes.data() + 2, sequence);
    qor::hash::crc32c::computer crc;
    const uint32_t value = crc.update(bytes.data(), uint32_t(bytes.size() - 4)).finish();
    for (int32_t i = 0; i < 4; ++i)
        bytes[bytes.size() - 4 + i] = (unsigned char)(value >> (8 * i));
}

void NetworkZrtp::writeCommitPacket(qor::array<unsigned char>& bytes, uint16_t sequence, uint32_t ssrc,
                                    const CommitRecord& commit, Hash& mac)
{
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

bool NetworkZrtp::unwrapPacket(bytes_view packet, bytes_view& message, uint16_t& sequence, uint32_t& ssrc) noexcept
{
    const int32_t n = packet.size();
    if (n < headerLength + 12 + 4 || (n % 4) != 0)
        return false;
    const unsigned char* p = packet.data();
    if ((p[0] & 0xF0) != 0x10 || qor::byte_order::load_be<uint32_t>(p + 4) != cookie)
        return false;
    qor::hash::crc32c::computer crc;
    if (crc.update(p, uint32_t(n - 4)).finish() != qor::byte_order::load_le<uint32_t>(p + n - 4))
        return false;
    const unsigned char* m = p + headerLength;
    if (qor::byte_order::load_be<uint16_t>(m) != 0x505A ||
        int32_t(qor::byte_order::load_be<uint16_t>(m + 2)) * 4 != n - headerLength - 4)
        return false;
    sequence = qor::byte_order::load_be<uint16_t>(p + 2);
    ssrc = qor::byte_order::load_be<uint32_t>(p + 8);
    message = bytes_view(m, n - headerLength - 4);
    return true;
}

bool NetworkZrtp::parseHelloRecord(bytes_view message, HelloRecord& out, uint32_t& errorCode,
                                   bool freeswitchCompatibility)
{
    errorCode = 0x10;
    if (message.size() < 88 || message.size() > 388)
        return false;
    const unsigned char* m = message.data();
    const auto digit = [](unsigned char c) { return c >= '0' && c <= '9'; };
    if (!digit(m[12]) || m[13] != '.' || !digit(m[14]))
        return false;
    const int32_t version = 10 * m[12] + m[14];
    if (version != 10 * '1' + '1') {
        errorCode = version > 10 * '1' + '1' ? 0 : 0x30;
        return false;
    }
    HelloRecord hello;
    copyField(hello.version, message, 12);
    copyField(hello.clientId, message, 16);
    copyField(hello.h3, message, 32);
    copyField(hello.zid, message, 64);
    const uint32_t flags = qor::byte_order::load_be<uint32_t>(m + 76);
    hello.signatureCapable = (flags & 0x40000000u) != 0;
    hello.mitm = (flags & 0x20000000u) != 0;
    hello.passiveFlag = (flags & 0x10000000u) != 0;
    const int32_t hc = int32_t(flags >> 16 & 15), cc = int32_t(flags >> 12 & 15), ac = int32_t(flags >> 8 & 15),
                  kc = int32_t(flags >> 4 & 15), sc = int32_t(flags & 15);
    if (message.size() != 88 + 4 * (hc + cc + ac + kc + sc))
        return false;
    int32_t at = 80;
    readList(message, at, hc, hello.hashes, parseHashType);
    readList(message, at, cc, hello.ciphers, parseCipherType);
    readList(message, at, ac, hello.authTags, parseAuthTagType);
    readList(message, at, kc, hello.keyAgreements, parseKeyAgreementType);
    readList(message, at, sc, hello.sasTypes, parseSasType);
    // The algorithms that every endpoint must support, where the peer left room.
    const auto complete = [](auto& list, auto value) {
        if (!list.contains(value))
            list.append(value);
    };
    complete(hello.hashes, HashType::Sha256);
    complete(hello.ciphers, CipherType::Aes128);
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
    if (n != 100 && n != 108 && n != 116)
        return false;
    CommitRecord commit;
    const unsigned char* m = message.data();
    if (!parseHashType(bytes_view(m + 56, 4), commit.hash) || !parseCipherType(bytes_view(m + 60, 4), commit.cipher) ||
        !parseAuthTagType(bytes_view(m + 64, 4), commit.authTag) ||
        !parseKeyAgreementType(bytes_view(m + 68, 4), commit.keyAgreement) ||
        !parseSasType(bytes_view(m + 72, 4), commit.sasType))
        return false;
    const int32_t expected = commit.keyAgreement == KeyAgreementType::MultiStream ? 100
                             : commit.keyAgreement == KeyAgreementType::PreShared ? 108
                                                                                  : 116;
    if (n != expected)
        return false;
    copyField(commit.h2, message, 12);
    copyField(commit.zid, message, 44);
    if (commit.keyAgreement == KeyAgreementType::MultiStream) {
        copyField(commit.multiStreamNonce, message, 76);
    } else if (commit.keyAgreement == KeyAgreementType::PreShared) {
        copyField(commit.preSharedNonce, message, 76);
        copyField(commit.keyId, message, 92);
    } else {
        copyField(commit.hvi, message, 76);
    }
    out = commit;
    return true;
}

uint32_t NetworkZrtp::parseDhPartRecord(bytes_view message, DhPartRecord& out, KeyAgreementType keyAgreement)
{
    const int32_t pvLength = publicValueLength(keyAgreement);
    if (message.size() != 84 + pvLength)
        return 0x10;
    copyField(out.h1, message, 12);
    copyField(out.rs1Id, message, 44);
    copyField(out.rs2Id, message, 52);
    copyField(out.auxSecretId, message, 60);
    copyField(out.pbxSecretId, message, 68);
    out.pvLength = pvLength;
    std::memcpy(out.pv, message.data() + 76, size_t(pvLength));
    return 0;
}

bool NetworkZrtp::parseHelloMessage(bytes_view message, uint32_t& errorCode)
{
    return parseHelloRecord(message, mKeys.peer.hello, errorCode, mOptions.settings->freeswitchCompatibility);
}

uint32_t NetworkZrtp::parseDhPartMessage(bytes_view message)
{
    return parseDhPartRecord(message, mKeys.peer.dhPart, mKeys.keyAgreement);
}
} // namespace Rtp::Private

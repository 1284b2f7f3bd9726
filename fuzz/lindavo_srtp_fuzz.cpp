// Fuzzes SRTP and SRTCP unprotection, differentially against libsrtp2: a packet from the input is protected by
// one side with fixed keys, a few of its bytes are changed, and both implementations unprotect it. They give the
// same verdict, and the same plaintext when they accept. The first byte picks the suite, RTP or RTCP and who
// protects; the second the count of changes, each a 16-bit position and a byte to XOR.
#include "qor_fuzz_support.h"

#include "Rtp_TestLibSrtp.h"
#include "rtp/Rtp_NetworkSrtp.h"

#include <cstdint>
#include <vector>

namespace
{
using qor::srtp::crypto_suite;
using Rtp::Private::NetworkSrtp;
using Rtp::Private::SrtpKeySet;

struct Suite
{
    crypto_suite suite;
    void (*policy)(srtp_crypto_policy_t*);
    void (*rtcp)(srtp_crypto_policy_t*);
};

// libsrtp2 derives other AES-192 keys than RFC 6188; those suites are left to the tests' vectors.
const Suite suites[] = {
    {crypto_suite::aes_cm_128_hmac_sha1_80, srtp_crypto_policy_set_rtp_default, srtp_crypto_policy_set_rtp_default},
    {crypto_suite::aes_cm_128_hmac_sha1_32, srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32,
     srtp_crypto_policy_set_rtp_default},
    {crypto_suite::aes_256_cm_hmac_sha1_80, srtp_crypto_policy_set_aes_cm_256_hmac_sha1_80,
     srtp_crypto_policy_set_aes_cm_256_hmac_sha1_80},
    {crypto_suite::aes_256_cm_hmac_sha1_32, srtp_crypto_policy_set_aes_cm_256_hmac_sha1_32,
     srtp_crypto_policy_set_aes_cm_256_hmac_sha1_80},
    {crypto_suite::aead_aes_128_gcm, srtp_crypto_policy_set_aes_gcm_128_16_auth,
     srtp_crypto_policy_set_aes_gcm_128_16_auth},
    {crypto_suite::aead_aes_256_gcm, srtp_crypto_policy_set_aes_gcm_256_16_auth,
     srtp_crypto_policy_set_aes_gcm_256_16_auth},
};

std::vector<unsigned char> keyBytes(int32_t length, unsigned char seed)
{
    std::vector<unsigned char> out(static_cast<size_t>(length));
    for (int32_t k = 0; k < length; ++k)
        out[size_t(k)] = static_cast<unsigned char>(seed + 13 * k);
    return out;
}

// The sender's keys are "a", the receiver's "b"; each side's send keys are the other's receive keys.
qor::auto_ptr<NetworkSrtp> ours(crypto_suite suite, bool sender)
{
    SrtpKeySet keys;
    keys.suite = suite;
    qor::srtp::make_policy(suite, keys.policy);
    const std::vector<unsigned char> a = keyBytes(keys.policy.master_key_length, 1);
    const std::vector<unsigned char> b = keyBytes(keys.policy.master_key_length, 2);
    const std::vector<unsigned char> sa = keyBytes(keys.policy.master_salt_length, 3);
    const std::vector<unsigned char> sb = keyBytes(keys.policy.master_salt_length, 4);
    const auto view = [](const std::vector<unsigned char>& v) {
        return qor::array_const_ref<unsigned char>(v.data(), int32_t(v.size()));
    };
    keys.masterKey.assign(view(sender ? a : b));
    keys.masterSalt.assign(view(sender ? sa : sb));
    keys.receiveMasterKey.assign(view(sender ? b : a));
    keys.receiveMasterSalt.assign(view(sender ? sb : sa));
    return NetworkSrtp::create(std::move(keys), false);
}

// libsrtp2 keyed with the sender's keys, for protecting or unprotecting what the sender sends.
std::vector<unsigned char> senderKeyAndSalt(const Suite& suite)
{
    qor::srtp::policy p;
    qor::srtp::make_policy(suite.suite, p);
    std::vector<unsigned char> key = keyBytes(p.master_key_length, 1);
    const std::vector<unsigned char> salt = keyBytes(p.master_salt_length, 3);
    key.insert(key.end(), salt.begin(), salt.end());
    return key;
}

// 12 bytes, CSRCs and the extension; 0 when it does not fit or is no RTP version 2.
int32_t rtpHeaderLength(const std::vector<unsigned char>& p) noexcept
{
    if (p.size() < 12 || (p[0] >> 6) != 2)
        return 0;
    size_t length = 12 + 4 * size_t(p[0] & 15);
    if ((p[0] & 0x10) != 0) {
        if (p.size() < length + 4)
            return 0;
        length += 4 + 4 * (size_t(p[length + 2]) << 8 | p[length + 3]);
    }
    return length <= p.size() ? int32_t(length) : 0;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qor_fuzz::input_cursor in(data, size);
    const uint8_t mode = in.take_byte();
    const Suite& suite = suites[(mode & 0x0F) % std::size(suites)];
    const bool rtcp = (mode & 0x10) != 0;
    const bool theyProtect = (mode & 0x20) != 0;
    const int32_t changes = in.take_byte() % 4;
    struct Change
    {
        uint32_t position;
        unsigned char mask;
    } change[4] = {};
    for (int32_t k = 0; k < changes; ++k) {
        change[k].position = uint32_t(in.take_byte()) << 8 | in.take_byte();
        change[k].mask = in.take_byte();
    }
    const qor::array_const_ref<unsigned char> plain = in.rest_bytes();
    std::vector<unsigned char> packet(plain.begin(), plain.end());
    if (packet.size() > 1400 || packet.size() < (rtcp ? 8u : 12u))
        return 0;
    const int32_t header = rtcp ? 8 : rtpHeaderLength(packet);
    if (header == 0)
        return 0;
    const uint32_t ssrc = uint32_t(packet[rtcp ? 4 : 8]) << 24 | uint32_t(packet[rtcp ? 5 : 9]) << 16 |
                          uint32_t(packet[rtcp ? 6 : 10]) << 8 | packet[rtcp ? 7 : 11];
    const uint16_t seq = rtcp ? 0 : uint16_t(packet[2] << 8 | packet[3]);

    if (theyProtect) {
        const rtp_test::LibSrtp sender(suite.policy, suite.rtcp, senderKeyAndSalt(suite), false);
        QOR_FUZZ_CHECK(sender.session());
        packet = sender.protect(packet, rtcp);
        if (packet.empty())
            return 0;
    } else {
        qor::auto_ptr<NetworkSrtp> sender = ours(suite.suite, true);
        qor::array<unsigned char> bytes;
        bytes.append(qor::array_const_ref<unsigned char>(packet.data(), int32_t(packet.size())));
        if (rtcp)
            sender->protectRtcp(bytes, ssrc);
        else
            sender->protectRtp(bytes, seq, ssrc, int32_t(packet.size()) - header);
        packet.assign(bytes.begin(), bytes.end());
    }
    for (int32_t k = 0; k < changes; ++k)
        packet[change[k].position % packet.size()] ^= change[k].mask;

    // A change may move the header's length or SSRC; both sides read them again from what arrives.
    const int32_t received = rtcp ? 8 : rtpHeaderLength(packet);
    if (received == 0)
        return 0;
    const uint32_t receivedSsrc = uint32_t(packet[rtcp ? 4 : 8]) << 24 | uint32_t(packet[rtcp ? 5 : 9]) << 16 |
                                  uint32_t(packet[rtcp ? 6 : 10]) << 8 | packet[rtcp ? 7 : 11];
    const uint16_t receivedSeq = rtcp ? 0 : uint16_t(packet[2] << 8 | packet[3]);

    const rtp_test::LibSrtp receiver(suite.policy, suite.rtcp, senderKeyAndSalt(suite), true);
    QOR_FUZZ_CHECK(receiver.session());
    const std::vector<unsigned char> theirPlain = receiver.unprotect(packet, rtcp);
    const bool theyAccept = !theirPlain.empty();

    qor::auto_ptr<NetworkSrtp> receiverOurs = ours(suite.suite, false);
    std::vector<unsigned char> ourPlain;
    NetworkSrtp::Result result;
    if (rtcp) {
        qor::array<unsigned char> bytes;
        bytes.append(qor::array_const_ref<unsigned char>(packet.data(), int32_t(packet.size())));
        result = receiverOurs->unprotectRtcp(bytes, receivedSsrc);
        ourPlain.assign(bytes.begin(), bytes.end());
    } else {
        qor::array<unsigned char> payload;
        payload.append(
            qor::array_const_ref<unsigned char>(packet.data() + received, int32_t(packet.size()) - received));
        result = receiverOurs->unprotectRtp(payload, receivedSeq, receivedSsrc,
                                            qor::array_const_ref<unsigned char>(packet.data(), int32_t(packet.size())));
        ourPlain.assign(packet.begin(), packet.begin() + received);
        ourPlain.insert(ourPlain.end(), payload.begin(), payload.end());
    }
    // An empty payload is refused here as too short, by design; libsrtp2 accepts it.
    if (theyAccept && !rtcp && theirPlain.size() == size_t(received))
        return 0;
    QOR_FUZZ_CHECK((result == NetworkSrtp::Accepted) == theyAccept);
    if (theyAccept)
        QOR_FUZZ_CHECK(ourPlain == theirPlain);
    return 0;
}

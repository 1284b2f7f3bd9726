// Fuzzes the ZRTP message parsers: the first byte picks the parser (Hello under both compatibility settings,
// Commit, DHPart per key agreement, Confirm and SASrelay under known keys, raw or built around the input as
// plaintext, Ping, packets, the peer's public value), the rest is the message. A parsed Hello, Commit or DHPart
// written again parses to the same record.
#include "qor_fuzz_support.h"

#include "crypto/qor_aes_cfb.h"
#include "rtp/Rtp_NetworkZrtp.h"

#include <cstdint>
#include <cstring>

namespace
{
using Zrtp = Rtp::Private::NetworkZrtp;
using bytes = qor::array<unsigned char>;
using bytes_view = qor::array_const_ref<unsigned char>;

// Built at the first call and then shared by all inputs, so whatever a parser stores in it lasts
// into the next input; setKeys therefore runs each time. settings is declared first because the
// engine's options hold its address. The constant clock keeps a run repeatable.
Zrtp& engine()
{
    static const Rtp::Settings::Srtp::Zrtp settings;
    static Zrtp zrtp([] {
        Zrtp::Options options;
        options.settings = &settings;
        options.clock = [] { return int64_t(1700000000); };
        return options;
    }());
    return zrtp;
}

// Fixed keys of both directions, so that built messages pass the MAC.
void setKeys(Zrtp::Keys& k)
{
    // sealed() reads these same fields, so the builder and the parser agree: the hash and the
    // 32-byte key serve the MAC, the 16-byte key the cipher.
    k.hash = Zrtp::HashType::Sha256;
    k.peerMacKey.resize(32);
    std::memset(k.peerMacKey.data(), 0x4D, 32);
    k.peerZrtpKey.resize(16);
    std::memset(k.peerZrtpKey.data(), 0x5A, 16);
}

// The input as plaintext of a Confirm or SASrelay with a right MAC.
bytes sealed(const char* block, bytes_view plain, const Zrtp::Keys& k)
{
    // Layout: bytes 0 to 3 hold the preamble and the length, 4 to 11 the block name, 12 to 19 the
    // MAC, 20 to 35 the IV, and the ciphertext starts at 36.
    bytes message;
    message.append_uint16_be(0x505A);
    // The length counts 4-byte words, rounded up: 5 bytes of plaintext give (36 + 5 + 3) / 4 = 11
    // words, which matches the 44 bytes that the padding below makes.
    message.append_uint16_be(uint16_t((36 + plain.size() + 3) / 4));
    message.append(bytes_view(reinterpret_cast<const unsigned char*>(block), 8));
    message.resize(36);
    for (int i = 20; i < 36; ++i)
        message[i] = (unsigned char)i;
    const int32_t start = message.size();
    message.append(plain);
    // Padding comes before encryption, so that the padding bytes are encrypted and covered by the
    // MAC as well.
    message.resize((message.size() + 3) / 4 * 4);
    qor::block_cipher_mode_of_operation::cfb<qor::aes_optimized2> cfb;
    cfb.set_key(k.peerZrtpKey);
    cfb.set_iv(bytes_view(message.data() + 20, 16));
    cfb.encrypt(qor::array_ref<unsigned char>(message.data() + start, message.size() - start));
    const qor::auto_ptr<Zrtp::Hash> mac = Zrtp::createHmac(k.hash, k.peerMacKey);
    // The MAC covers the ciphertext, so it has to follow the encryption; only the first 8 bytes of
    // the digest go into the message.
    mac->update(bytes_view(message.data() + start, message.size() - start));
    qor::secure_buffer digest;
    mac->finish(digest);
    std::memcpy(message.data() + 12, digest.data(), 8);
    return message;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qor_fuzz::input_cursor input(data, size);
    const uint8_t choice = input.take_byte();
    const uint8_t option = input.take_byte();
    const bytes_view message = input.rest_bytes();
    const unsigned char key[32] = {};
    const qor::auto_ptr<Zrtp::Hash> mac = Zrtp::createHmac(Zrtp::HashType::Sha256, bytes_view(key, 32));
    Zrtp& zrtp = engine();
    Zrtp::Keys& k = zrtp.keys();
    setKeys(k);
    switch (choice % 9) {
    case 0: {
        Zrtp::HelloRecord hello;
        uint32_t code = 0;
        const bool freeswitch = (option & 1) != 0;
        if (Zrtp::parseHelloRecord(message, hello, code, freeswitch)) {
            QOR_FUZZ_CHECK(code == 0);
            bytes again;
            Zrtp::writeHelloMessage(again, hello, *mac);
            Zrtp::HelloRecord reparsed;
            QOR_FUZZ_CHECK(Zrtp::parseHelloRecord(again, reparsed, code, freeswitch));
            QOR_FUZZ_CHECK(reparsed == hello);
        } else {
            // A refusal may also leave code at 0, so the return value, not the code, tells whether
            // hello was read.
            QOR_FUZZ_CHECK(code == 0 || code == 0x10 || code == 0x30);
        }
        break;
    }
    case 1: {
        Zrtp::CommitRecord commit;
        if (Zrtp::parseCommitMessage(commit, message)) {
            bytes again;
            Zrtp::writeCommitMessage(again, commit, *mac);
            // Length and record are compared but not the bytes, as the writer computes its own
            // MAC.
            QOR_FUZZ_CHECK(again.size() == message.size());
            Zrtp::CommitRecord reparsed;
            QOR_FUZZ_CHECK(Zrtp::parseCommitMessage(reparsed, again));
            QOR_FUZZ_CHECK(reparsed == commit);
        }
        break;
    }
    case 2: {
        // The low three bits choose the agreement and the next one the writer's flag: option 13
        // gives agreement 5 and true. Zero means success here, unlike the bool results of the
        // Hello and Commit parsers.
        const auto agreement = Zrtp::KeyAgreementType(option % 8);
        Zrtp::DhPartRecord part;
        if (Zrtp::parseDhPartRecord(message, part, agreement) == 0) {
            bytes again;
            Zrtp::writeDhPartMessage(again, part, (option & 8) != 0, *mac);
            Zrtp::DhPartRecord reparsed;
            QOR_FUZZ_CHECK(Zrtp::parseDhPartRecord(again, reparsed, agreement) == 0);
            QOR_FUZZ_CHECK(reparsed == part);
        }
        break;
    }
    case 3: {
        const uint32_t code = zrtp.parseConfirmMessage(message);
        QOR_FUZZ_CHECK(code == 0 || code == 0x10 || code == 0x70);
        break;
    }
    case 4:
        // Padded to whole words, 40 bytes of plaintext make the shortest Confirm.
        QOR_FUZZ_CHECK(zrtp.parseConfirmMessage(sealed("Confirm1", message, k)) ==
                       ((message.size() + 3) / 4 * 4 >= 40 ? 0u : 0x10u));
        break;
    case 5: {
        const bool raw = (option & 1) != 0;
        // Assigned in both cases because the shared engine would otherwise keep the flags of an
        // earlier input.
        k.cacheEntry.flags = (option & 2) != 0 ? Zrtp::PbxPresent | Zrtp::PbxTrusted : 0;
        const uint32_t code = zrtp.parseSasRelayMessage(raw ? bytes(message) : sealed("SASrelay", message, k));
        QOR_FUZZ_CHECK(code == 0 || code == 0x10);
        break;
    }
    case 6: {
        bytes answer;
        const Rtp::Bridge::Zrtp::Zid zid = {};
        // Only a message of exactly 24 bytes is answered; for any other length the answer stays
        // empty.
        QOR_FUZZ_CHECK(Zrtp::writePingAckMessage(answer, zid, message, 1) == (message.size() == 24));
        QOR_FUZZ_CHECK(answer.size() == (message.size() == 24 ? 36 : 0));
        break;
    }
    case 7: {
        bytes_view inside;
        uint16_t sequence = 0;
        uint32_t ssrc = 0;
        if (Zrtp::unwrapPacket(message, inside, sequence, ssrc)) {
            bytes again;
            Zrtp::wrapMessage(again, sequence, ssrc, inside);
            // Equal sizes show that unwrapPacket accepts no packet with bytes beyond the message
            // and its wrapping.
            QOR_FUZZ_CHECK(bytes_view(again).size() == message.size());
        }
        break;
    }
    default: {
        const auto agreement = Zrtp::KeyAgreementType(option % 8);
        unsigned char ours[66];
        std::memset(ours, 0x3C, sizeof ours);
        unsigned char result[384];
        // Our private value is fixed, so only the peer's value and the agreement vary. The result
        // is not compared with anything; the call just has to return for input of any length.
        Zrtp::calculateDhResult(qor::array_ref<unsigned char>(result, 384), bytes_view(ours, 66), message, agreement,
                                Zrtp::CipherType::Aes128);
        break;
    }
    }
    return 0;
}

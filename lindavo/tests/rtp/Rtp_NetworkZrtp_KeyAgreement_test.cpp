/*
 * Checks the key agreement arithmetic of Zrtp in two ways: Python recomputes results from the same
 * private values, and peer values outside the group or off the curve have to be refused. The
 * finite field tests build their edge cases around the prime with primeBytes, plus and small. The
 * curve tests run both ends of an exchange and compare the two shared results. Shared secrets are
 * computed through dhResult, which sizes the output and returns whether the peer value was
 * accepted. Private and public values travel as big-endian byte vectors, so they can be handed to
 * Python as hex.
 */
#include "rtp/Rtp_NetworkZrtp.h"

#include "Rtp_TestZrtp.h"
#include "crypto/qor_prime.h"
#include "qor_test_child.h"
#include "qor_test_folder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace Rtp::Test;
using bytes_view = qor::array_const_ref<unsigned char>;
using KA = Zrtp::KeyAgreementType;
using CT = Zrtp::CipherType;

// The words come most significant first and are split high byte first, so a word 0x01020304
// becomes 01 02 03 04 and the whole vector reads as one big-endian number.
std::vector<unsigned char> primeBytes(int bits)
{
    const qor::array_const_ref<uint32_t> words = qor::math::prime::modp_prime(bits);
    std::vector<unsigned char> out;
    for (uint32_t w : words)
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back((unsigned char)(w >> shift));
    return out;
}

// value + delta as a big-endian number of the same length.
std::vector<unsigned char> plus(std::vector<unsigned char> value, int delta)
{
    // Comparing before decrementing visits the last byte first and ends at index 0 without
    // wrapping size_t. The loop also stops once no carry or borrow is left; a carry out of the top
    // byte is dropped.
    for (size_t i = value.size(); i-- > 0 && delta != 0;) {
        const int sum = value[i] + delta;
        value[i] = (unsigned char)(sum & 0xFF);
        // Carry for the next higher byte: 0xFF + 1 gives 256, stores 00 and carries 1, while 0x00
        // - 1 gives -1, stores FF and borrows 1.
        delta = sum < 0 ? -1 : sum >> 8;
    }
    return value;
}

std::vector<unsigned char> small(int value, size_t length)
{
    std::vector<unsigned char> out(length);
    // The length must be at least 1, as back() on an empty vector is undefined, and the value must
    // fit in one byte.
    out.back() = (unsigned char)value;
    return out;
}

bool dhResult(std::vector<unsigned char>& out, const std::vector<unsigned char>& privateValue,
              const std::vector<unsigned char>& peer, KA agreement, CT cipher)
{
    // Callers reuse the same output vector for several calls. Assigning zeros clears the previous
    // result, so a call that wrote nothing could not pass a comparison with old bytes.
    out.assign(size_t(Zrtp::dhResultLength(agreement)), 0);
    return Zrtp::calculateDhResult(qor::array_ref<unsigned char>(out.data(), int32_t(out.size())), view(privateValue),
                                   view(peer), agreement, cipher);
}

// Takes prime, exponent and base in hex and the output length in bytes. The fixed length keeps
// leading zeros, without which a result with a zero top byte would differ from ours; print adds
// the newline that the comparisons append.
const char* const powScript = R"(
import sys
p = int(sys.argv[1], 16); x = int(sys.argv[2], 16); y = int(sys.argv[3], 16); n = int(sys.argv[4])
print(pow(y, x, p).to_bytes(n, 'big').hex())
)";

TEST(RtpZrtpKeyAgreement, FiniteFieldValuesAgreeWithPythonsPow)
{
    qor::test::temp_folder folder;
    for (const KA agreement : {KA::Dh2048, KA::Dh3072}) {
        const int bits = agreement == KA::Dh3072 ? 3072 : 2048;
        const size_t length = size_t(bits / 8);
        const std::vector<unsigned char> p = primeBytes(bits);
        // One cipher for each private length: 32, 48 and 64 bytes.
        for (const CT cipher : {CT::TwoFish128, CT::Aes192, CT::Aes256}) {
            // The private buffer is 66 bytes whatever the agreement, enough for a 521-bit scalar;
            // the finite field exponents fill at most 64 of them.
            std::vector<unsigned char> ours(66), pv(length);
            ASSERT_TRUE(Zrtp::calculatePrivateAndPublicValues(qor::array_ref<unsigned char>(ours.data(), 66),
                                                              qor::array_ref<unsigned char>(pv.data(), int32_t(length)),
                                                              agreement, cipher));
            const size_t privateLength = size_t(Zrtp::privateValueLength(agreement, cipher));
            // Bytes past the cipher's private length are never read.
            for (size_t i = privateLength; i < ours.size(); ++i)
                ours[i] = 0xEE;
            const std::string x = hex(ours.data(), privateLength);
            std::string output;
            ASSERT_TRUE(
                qor::test::run_python(output, powScript, {hex(view(p)), x, "02", std::to_string(length)}, folder));
            EXPECT_EQ(hex(view(pv)) + "\n", output) << bits << " " << int(cipher);
            // Our value with the generator as peer value is our public value.
            std::vector<unsigned char> result;
            ASSERT_TRUE(dhResult(result, ours, small(2, length), agreement, cipher));
            EXPECT_EQ(result, pv);

            std::vector<unsigned char> peer(length);
            // Gives 01, 08, 0F and so on. The leading 01 keeps the number well below the prime,
            // whose top byte is FF, so it is an acceptable peer value.
            for (size_t i = 0; i < length; ++i)
                peer[i] = (unsigned char)(i * 7 + 1);
            ASSERT_TRUE(dhResult(result, ours, peer, agreement, cipher));
            ASSERT_TRUE(qor::test::run_python(output, powScript,
                                              {hex(view(p)), x, hex(view(peer)), std::to_string(length)}, folder));
            EXPECT_EQ(hex(view(result)) + "\n", output);
        }
    }
}

TEST(RtpZrtpKeyAgreement, FiniteFieldPrivateLengthFollowsTheCipher)
{
    const struct
    {
        CT cipher;
        int32_t length;
    } cases[] = {{CT::Aes128, 32},     {CT::Aes192, 48},     {CT::Aes256, 64},     {CT::TwoFish128, 32},
                 {CT::TwoFish192, 48}, {CT::TwoFish256, 64}, {CT::Unspecified, 0}, {CT(7), 0}};
    for (const auto& c : cases)
        EXPECT_EQ(Zrtp::privateValueLength(KA::Dh2048, c.cipher), c.length) << int(c.cipher);
    // A cipher outside 1 to 6 is refused rather than running with an empty exponent.
    std::vector<unsigned char> ours(66), pv(256), result;
    // The buffers have the sizes a valid cipher would need, which leaves the cipher as the reason
    // for the refusal.
    EXPECT_FALSE(Zrtp::calculatePrivateAndPublicValues(qor::array_ref<unsigned char>(ours.data(), 66),
                                                       qor::array_ref<unsigned char>(pv.data(), 256), KA::Dh2048,
                                                       CT(7)));
    // The peer value 2 is in range, as the next test shows, so again the cipher alone is at fault
    // here.
    EXPECT_FALSE(dhResult(result, ours, small(2, 256), KA::Dh2048, CT::Unspecified));
    // Here the cipher is valid and the agreement is not: a preshared exchange has no
    // Diffie-Hellman result.
    EXPECT_FALSE(dhResult(result, ours, small(2, 256), KA::PreShared, CT::Aes128));
}

// The accepted range is 2 to p - 2. The values 0, 1 and p - 1 would give a result of 0, 1 or p - 1
// whatever the private value is, so a shared secret made from them could be guessed.
TEST(RtpZrtpKeyAgreement, FiniteFieldPeerValuesOutsideTheGroupAreRefused)
{
    const std::vector<unsigned char> p = primeBytes(2048);
    std::vector<unsigned char> ours(66, 0x5A), result;
    const struct
    {
        std::vector<unsigned char> peer;
        bool accepted;
    } cases[] = {
        {small(0, 256), false},
        {small(1, 256), false},
        {small(2, 256), true},
        {plus(p, -2), true},
        {plus(p, -1), false},
        {p, false},
        {std::vector<unsigned char>(256, 0xFF), false},
    };
    // 256 bytes make 512 hex digits, so the failure message prints the last six bytes, where 0, 1,
    // 2 and the values next to p differ.
    for (const auto& c : cases)
        EXPECT_EQ(dhResult(result, ours, c.peer, KA::Dh2048, CT::Aes128), c.accepted) << hex(view(c.peer)).substr(500);
}

// Derives both key pairs from the private scalars and prints three lines: our public value as X
// then Y, the peer's, and the shared X coordinate. The first argument is the four-character
// agreement id, which selects the curve and the coordinate length.
const char* const ecScript = R"(
import sys
from cryptography.hazmat.primitives.asymmetric import ec
curve = {'EC25': ec.SECP256R1(), 'EC38': ec.SECP384R1(), 'EC52': ec.SECP521R1()}[sys.argv[1]]
n = {'EC25': 32, 'EC38': 48, 'EC52': 66}[sys.argv[1]]
ours = ec.derive_private_key(int(sys.argv[2], 16), curve)
q = ours.public_key().public_numbers()
theirs = ec.derive_private_key(int(sys.argv[3], 16), curve)
t = theirs.public_key().public_numbers()
peer = ec.EllipticCurvePublicNumbers(t.x, t.y, curve).public_key()
shared = ours.exchange(ec.ECDH(), peer)
print((q.x.to_bytes(n, 'big') + q.y.to_bytes(n, 'big')).hex())
print((t.x.to_bytes(n, 'big') + t.y.to_bytes(n, 'big')).hex())
print(shared.hex())
)";

TEST(RtpZrtpKeyAgreement, CurveValuesAgreeWithPythonCryptography)
{
    qor::test::temp_folder folder;
    for (const KA agreement : {KA::Ecdh256, KA::Ecdh384, KA::Ecdh521}) {
        // The shared result is one coordinate, n bytes, while a public value is X and Y, 2n bytes:
        // 32 and 64 for Ecdh256, 66 and 132 for Ecdh521.
        const int32_t n = Zrtp::dhResultLength(agreement);
        std::vector<unsigned char> ours(66), pv(size_t(2 * n)), theirs(66), peer(size_t(2 * n));
        ASSERT_TRUE(Zrtp::calculatePrivateAndPublicValues(qor::array_ref<unsigned char>(ours.data(), 66),
                                                          qor::array_ref<unsigned char>(pv.data(), 2 * n), agreement,
                                                          CT::Aes128));
        // The second pair deliberately uses another cipher: on a curve the scalar length follows
        // the curve, so both sides must still reach the same result.
        ASSERT_TRUE(Zrtp::calculatePrivateAndPublicValues(qor::array_ref<unsigned char>(theirs.data(), 66),
                                                          qor::array_ref<unsigned char>(peer.data(), 2 * n), agreement,
                                                          CT::Aes256));
        std::string output;
        const std::string id = text(Zrtp::keyAgreementTypeId(agreement));
        // Just the first n bytes of each 66-byte private buffer form the scalar.
        ASSERT_TRUE(qor::test::run_python(output, ecScript,
                                          {id, hex(ours.data(), size_t(n)), hex(theirs.data(), size_t(n))}, folder));
        std::vector<unsigned char> result, back;
        ASSERT_TRUE(dhResult(result, ours, peer, agreement, CT::Aes128));
        ASSERT_TRUE(dhResult(back, theirs, pv, agreement, CT::Aes256));
        EXPECT_EQ(result.size(), size_t(n));
        EXPECT_EQ(result, back) << id;
        EXPECT_EQ(output, hex(view(pv)) + "\n" + hex(view(peer)) + "\n" + hex(view(result)) + "\n") << id;
    }
}

TEST(RtpZrtpKeyAgreement, CurvePointsOffTheCurveOrTheFieldAreRefused)
{
    std::vector<unsigned char> ours(66), pv(64), theirs(66), peer(64);
    ASSERT_TRUE(Zrtp::calculatePrivateAndPublicValues(qor::array_ref<unsigned char>(ours.data(), 66),
                                                      qor::array_ref<unsigned char>(pv.data(), 64), KA::Ecdh256,
                                                      CT::Aes128));
    ASSERT_TRUE(Zrtp::calculatePrivateAndPublicValues(qor::array_ref<unsigned char>(theirs.data(), 66),
                                                      qor::array_ref<unsigned char>(peer.data(), 64), KA::Ecdh256,
                                                      CT::Aes128));
    const std::vector<unsigned char> p = fromHex("ffffffff00000001000000000000000000000000ffffffffffffffffffffffff");
    // Keeps the X of the peer's point and replaces its Y, so the cases below differ in one
    // coordinate.
    const auto withY = [&](const std::vector<unsigned char>& y) {
        std::vector<unsigned char> point(peer.begin(), peer.begin() + 32);
        point.insert(point.end(), y.begin(), y.end());
        return point;
    };
    const std::vector<unsigned char> y(peer.begin() + 32, peer.end());
    // p - y, computed byte by byte with borrow.
    std::vector<unsigned char> negated(32);
    int borrow = 0;
    for (int i = 31; i >= 0; --i) {
        // With p byte 00, y byte 01 and no borrow, d is -1: the borrow becomes 1 and 255 is
        // stored. No borrow remains at the end because y is smaller than p.
        int d = p[size_t(i)] - y[size_t(i)] - borrow;
        borrow = d < 0;
        negated[size_t(i)] = (unsigned char)(d + (borrow ? 256 : 0));
    }
    // An X equal to p is 0 modulo p, but it is not a reduced field element, so it has to be
    // refused before any reduction could hide it.
    std::vector<unsigned char> xIsP = p;
    xIsP.insert(xIsP.end(), y.begin(), y.end());
    // p - y has the same square as y and stays on the curve. For y + 1 that would need y = (p - 1)
    // / 2, and for y - 1 it would need y = (p + 1) / 2, which a fresh random key practically does
    // not hit.
    const struct
    {
        std::vector<unsigned char> point;
        bool accepted;
    } cases[] = {
        {peer, true},
        {withY(negated), true},
        {withY(plus(y, 1)), false},
        {withY(plus(y, -1)), false},
        {xIsP, false},
        {std::vector<unsigned char>(64, 0), false},
    };
    std::vector<unsigned char> result;
    for (const auto& c : cases)
        EXPECT_EQ(dhResult(result, ours, c.point, KA::Ecdh256, CT::Aes128), c.accepted) << hex(view(c.point));
    // The negated point gives the same X.
    std::vector<unsigned char> a, b;
    // Negating the peer's point negates the shared point, which changes its Y and leaves the X
    // that is returned.
    ASSERT_TRUE(dhResult(a, ours, peer, KA::Ecdh256, CT::Aes128));
    ASSERT_TRUE(dhResult(b, ours, withY(negated), KA::Ecdh256, CT::Aes128));
    EXPECT_EQ(a, b);
}
} // namespace

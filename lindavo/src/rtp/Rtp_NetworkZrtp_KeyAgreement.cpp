// ZRTP Diffie-Hellman over the RFC 3526 groups and the NIST curves, on the base library's arithmetic.
#include "rtp/Rtp_NetworkZrtp.h"

#include "core/qor_unbounded_unsigned_integer.h"
#include "crypto/qor_ecc.h"
#include "crypto/qor_montgomery.h"
#include "crypto/qor_prime.h"
#include "crypto/qor_random_fortuna.h"

#include <cstring>

namespace Rtp::Private
{
namespace
{
using big = qor::math::unbounded_unsigned_integer;
using KA = NetworkZrtp::KeyAgreementType;
namespace ecc = qor::public_key_cryptography::ecc;

// The catalogue's secp256r1, secp384r1 and secp521r1.
ecc::named_curve curveOf(KA type) noexcept
{
    // Each type other than the first two falls through to 15, so a caller has to rule out the
    // non-curve types beforehand, as calculateDhResult does with elliptic().
    return type == KA::Ecdh256 ? 13 : type == KA::Ecdh384 ? 14 : 15;
}

bool finiteField(KA type) noexcept
{
    return type == KA::Dh3072 || type == KA::Dh2048;
}

bool elliptic(KA type) noexcept
{
    return type == KA::Ecdh256 || type == KA::Ecdh384 || type == KA::Ecdh521;
}

big modulusOf(KA type)
{
    // Anything but Dh3072 gets the 2048-bit prime, so the answer only means something once
    // finiteField() has returned true for the type.
    return big(qor::math::prime::modp_prime(type == KA::Dh3072 ? 3072 : 2048));
}

// A whole number of words, right-aligned; private values are 32, 48 or 64 bytes.
big fromBytes(qor::array_const_ref<unsigned char> bytes)
{
    // The word count rounds up: 32 bytes make 8 words, and a 384-byte public value makes 96.
    big value(int32_t((bytes.size() + 3) / 4));
    big::from_big_endian_bytes(value.words(), bytes);
    return value;
}

qor::auto_ptr<ecc::curve> makeCurve(KA type)
{
    qor::auto_ptr<ecc::curve> curve(new ecc::curve());
    ecc::curve::assign_named(*curve, curveOf(type));
    return curve;
}

// The SEC 1 form of an X || Y value.
qor::array<unsigned char> uncompressed(qor::array_const_ref<unsigned char> xy)
{
    qor::array<unsigned char> point;
    // The leading 0x04 says that both coordinates follow in full. The public values exchanged here
    // go without it, so calculatePrivateAndPublicValues drops it again by copying from data() + 1.
    point.push_back(0x04);
    point.append(xy);
    return point;
}
} // namespace

bool NetworkZrtp::calculatePrivateAndPublicValues(qor::array_ref<unsigned char> privateOut,
                                                  qor::array_ref<unsigned char> publicOut,
                                                  KeyAgreementType keyAgreement, CipherType cipher)
{
    const int32_t privateLength = privateValueLength(keyAgreement, cipher);
    const int32_t publicLength = publicValueLength(keyAgreement);
    // A private length of zero rejects the combination outright. Output buffers may be larger than
    // needed; only their first privateLength and publicLength bytes are written.
    if (privateLength == 0 || privateOut.size() < privateLength || publicOut.size() < publicLength)
        return false;
    if (finiteField(keyAgreement)) {
        qor::secure_buffer x;
        x.resize(privateLength);
        qor::random::fortuna::fill(x);
        const big p = modulusOf(keyAgreement);
        big y;
        // y starts as the generator 2 and is sized from the modulus, because power_mod works in
        // place and leaves 2^x mod p in it.
        y.set(2, big::bit_length(p.words()));
        const big exponent = fromBytes(x.view());
        qor::math::montgomery::power_mod(p, y, exponent.words(), qor::math::montgomery::exponent_kind::secret);
        std::memcpy(privateOut.data(), x.data(), size_t(privateLength));
        big::to_big_endian_bytes(qor::array_ref<unsigned char>(publicOut.data(), publicLength), y.words());
        return true;
    }
    const qor::auto_ptr<ecc::curve> curve = makeCurve(keyAgreement);
    qor::secure_buffer d;
    qor::array<unsigned char> point;
    // The point must be exactly one byte longer than the public value, for its format byte: 65
    // bytes for a 64-byte X || Y.
    if (ecc::generate_key_pair(curve, d, point) != 0 || point.size() != publicLength + 1)
        return false;
    // The key is right-aligned behind zero bytes, so that calculateDhResult, which reads the full
    // privateLength as a big-endian number, sees the same value.
    std::memset(privateOut.data(), 0, size_t(privateLength - d.size()));
    std::memcpy(privateOut.data() + privateLength - d.size(), d.data(), size_t(d.size()));
    std::memcpy(publicOut.data(), point.data() + 1, size_t(publicLength));
    return true;
}

bool NetworkZrtp::calculateDhResult(qor::array_ref<unsigned char> resultOut,
                                    qor::array_const_ref<unsigned char> privateValue,
                                    qor::array_const_ref<unsigned char> peerPublicValue, KeyAgreementType keyAgreement,
                                    CipherType cipher)
{
    const int32_t privateLength = privateValueLength(keyAgreement, cipher);
    const int32_t publicLength = publicValueLength(keyAgreement);
    const int32_t resultLength = dhResultLength(keyAgreement);
    if (privateLength == 0 || privateValue.size() < privateLength || peerPublicValue.size() < publicLength ||
        resultOut.size() < resultLength)
        return false;
    // Both inputs are cut to the exact length for the type, since dhSharedSecret passes its whole
    // private value buffer whatever the agreement.
    const qor::array_const_ref<unsigned char> ours(privateValue.data(), privateLength);
    const qor::array_const_ref<unsigned char> theirs(peerPublicValue.data(), publicLength);
    if (finiteField(keyAgreement)) {
        const big p = modulusOf(keyAgreement);
        big y = fromBytes(theirs);
        // 1 < y < p - 1, as y + 1 > 2 and y + 1 < p.
        big yPlusOne = y;
        yPlusOne.add_word(1);
        big two;
        two.set(2);
        // For y = 0 or 1 the sum is at most 2, and for y = p - 1 it equals p, so all three are
        // refused; y = p - 2 is the largest value let through. The refused values would give a
        // result of 0, 1 or p - 1 whatever our private value is.
        if (big::compare(yPlusOne.words(), two.words()) <= 0 || big::compare(yPlusOne.words(), p.words()) >= 0)
            return false;
        const big x = fromBytes(ours);
        qor::math::montgomery::power_mod(p, y, x.words(), qor::math::montgomery::exponent_kind::secret);
        big::to_big_endian_bytes(qor::array_ref<unsigned char>(resultOut.data(), resultLength), y.words());
        return true;
    }
    if (!elliptic(keyAgreement))
        return false;
    const qor::auto_ptr<ecc::curve> curve = makeCurve(keyAgreement);
    const qor::secure_buffer d(ours);
    qor::secure_buffer secret;
    // The secret has to fill the result exactly; a different length counts as failure and is not
    // padded. resultOut is written only after this check.
    if (ecc::ecdh_shared_secret(d, uncompressed(theirs), curve, secret) != 0 || secret.size() != resultLength)
        return false;
    std::memcpy(resultOut.data(), secret.data(), size_t(resultLength));
    return true;
}
} // namespace Rtp::Private

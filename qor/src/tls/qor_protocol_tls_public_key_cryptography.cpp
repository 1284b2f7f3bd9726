/*
 * Signs and verifies handshake data and turns the key exchange messages into the master secret. A
 * private_certificate is filled by load_pem and then signs; a peer_public_key is filled from the
 * peer's certificate and then verifies. The data to sign arrives as a callback that feeds a hash,
 * so byte ranges and message logs take the same path through digest_of. The client and server key
 * exchange functions work on the caller's security_parameters and end in compute_master_secret
 * when they succeed. The server ones answer a bad client value with a random secret instead of an
 * alert, so that the failure shows only at Finished.
 */
#include "tls/qor_protocol_tls_public_key_cryptography.h"

#include "core/qor_incident.h"
#include "core/qor_unbounded_unsigned_integer.h"
#include "core/qor_wipe.h"
#include "crypto/qor_asn1.h"
#include "crypto/qor_constant_time.h"
#include "crypto/qor_montgomery.h"
#include "crypto/qor_prime.h"
#include "crypto/qor_random.h"
#include "tls/qor_protocol_tls_handshake_transport.h"
#include "tls/qor_protocol_tls_prf.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace qor::protocol::tls
{
namespace
{
namespace pkc = public_key_cryptography;
using big = math::unbounded_unsigned_integer;
using bytes = array_const_ref<unsigned char>;

constexpr alert handshake_failure{uint8_t(alert_level::fatal), alert_description::handshake_failure};
// The RSA block holds 00 02, at least 8 padding bytes, 00 and the 48-byte secret.
constexpr int32_t smallest_rsa_block = 59;
constexpr int32_t pre_master_secret_size = 48;
// The DHE exponents of both sides: 512 bits.
constexpr int32_t dh_exponent_bytes = 64;
// The largest digest that a signature covers, SHA-512's.
constexpr int32_t largest_digest = 64;

bool labelled(const pkc::pem::block& block, array_const_ref<char> label) noexcept
{
    return array_const_ref<char>::equals_nocase(block.label, label);
}

// A big-endian number without its leading zero bytes.
bytes magnitude(bytes number) noexcept
{
    // DER puts a 00 before a number whose top bit is set; counted, it would make a modulus look
    // one byte too long and equal numbers look different.
    return number.slice(big::leading_zero_bytes(number));
}

// A number from big-endian bytes in as many words as they need, and at least the given count: a secret
// exponent keeps one width whatever its leading zeros, so that the exponentiation's time does not show them.
big number_of(bytes value, int32_t minimum_words = 1)
{
    // Rounds up to 32-bit words: 5 bytes need two, and a 64-byte exponent with a minimum of 16 has
    // 16 words even when its first bytes are zero.
    big out(std::max((value.size() + 3) / 4, minimum_words));
    big::from_big_endian_bytes(out.words(), value);
    return out;
}

// The value in the fewest bytes; nothing for zero.
void write_significant(array<unsigned char>& out, const big& value)
{
    // A value of 257 bits takes (257 + 7) / 8 = 33 bytes.
    out.resize((big::bit_length(value) + 7) / 8);
    big::to_big_endian_bytes(array_ref<unsigned char>(out.data(), out.size()), value);
}

// base^exponent mod p: the Montgomery form for an odd p, the plain one otherwise.
void power_mod(const big& p, big& base, const big& exponent, math::montgomery::exponent_kind kind)
{
    // The result replaces the base, so callers pass a copy of the generator or of the peer's
    // value. The fallback counts on the base being untouched when the Montgomery form declines.
    if (!math::montgomery::power_mod(p, base, exponent, kind))
        big::power_mod(p, base, exponent);
}

// 1 < value < p - 1.
bool inside_group(const big& value, const big& p_minus_1)
{
    // A bit length above 1 means at least 2. For p = 23 the values 2 to 21 pass; 0, 1 and p - 1
    // would confine the shared secret to a value or two, and anything from p up is not reduced.
    return big::bit_length(value) > 1 && big::compare(value, p_minus_1) < 0;
}

// The digest of the data under one algorithm, in a buffer wiped when it goes.
class digest_of
{
public:
    digest_of(hash::computer::algorithm algorithm, const signed_data& data)
    {
        hash::computer computer(algorithm);
        data(computer);
        const bytes digest = computer.finish();
        m_size = digest.size();
        // Copied out because the hash computer goes at the end of this constructor. The digest
        // must fit the 64 bytes of the buffer.
        std::memcpy(m_bytes, digest.data(), size_t(m_size));
    }
    // No copies, so that there is just one buffer to wipe.
    digest_of(const digest_of&) = delete;
    digest_of& operator=(const digest_of&) = delete;
    ~digest_of() { qor::hidden::wipe(m_bytes, sizeof m_bytes); }

    bytes view() const noexcept { return bytes(m_bytes, m_size); }

private:
    unsigned char m_bytes[largest_digest] = {};
    int32_t m_size = 0;
};

signed_data feeding(const bytes& data)
{
    // The closure refers to the caller's range object, not only to its bytes, so that object has
    // to outlive each use of the result. The callers here use it up within one call.
    return signed_data([&data](hash::computer& computer) { computer.update(data); });
}

signed_data feeding(const handshake::message_log& log)
{
    return signed_data([&log](hash::computer& computer) { log.feed(computer); });
}

bool is_default_pair(signature_and_hash pair) noexcept
{
    for (const signature_and_hash& known : default_signature_algorithms)
        if (known == pair)
            return true;
    return false;
}

// The index of the first match, or the size of the list when there is none; pick relies on that
// value as its "not found".
template <typename T>
int32_t index_of(array_const_ref<T> list, const T& value) noexcept
{
    for (int32_t i = 0; i < list.size(); ++i)
        if (list[i] == value)
            return i;
    return list.size();
}

// Weighs both sides' order and returns an index into own, or own.size() when nothing is shared.
// The candidates are our first entry the peer has and the peer's first entry we have; the lower
// sum of positions in both lists wins, and a tie goes to ours. With own {9, 1, 2} and peer {2, 7,
// 8, 1}, value 1 scores 1 + 3 = 4 and value 2 scores 0 + 2 = 2, so the result is index 2.
template <typename T>
int32_t pick(array_const_ref<T> own, array_const_ref<T> peer) noexcept
{
    if (own.empty() || peer.empty())
        return own.size();
    int32_t a = 0, a_peer = peer.size();
    for (; a < own.size(); ++a)
        if ((a_peer = index_of(peer, own[a])) < peer.size())
            break;
    if (a == own.size())
        return own.size();
    // The loop above found a shared value, so this one finds one as well and b_own is a valid
    // index.
    int32_t b = 0, b_own = own.size();
    for (; b < peer.size(); ++b)
        if ((b_own = index_of(own, peer[b])) < own.size())
            break;
    return b + b_own < a + a_peer ? b_own : a;
}

// Z without its leading zero bytes is the pre-master secret.
void finish_dh_exchange(security_parameters& parameters, const big& z)
{
    secure_buffer secret;
    // The peer drops the leading zero bytes too; keeping one on this side alone would give a
    // different master secret.
    secret.resize((big::bit_length(z) + 7) / 8);
    big::to_big_endian_bytes(secret, z);
    compute_master_secret(parameters, secret.view());
}

// The master secret of 48 fresh random bytes: what a server takes for a bad value from the client.
void random_master_secret(security_parameters& parameters)
{
    unsigned char secret[pre_master_secret_size];
    ::qor::random::generate(secret);
    compute_master_secret(parameters, bytes(secret));
    qor::hidden::wipe(secret, sizeof secret);
}

// The curve's field prime in its coordinate length, for the log.
void field_prime(array<unsigned char>& out, const pkc::ecc::domain_parameters& parameters)
{
    const auto_ptr<pkc::ecc::curve> curve = pkc::ecc::curve::create(parameters);
    // For a curve that cannot be created the output stays as it was, and the log shows an empty
    // prime.
    if (!curve)
        return;
    out.resize(curve->coordinate_length());
    big::to_big_endian_bytes(array_ref<unsigned char>(out.data(), out.size()), curve->group->field().modulus());
}
} // namespace

// private_certificate

void private_certificate::swap(private_certificate& other) noexcept
{
    std::swap(chain, other.chain);
    certificate.swap(other.certificate);
    key.swap(other.key);
    secondary_key.swap(other.secondary_key);
    // The flags tell which of the two keys is filled, so they have to move together with the keys.
    std::swap(m_leaf_parsed, other.m_leaf_parsed);
    std::swap(m_has_rsa_key, other.m_has_rsa_key);
    std::swap(m_has_ecc_key, other.m_has_ecc_key);
}

bool private_certificate::is_usable() const noexcept
{
    return m_leaf_parsed && (m_has_rsa_key || m_has_ecc_key);
}

// Builds the new content in a separate object and swaps it in only when leaf, key and their match
// hold up. The old content is dropped first, so a failed load leaves this object empty and
// unusable, not with its former identity.
bool private_certificate::load_pem(array_const_ref<pkc::pem::block> blocks)
{
    {
        private_certificate emptied;
        swap(emptied);
    }
    private_certificate made;
    bool keyed = false;
    for (const pkc::pem::block& block : blocks) {
        // Certificates keep the order of the blocks, so the leaf has to come first. The first
        // block that yields a key is used and later key blocks are passed over; a block with some
        // other label does no harm.
        if (labelled(block, pkc::pem::labels::certificate))
            made.chain.push_back(block.data);
        else if (!keyed)
            keyed = made.read_key(block);
    }
    made.m_leaf_parsed = !made.chain.empty() && made.certificate.read(made.chain[0]);
    // The modulus needs at least 47 bytes: the 36 bytes of an MD5 and SHA-1 digest pair plus 11 of
    // signature padding, the same bound that peer_public_key::verify sets.
    const bool long_enough = !made.m_has_rsa_key || magnitude(made.key.modulus).size() > 46;
    if (made.is_usable() && long_enough && made.key_fits_leaf())
        swap(made);
    return is_usable();
}

bool private_certificate::from_pem(const shared_ptr<const pkc::pem::binary_data>& pem)
{
    // A null pointer counts as an empty list: the object is emptied and the result is false.
    return load_pem(pem ? array_const_ref<pkc::pem::block>(pem->blocks) : array_const_ref<pkc::pem::block>());
}

// Takes a key in one of three forms: the general one that names its own algorithm, the RSA one or
// the EC one. At most one of the two flags ends up set, and the rest of the class depends on that
// when it tests RSA first and ECC second.
bool private_certificate::read_key(const pkc::pem::block& block)
{
    asn1::bytes_view content;
    if (labelled(block, pkc::pem::labels::private_key)) {
        pkc::private_key_info info;
        if (!asn1::ber::read_expected(asn1::tag::sequence, content, block.data) || !info.read(content))
            return false;
        m_has_rsa_key = key.from_private_key_info(info);
        // The general form may hold either kind, so ECC is tried only after the content has failed
        // to read as RSA.
        m_has_ecc_key = !m_has_rsa_key && secondary_key.read_private_key_info(info);
    } else if (labelled(block, pkc::pem::labels::rsa_private_key)) {
        m_has_rsa_key =
            asn1::ber::read_expected(asn1::tag::sequence, content, block.data) && key.read_rsa_private_key(content);
    } else if (labelled(block, pkc::pem::labels::ec_private_key)) {
        uint32_t identifier = 0;
        // The element's tag is not compared here but handed on with the content.
        m_has_ecc_key = asn1::ber::read_element(identifier, content, block.data) &&
                        secondary_key.read_ec_private_key(identifier, content);
    }
    return m_has_rsa_key || m_has_ecc_key;
}

// Compares the public half of the key with the leaf's, since a key that belongs to another
// certificate would make signatures that no peer can verify. It must run after is_usable: without
// an RSA key it takes the ECC key as present.
bool private_certificate::key_fits_leaf() const
{
    const pkc::subject_public_key_info& spki = certificate.tbs.subject_public_key_info;
    if (m_has_rsa_key) {
        pkc::public_key leaf;
        // The private exponent is required because signing needs it. The numbers are compared as
        // magnitudes, so a leading 00 in only one of the two encodings makes no difference.
        return !key.private_exponent.empty() && leaf.from_subject_public_key_info(spki) &&
               magnitude(leaf.modulus) == magnitude(key.modulus) &&
               magnitude(leaf.public_exponent) == magnitude(key.public_exponent);
    }
    pkc::ecc::public_key leaf;
    if (!leaf.read_subject_public_key_info(spki) || leaf.curve != secondary_key.curve)
        return false;
    if (!secondary_key.point.empty())
        return leaf.point == secondary_key.point;
    // An ECPrivateKey may leave its public key out (as ours do): it follows from the scalar.
    const auto_ptr<pkc::ecc::curve> on = pkc::ecc::curve::create(secondary_key);
    array<unsigned char> point;
    // The ECC functions called in this code return 0 for success, hence the comparison.
    return on && pkc::ecc::public_key_of(secondary_key.scalar, on, point) == 0 && leaf.point.view() == point;
}

array_const_ref<signature_and_hash> private_certificate::signature_algorithms() const noexcept
{
    // The slices below depend on the order of the default list: entries 0 to 4 have to be the
    // ECDSA pairs and entries 5 to 9 the RSA ones. A change to that list must be carried over
    // here.
    const array_const_ref<signature_and_hash> all(default_signature_algorithms);
    if (m_has_rsa_key)
        return all.slice(5, 5);
    if (m_has_ecc_key)
        return all.slice(0, 5);
    return array_const_ref<signature_and_hash>();
}

// Fills the signature for the version. When there is no key or no algorithm in common nothing is
// raised: the bytes stay empty, with hash none and algorithm anonymous, and the caller has to look
// for that.
void private_certificate::sign(signature& out, protocol_version version,
                               array_const_ref<signature_and_hash> peer_algorithms, const signed_data& data) const
{
    out.version = version;
    out.hash = hash_algorithm::none;
    out.algorithm = signature_algorithm::anonymous;
    out.bytes.clear();
    // Before TLS 1.2 the algorithm follows from the key and the peer's list is not consulted. An
    // RSA signature covers MD5 and SHA-1 together, which no single pair describes, so its hash and
    // algorithm keep the values set above; ECDSA is recorded with SHA-1.
    if (version < tls_1_2) {
        if (m_has_rsa_key) {
            const digest_of md5(hash::computer::md5, data);
            const digest_of sha1(hash::computer::sha1, data);
            sign_digest(out, md5.view(), sha1.view());
        } else if (m_has_ecc_key) {
            const signature_and_hash pair{hash_algorithm::sha1, signature_algorithm::ecdsa};
            out.hash = pair.hash;
            out.algorithm = pair.signature;
            const digest_of sha1(hash::computer::sha1, data);
            sign_digest(out, sha1.view(), pair);
        }
        return;
    }
    const array_const_ref<signature_and_hash> own = signature_algorithms();
    // The index is into our own list, and its size means that nothing is shared.
    const int32_t chosen = pick_common_preference(own, peer_algorithms);
    if (chosen == own.size())
        return;
    out.hash = own[chosen].hash;
    out.algorithm = own[chosen].signature;
    const digest_of digest(to_hash_kind(out.hash), data);
    sign_digest(out, digest.view(), own[chosen]);
}

void private_certificate::sign(signature& out, protocol_version version,
                               array_const_ref<signature_and_hash> peer_algorithms, bytes data) const
{
    sign(out, version, peer_algorithms, feeding(data));
}

void private_certificate::sign(signature& out, protocol_version version,
                               array_const_ref<signature_and_hash> peer_algorithms,
                               const handshake::message_log& log) const
{
    sign(out, version, peer_algorithms, feeding(log));
}

void private_certificate::sign(signature& out, const certificate_request& request, const signed_data& data) const
{
    sign(out, request.version, array_const_ref<signature_and_hash>(request.signature_algorithms), data);
}

void private_certificate::sign(signature& out, const certificate_request& request,
                               const handshake::message_log& log) const
{
    sign(out, request, feeding(log));
}

void private_certificate::sign_digest(signature& out, bytes md5, bytes sha1) const
{
    unsigned char joined[36] = {};
    // Digests of other sizes are not joined and, by the same test below, not signed, so the
    // signature comes out empty.
    if (md5.size() == 16 && sha1.size() == 20) {
        std::memcpy(joined, md5.data(), 16);
        std::memcpy(joined + 16, sha1.data(), 20);
    }
    secure_buffer made;
    // The empty range means that no algorithm prefix goes before the digests: the 36 bytes follow
    // the padding directly, which is the layout that verify expects.
    if (m_has_rsa_key && md5.size() == 16 && sha1.size() == 20)
        pkc::private_key::sign_digest_info(made, key, bytes(), bytes(joined));
    qor::hidden::wipe(joined, sizeof joined);
    out.bytes.clear();
    out.bytes.append(made.view());
    // The entry is tested first, so the values are formatted only when a debug entry was opened.
    if (incident::hidden::log log = incident::log_debug(QOR_LOCATION); log.entry)
        log.message("qor::protocol::tls::private_certificate::sign_digest")
            .attribute("Algorithm", to_string(signature_algorithm::rsa))
            .attribute_formatted("MD5", "%{encode:HEX}", md5)
            .attribute_formatted("SHA1", "%{encode:HEX}", sha1)
            .attribute_formatted("Signature", "%{encode:HEX}", bytes(out.bytes))
            .attribute_formatted("RSA Modulus", "%{encode:HEX}", magnitude(key.modulus));
}

// Signs one digest with the key that the pair names. A pair that does not fit the loaded key, or
// an ECDSA call that fails, leaves the bytes empty.
void private_certificate::sign_digest(signature& out, bytes digest, signature_and_hash pair) const
{
    out.bytes.clear();
    if (pair.signature == signature_algorithm::rsa && m_has_rsa_key) {
        secure_buffer made;
        pkc::private_key::sign_digest(made, digest, key, to_hash_kind(pair.hash));
        out.bytes.append(made.view());
    } else if (pair.signature == signature_algorithm::ecdsa && m_has_ecc_key) {
        const auto_ptr<pkc::ecc::curve> curve = pkc::ecc::curve::create(secondary_key);
        pkc::ecc::signature value;
        if (pkc::ecc::ecdsa_sign(digest, secondary_key.scalar, curve, value) == 0) {
            // The signature's content goes into a DER SEQUENCE. Its length is known only once the
            // content is written, so it is inserted afterwards at the remembered start.
            const int32_t start = asn1::der::begin(out.bytes, asn1::tag::sequence);
            pkc::ecc::write_signature(out.bytes, value);
            asn1::der::insert_length(out.bytes, start);
        }
    }
    if (incident::hidden::log log = incident::log_debug(QOR_LOCATION); log.entry) {
        log.message("qor::protocol::tls::private_certificate::sign_digest")
            .attribute("Algorithm", to_string(pair.signature))
            .attribute_formatted("Digest", "%{encode:HEX}", digest)
            .attribute_formatted("Signature", "%{encode:HEX}", bytes(out.bytes));
        if (m_has_rsa_key) {
            log.attribute_formatted("RSA Modulus", "%{encode:HEX}", magnitude(key.modulus));
        } else if (m_has_ecc_key) {
            array<unsigned char> prime;
            field_prime(prime, secondary_key);
            log.attribute_formatted("ECC Prime", "%{encode:HEX}", bytes(prime));
        }
    }
}

// peer_public_key

bool peer_public_key::from_certificate(const pkc::certificate& certificate)
{
    // Each kind is parsed into a new object and moved in only on success, with the other kind
    // dropped, so at most one key is set after a successful load. When neither parses, the key
    // held before stays.
    const pkc::subject_public_key_info& spki = certificate.tbs.subject_public_key_info;
    auto rsa_key = std::make_unique<pkc::public_key>();
    if (rsa_key->from_subject_public_key_info(spki)) {
        rsa = std::move(rsa_key);
        ecc.reset();
        return true;
    }
    auto ecc_key = std::make_unique<pkc::ecc::public_key>();
    if (ecc_key->read_subject_public_key_info(spki)) {
        ecc = std::move(ecc_key);
        rsa.reset();
        return true;
    }
    return false;
}

// Checks with the version's rules: before TLS 1.2 the key decides the algorithm and the pair in
// the message is ignored, from TLS 1.2 on the pair has to be one of the default list. A pair that
// needs the other kind of key gives false.
bool peer_public_key::verify(const signature& received, const signed_data& data) const
{
    signature_and_hash pair{received.hash, received.algorithm};
    if (received.version < tls_1_2) {
        if (rsa) {
            const digest_of md5(hash::computer::md5, data);
            const digest_of sha1(hash::computer::sha1, data);
            secure_buffer block(bytes(received.bytes));
            const int32_t n = block.size();
            // 47 bytes is the smallest block that holds 00 01, eight FF bytes, 00 and the 36
            // digest bytes. The test also keeps the indexes below in range.
            if (n < 36 + 11 || pkc::public_key::public_operation(block, *rsa).empty())
                return false;
            // The operation has replaced the signature by the padded block, and each byte of it
            // has a fixed place. In a block of 128 bytes, 2 to 90 must be FF, 91 must be 00 and 92
            // to 127 the digests.
            bool padded = block[0] == 0x00 && block[1] == 0x01 && block[n - 37] == 0x00;
            for (int32_t i = 2; i < n - 37; ++i)
                padded = padded && block[i] == 0xFF;
            unsigned char expected[36];
            std::memcpy(expected, md5.view().data(), 16);
            std::memcpy(expected + 16, sha1.view().data(), 20);
            return padded && constant_time::equal(bytes(block).slice(n - 36), bytes(expected));
        }
        // With neither key present this path is taken too, and the test for the ECC key further
        // down refuses it.
        pair = signature_and_hash{hash_algorithm::sha1, signature_algorithm::ecdsa};
    } else if (!is_default_pair(pair)) {
        return false;
    }
    const digest_of digest(to_hash_kind(pair.hash), data);
    if (pair.signature == signature_algorithm::rsa)
        return rsa && pkc::public_key::verify_digest(bytes(received.bytes), digest.view(), *rsa,
                                                     to_hash_kind(pair.hash)) == pkc::valid;
    if (pair.signature != signature_algorithm::ecdsa || !ecc)
        return false;
    pkc::ecc::signature value;
    if (!pkc::ecc::read_signature_der(value, bytes(received.bytes)))
        return false;
    const auto_ptr<pkc::ecc::curve> curve = pkc::ecc::curve::create(*ecc);
    return pkc::ecc::ecdsa_verify(value, digest.view(), ecc->point, curve) == 0;
}

bool peer_public_key::verify(const signature& received, bytes data) const
{
    return verify(received, feeding(data));
}

bool peer_public_key::verify(const signature& received, const handshake::message_log& log) const
{
    return verify(received, feeding(log));
}

int32_t pick_common_preference(array_const_ref<uint16_t> own, array_const_ref<uint16_t> peer) noexcept
{
    return pick(own, peer);
}

int32_t pick_common_preference(array_const_ref<signature_and_hash> own,
                               array_const_ref<signature_and_hash> peer) noexcept
{
    return pick(own, peer);
}

// The key exchanges

alert client_rsa_key_exchange(security_parameters& parameters, transport_kind kind, protocol_version client_version,
                              const pkc::public_key& server_key, array<unsigned char>& encrypted_pre_master_secret)
{
    // The layout for a 256-byte modulus: 00 02 at 0 and 1, 256 - 3 - 48 = 205 padding bytes at 2
    // to 206, 00 at 207 and the secret at 208 to 255.
    const int32_t k = magnitude(server_key.modulus).size();
    if (k < smallest_rsa_block)
        return handshake_failure;
    secure_buffer block;
    block.resize(k);
    // The first byte and the separator before the secret are not written anywhere, so they rely on
    // resize giving zero bytes.
    block[1] = 0x02;
    const array_ref<unsigned char> padding(block.data() + 2, k - 3 - pre_master_secret_size);
    ::qor::random::generate(padding);
    // The first zero after the header marks the end of the padding, so a random zero would make
    // the server look for the secret in the wrong place.
    for (unsigned char& byte : padding)
        byte = byte == 0 ? 1 : byte;
    // The secret starts with the version that the ClientHello offered, not the negotiated one; the
    // server compares it to notice a handshake that was pushed down to an older version. The
    // random bytes fill what is left after it.
    const array_ref<unsigned char> secret(block.data() + k - pre_master_secret_size, pre_master_secret_size);
    ::qor::random::generate(put_protocol_version(client_version, kind, secret));
    // Kept aside because the public operation encrypts the block in place.
    unsigned char pre_master_secret[pre_master_secret_size];
    std::memcpy(pre_master_secret, secret.data(), sizeof pre_master_secret);
    if (pkc::public_key::public_operation(block, server_key).empty()) {
        qor::hidden::wipe(pre_master_secret, sizeof pre_master_secret);
        return handshake_failure;
    }
    encrypted_pre_master_secret.clear();
    encrypted_pre_master_secret.append(block.view());
    compute_master_secret(parameters, bytes(pre_master_secret));
    qor::hidden::wipe(pre_master_secret, sizeof pre_master_secret);
    return no_alert;
}

// Returns no_alert for any input. A wrong length, padding or version makes the fallback the
// pre-master secret, and the two sides then disagree at Finished.
alert server_rsa_key_exchange(security_parameters& parameters, transport_kind kind, protocol_version client_version,
                              bytes encrypted_pre_master_secret, const private_certificate& server_certificate)
{
    // The random secret is drawn before anything is looked at, so that neither the time taken nor the result
    // tells which check failed.
    unsigned char fallback[pre_master_secret_size];
    ::qor::random::generate(fallback);
    const int32_t n = encrypted_pre_master_secret.size();
    const bool long_enough = n >= smallest_rsa_block;
    secure_buffer block;
    // An input that is too short still gets a block of 59 bytes, so that the selection below can
    // run the same checks with its indexes in range.
    block.resize(long_enough ? n : smallest_rsa_block);
    if (long_enough) {
        std::memcpy(block.data(), encrypted_pre_master_secret.data(), size_t(n));
        pkc::private_key::private_operation(block, server_certificate.key);
    }
    unsigned char pre_master_secret[pre_master_secret_size];
    hidden::select_rsa_pre_master_secret(pre_master_secret, block.view(), long_enough, bytes(fallback), client_version,
                                         kind);
    compute_master_secret(parameters, bytes(pre_master_secret));
    qor::hidden::wipe(pre_master_secret, sizeof pre_master_secret);
    qor::hidden::wipe(fallback, sizeof fallback);
    return no_alert;
}

alert client_dhe_key_exchange(security_parameters& parameters, const server_dh_params& server_params,
                              int32_t prime_test_iterations, array<unsigned char>& client_public_value)
{
    using math::montgomery::exponent_kind;
    const big p = number_of(server_params.p);
    const big g = number_of(server_params.g);
    const big ys = number_of(server_params.ys);
    big p_minus_1(p);
    big::subtract_word(p_minus_1.words(), 1);
    // Below 4 no value lies strictly between 1 and p - 1; a generator outside the group makes every Yc 0, 1
    // or p - 1.
    if (big::bit_length(p) < 3 || !inside_group(g, p_minus_1) || !inside_group(ys, p_minus_1))
        return handshake_failure;
    // Leading zero words are cut off so that a padded prime still matches the list of well-known
    // ones.
    const array_const_ref<uint32_t> p_words = p.words().slice(big::leading_zero_words(p));
    // The test is costly, so well-known primes skip it, and an iteration count of zero turns it
    // off altogether.
    if (prime_test_iterations > 0 && !math::prime::is_well_known(p_words)) {
        math::prime::outcome tested;
        math::prime::is_probable_prime(tested, p, prime_test_iterations);
        if (!tested.result)
            return handshake_failure;
    }
    constexpr int32_t draws = 16;
    // 16 words of 32 bits, fixed for all draws, so the width of the exponent does not depend on
    // its value.
    big x(dh_exponent_bytes / 4);
    big yc;
    bool drawn = false;
    // A draw whose public value comes out as 0, 1 or p - 1 is thrown away. For a large prime that
    // hardly ever happens; the limit ends the loop for a modulus where it keeps happening.
    for (int32_t i = 0; i < draws && !drawn; ++i) {
        unsigned char random_bytes[dh_exponent_bytes];
        ::qor::random::generate(random_bytes);
        big::from_big_endian_bytes(x.words(), bytes(random_bytes));
        qor::hidden::wipe(random_bytes, sizeof random_bytes);
        // The base is overwritten by its power, so each draw has to start from g again.
        yc = g;
        power_mod(p, yc, x, exponent_kind::secret);
        drawn = inside_group(yc, p_minus_1);
    }
    if (!drawn)
        return handshake_failure;
    write_significant(client_public_value, yc);
    // The shared secret Ys^x uses the same x whose public value was just written for the server.
    big z(ys);
    power_mod(p, z, x, exponent_kind::secret);
    finish_dh_exchange(parameters, z);
    return no_alert;
}

// Computes Yc^x with the server's ephemeral key and returns no_alert whatever the client sent.
alert server_dhe_key_exchange(security_parameters& parameters, bytes client_public_value,
                              pkc::dh::ephemeral_key& server_key)
{
    using math::montgomery::exponent_kind;
    const big p = number_of(server_key.p);
    big p_minus_1(p);
    big::subtract_word(p_minus_1.words(), 1);
    big yc = number_of(client_public_value);
    if (big::bit_length(p) >= 3) {
        // A bad value from the client becomes g^r for a random r, so that the handshake fails at Finished.
        const big g = number_of(server_key.g);
        // Each random power can itself fall outside the group, so it is tested like the client's
        // value, for at most 64 draws.
        for (int32_t draws = 0; !inside_group(yc, p_minus_1) && draws < 64; ++draws) {
            unsigned char random_bytes[32];
            ::qor::random::generate(random_bytes);
            big r(8);
            big::from_big_endian_bytes(r.words(), bytes(random_bytes));
            qor::hidden::wipe(random_bytes, sizeof random_bytes);
            yc = g;
            power_mod(p, yc, r, exponent_kind::secret);
        }
    }
    // Reached with a value still outside when the modulus leaves no room for one or the draws ran
    // out.
    if (!inside_group(yc, p_minus_1)) {
        random_master_secret(parameters);
        return no_alert;
    }
    big z(yc);
    {
        // The private exponent is open only within this inner block, for the one exponentiation.
        // It is read at 16 words, the same fixed width that the client side uses.
        pkc::protected_buffer::scope open(server_key.x);
        const big x = number_of(open.view(), dh_exponent_bytes / 4);
        power_mod(p, z, x, exponent_kind::secret);
    }
    finish_dh_exchange(parameters, z);
    return no_alert;
}

// Makes a fresh key pair on the server's curve and derives the secret from it. A failure raises no
// alert: the master secret is then random, the server cannot arrive at the same one, and the
// handshake fails at Finished.
alert client_ecdhe_key_exchange(security_parameters& parameters, const pkc::ecc::public_key& server_key,
                                array<unsigned char>& client_point)
{
    const auto_ptr<pkc::ecc::curve> curve = pkc::ecc::curve::create(server_key);
    protected_bytes scalar;
    array<unsigned char> point;
    secure_buffer secret;
    if (pkc::ecc::generate_key_pair(curve, scalar, point) == 0 &&
        pkc::ecc::ecdh_shared_secret(scalar, server_key.point, curve, secret) == 0)
        compute_master_secret(parameters, secret.view());
    else
        random_master_secret(parameters);
    // Replaces whatever the caller's array held, also after a failure.
    std::swap(client_point, point);
    return no_alert;
}

alert server_ecdhe_key_exchange(security_parameters& parameters, bytes client_point,
                                const pkc::ecc::private_key& server_key)
{
    const auto_ptr<pkc::ecc::curve> curve = pkc::ecc::curve::create(server_key);
    secure_buffer secret;
    // A client point that the shared secret computation refuses ends in a random master secret, as
    // a bad value does in the other server exchanges.
    if (pkc::ecc::ecdh_shared_secret(server_key.scalar, client_point, curve, secret) == 0)
        compute_master_secret(parameters, secret.view());
    else
        random_master_secret(parameters);
    return no_alert;
}
// The length of a big-endian modulus in bits, not counting leading zeros; zero for an empty or
// all-zero one. For 00 2F 10 the two bytes left give 16, and the two zero bits at the top of 2F
// bring it down to 14.
int32_t modulus_bits(array_const_ref<unsigned char> modulus) noexcept
{
    int32_t i = 0;
    while (i < modulus.size() && modulus[i] == 0)
        ++i;
    if (i == modulus.size())
        return 0;
    int32_t bits = (modulus.size() - i) * 8;
    // Ends because the byte is not zero: the return above has dealt with the case where all of
    // them are.
    for (unsigned char top = modulus[i]; (top & 0x80) == 0; top = uint8_t(top << 1))
        --bits;
    return bits;
}
} // namespace qor::protocol::tls

namespace qor::protocol::tls::hidden
{
// Copies the block's last 48 bytes to the output when all checks hold, the fallback otherwise,
// without branching on the block's content. The output and the fallback need 48 bytes, and the
// block has to reach back at least 49 from its end; the server exchange passes no fewer than 59.
void select_rsa_pre_master_secret(array_ref<unsigned char> out, bytes block, bool decrypted, bytes fallback,
                                  protocol_version client_version, transport_kind kind) noexcept
{
    // Every check runs whatever the others found.
    const int32_t size = block.size();
    // Each check yields a mask of all ones or all zeros, so that & combines them and one failure
    // clears the result.
    uint64_t good = constant_time::bit_mask(uint64_t(decrypted));
    good &= constant_time::equal_mask(block[0], 0x00) & constant_time::equal_mask(block[1], 0x02);
    // In a block of 256 bytes, 2 to 206 must not be zero, 207 must be zero and the secret starts
    // at 208. In the smallest block of 59 the padding is 2 to 9 and the separator 10.
    for (int32_t i = 2; i <= size - 50; ++i)
        good &= ~constant_time::zero_mask(block[i]);
    good &= constant_time::zero_mask(block[size - 49]);
    // Every wire form that reads as the ClientHello version: on a datagram connection both FE FD and 03 03
    // read as TLS 1.2.
    uint64_t version_matches = 0;
    // The first two bytes of the secret, as one 16-bit value.
    const uint64_t wire = uint64_t(block[size - 48]) << 8 | block[size - 47];
    unsigned char forms[2][2];
    put_protocol_version(client_version, kind, array_ref<unsigned char>(forms[0], 2));
    forms[1][0] = client_version.major;
    forms[1][1] = client_version.minor;
    // The branch in this loop depends on the ClientHello version and the kind of transport, both
    // sent in the open; the decrypted bytes enter only through the mask.
    for (const auto& form : forms) {
        protocol_version read;
        bytes view(form, 2);
        if (read_protocol_version(read, kind, view) && read == client_version)
            version_matches |= constant_time::equal_mask(wire, uint64_t(form[0]) << 8 | form[1]);
    }
    good &= version_matches;
    // The low byte of the mask is FF or 00, so each output byte below comes whole from one source
    // although both are read.
    const unsigned char mask = static_cast<unsigned char>(good);
    for (int32_t i = 0; i < pre_master_secret_size; ++i)
        out[i] = static_cast<unsigned char>((block[size - pre_master_secret_size + i] & mask) |
                                            (fallback[i] & static_cast<unsigned char>(~mask)));
}
} // namespace qor::protocol::tls::hidden

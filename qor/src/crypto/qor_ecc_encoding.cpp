/*
 * Converts elliptic-curve parameters, keys and signatures between DER and the records the key
 * operations use. The readers parse into a local record and change the caller's only after the
 * checks have passed. The two private-key readers end in one merge step, which also compares a
 * stored public point with the one computed from the scalar. The writers append to the caller's
 * array; those for private keys and signatures give only the content, so the caller adds the outer
 * SEQUENCE. Key and signature integers are held as unsigned bytes, and the sign byte DER may need
 * exists only in the encoded form.
 */
#include "crypto/qor_ecc_encoding.h"

#include <utility>

namespace qor::public_key_cryptography::ecc
{
namespace tag = asn1::tag;
namespace ber = asn1::ber;
namespace der = asn1::der;

namespace
{
constexpr uint32_t prime_field[] = {1, 2, 840, 10045, 1, 1};
constexpr uint32_t restricted_key[] = {1, 2, 840, 10045, 2, 2};
constexpr uint32_t supplemented_key[] = {1, 3, 132, 1, 0};

void append_integer(array<unsigned char>& out, bytes_view magnitude)
{
    // The length goes in last because the content may grow by a sign byte: a magnitude of 80 is
    // written as 02 02 00 80.
    const int32_t start = der::begin(out, tag::integer);
    der::append_unsigned_content(out, magnitude);
    der::insert_length(out, start);
}

bool read_prime_field_id(secure_buffer& p, bytes_view input, bytes_view* rest)
{
    bytes_view content;
    array<uint32_t> field_type;
    // On return the caller's rest stands after the whole field identifier, while content moves
    // past the type to the prime. Another field type, such as a binary field, is refused here.
    if (!ber::read_expected(tag::sequence, content, input, rest) ||
        !ber::read_object_identifier(field_type, content, &content) || !equals(field_type, prime_field))
        return false;
    return ber::read_bytes(p, tag::integer, content);
}

bool read_specified_domain(domain_parameters& out, bytes_view content)
{
    domain_parameters result;
    uint32_t version = 0;
    bytes_view curve;
    // Passing content as both input and rest moves it on by one element per read, so the order of
    // these conditions is the order of the fields. The coefficients come from the inner view,
    // curve; whatever follows b there, such as the optional seed, is not looked at.
    if (!ber::read_uint(version, tag::integer, content, &content) ||
        !read_prime_field_id(result.p, content, &content) ||
        !ber::read_expected(tag::sequence, curve, content, &content) ||
        !ber::read_bytes(result.a, tag::octet_string, curve, &curve) ||
        !ber::read_bytes(result.b, tag::octet_string, curve, &curve) ||
        !ber::read_bytes(result.generator, tag::octet_string, content, &content) ||
        !ber::read_bytes(result.order, tag::integer, content, &content) ||
        !ber::read_optional_uint(result.cofactor, tag::integer, content, &content))
        return false;
    // Zero marks explicit values; write_ec_parameters writes the explicit form only for that
    // number.
    result.curve = 0;
    out.swap(result);
    return true;
}

// A DER element holding ECParameters.
bool read_ec_parameters_element(domain_parameters& out, bytes_view element)
{
    uint32_t identifier = 0;
    bytes_view content;
    bytes_view rest;
    return ber::read_element(identifier, content, element, &rest) && rest.empty() &&
           read_ec_parameters(out, identifier, content);
}

// A stored public point must be the scalar times the generator, or whoever trusts the point signs with
// another key. A curve that is not given or that serves no key operation leaves the pair unchecked: every
// use of the scalar refuses it anyway.
bool point_of_scalar(const domain_parameters& parameters, const secure_buffer& stored, const protected_bytes& scalar)
{
    if (stored.empty() || !parameters.is_valid())
        return true;
    const auto_ptr<curve> on = curve::create(parameters);
    array<unsigned char> computed;
    const uint32_t result = public_key_of(scalar, on, computed);
    if (result == 1)
        return true;
    // The stored point may be encoded differently from the computed one, compressed for instance.
    // Decoding and encoding it again brings both to one form before the bytes are compared.
    point decoded;
    array<unsigned char> encoded;
    if (result != 0 || !curve::decode_point(stored.view(), *on, decoded))
        return false;
    curve::encode_point(decoded, *on, encoded);
    return array_const_ref<unsigned char>(encoded) == array_const_ref<unsigned char>(computed);
}

// Merges what a private-key reader parsed into the target by the rules the callers rely on; checks
// everything before it changes the target.
bool merge(private_key& target, private_key& read)
{
    // Only two usable sets can conflict; when one side has none, the other's is taken.
    if (target.is_valid() && read.is_valid() && !target.equals(read))
        return false;
    if (!target.point.empty() && !read.point.empty() && !(target.point == read.point))
        return false;
    // The scalar is tested against the pair that will stand after the merge: the target's curve
    // and point where it has them, the read ones otherwise. A bare scalar read into a record that
    // already holds a curve and point is therefore still checked.
    if (!point_of_scalar(target.is_valid() ? target : read, target.point.empty() ? read.point : target.point,
                         read.scalar))
        return false;
    // Nothing below can refuse the key, so the target is never left half changed.
    target.scalar.swap(read.scalar);
    // The cast picks the base class's swap. private_key::swap would exchange the scalars a second
    // time and put the old one back.
    if (!target.is_valid() && read.is_valid())
        static_cast<domain_parameters&>(target).swap(read);
    if (target.point.empty())
        target.point.swap(read.point);
    return true;
}

// A positive minimal INTEGER: not empty, high bit clear, no superfluous leading 00.
bool read_strict_integer(array<unsigned char>& out, bytes_view input, bytes_view* rest)
{
    uint32_t identifier = 0;
    bytes_view content;
    // The empty test must come before content[0] is read. For example, 00 80 passes, 80 is refused
    // as negative and 00 7F as too long.
    if (!ber::read_minimal_element(identifier, content, input, rest) || identifier != tag::integer || content.empty() ||
        (content[0] & 0x80) != 0 || (content.size() > 1 && content[0] == 0 && (content[1] & 0x80) == 0))
        return false;
    // After the test above, a 00 in front of other bytes can only be the sign byte, so 00 80
    // becomes 80. A lone 00 stays as one byte.
    if (content[0] == 0 && content.size() > 1)
        content = content.slice(1);
    out = array<unsigned char>(content);
    return true;
}
} // namespace

array<unsigned char>& write_ec_parameters(array<unsigned char>& out, const domain_parameters& parameters)
{
    // A record that mixes both forms is neither none nor all and ends as NULL, for example curve
    // 13 with p also set.
    const bool none = parameters.p.empty() && parameters.a.empty() && parameters.b.empty() &&
                      parameters.generator.empty() && parameters.order.empty();
    const bool all = !parameters.p.empty() && !parameters.a.empty() && !parameters.b.empty() &&
                     !parameters.generator.empty() && !parameters.order.empty();
    array<uint32_t> arcs;
    if (parameters.curve != 0 && none && parameters.cofactor == 0 && parameters.curve_oid(arcs))
        return der::append_object_identifier(out, arcs);
    if (parameters.curve == 0 && all) {
        // Nested elements are closed from the inside out: inserting a length shifts the bytes
        // after it, which leaves the outer starts valid but would displace the inner ones.
        const int32_t start = der::begin(out, tag::sequence);
        const int32_t version = der::begin(out, tag::integer);
        der::append_uint_content(out, 1);
        der::insert_length(out, version);
        const int32_t field = der::begin(out, tag::sequence);
        der::append_object_identifier(out, prime_field);
        append_integer(out, parameters.p);
        der::insert_length(out, field);
        const int32_t curve = der::begin(out, tag::sequence);
        der::append_element(out, tag::octet_string, parameters.a);
        der::append_element(out, tag::octet_string, parameters.b);
        der::insert_length(out, curve);
        der::append_element(out, tag::octet_string, parameters.generator);
        append_integer(out, parameters.order);
        // Zero stands for an absent cofactor, which the format allows, so the field is left out.
        if (parameters.cofactor != 0) {
            const int32_t cofactor = der::begin(out, tag::integer);
            der::append_uint_content(out, parameters.cofactor);
            der::insert_length(out, cofactor);
        }
        return der::insert_length(out, start);
    }
    return der::append_element(out, tag::null, bytes_view());
}

bool read_ec_parameters(domain_parameters& out, uint32_t identifier, bytes_view content)
{
    if (identifier == tag::object_identifier) {
        array<uint32_t> arcs;
        named_curve id = 0;
        if (!ber::decode_object_identifier(arcs, content) || !named_curve_from_oid(arcs, id))
            return false;
        // Starting from an empty record drops explicit values that out may have held; left beside
        // a curve number they would make write_ec_parameters write NULL.
        domain_parameters result;
        result.curve = id;
        out.swap(result);
        return true;
    }
    if (identifier == tag::sequence)
        return read_specified_domain(out, content);
    // NULL succeeds and empties the record, so callers must test is_valid() before relying on the
    // curve.
    if (identifier == tag::null && content.empty()) {
        domain_parameters result;
        out.swap(result);
        return true;
    }
    return false;
}

bool public_key::read_subject_public_key_info(const public_key_cryptography::subject_public_key_info& info)
{
    const object_identifier& algorithm = info.algorithm.algorithm;
    if (!public_key_cryptography::equals(algorithm, oid::ec_public_key) &&
        !public_key_cryptography::equals(algorithm, restricted_key) &&
        !public_key_cryptography::equals(algorithm, supplemented_key))
        return false;
    domain_parameters read;
    if (info.algorithm.parameters.empty() || !read_ec_parameters_element(read, info.algorithm.parameters) ||
        info.subject_public_key.unused_bits != 0)
        return false;
    // When the key carries NULL parameters, a usable curve already in this record stays in force.
    if (is_valid() && read.is_valid() && !equals(read))
        return false;
    point.assign(info.subject_public_key.bytes);
    // This swap is the base class's and exchanges the parameters only, so the point just assigned
    // stays.
    if (!is_valid())
        swap(read);
    return true;
}

void private_key::swap(private_key& other) noexcept
{
    domain_parameters::swap(other);
    point.swap(other.point);
    scalar.swap(other.scalar);
}

bool private_key::read_ec_private_key(uint32_t identifier, bytes_view content)
{
    if (identifier != tag::sequence)
        return false;
    private_key read;
    uint32_t version = 0;
    if (!ber::read_uint(version, tag::integer, content, &content) ||
        !ber::read_secret(read.scalar, tag::octet_string, content, &content))
        return false;
    bool found = false;
    bytes_view inside;
    // The [0] wrapper holds a complete ECParameters element, hence the element reader, which also
    // refuses bytes after it.
    if (!ber::read_optional(tag::context_constructed(0), found, inside, content, &content) ||
        (found && !read_ec_parameters_element(read, inside)))
        return false;
    if (!ber::read_optional(tag::context_constructed(1), found, inside, content, &content))
        return false;
    if (found) {
        bit_string key;
        if (!ber::read_bit_string(key, inside) || key.unused_bits != 0)
            return false;
        // The point is only moved here; merge compares it with the scalar.
        read.point.swap(key.bytes);
    }
    return merge(*this, read);
}

bool private_key::read_private_key_info(const private_key_info& info)
{
    if (!public_key_cryptography::equals(info.algorithm.algorithm, oid::ec_public_key))
        return false;
    private_key read;
    // These parameters are in place before the inner key is read, so its own merge refuses [0]
    // parameters that differ and accepts a key that leaves them out.
    if (!info.algorithm.parameters.empty() && !read_ec_parameters_element(read, info.algorithm.parameters))
        return false;
    {
        // The protected bytes are open for this block only and are closed again before the public
        // key is looked at.
        const memory_protector::unprotect_scope open(info.private_key);
        uint32_t identifier = 0;
        bytes_view content;
        bytes_view rest;
        if (!ber::read_element(identifier, content, info.private_key.bytes, &rest) ||
            !read.read_ec_private_key(identifier, content))
            return false;
    }
    // A public key given beside the private key must agree with the one inside it. If only this
    // one exists, the inner merge had no point to test, and the final merge checks it against the
    // scalar.
    if (!info.public_key.bytes.empty()) {
        if (!read.point.empty() && !(read.point == info.public_key.bytes))
            return false;
        if (read.point.empty())
            read.point.assign(info.public_key.bytes);
    }
    return merge(*this, read);
}

array<unsigned char>& private_key::write_ec_private_key(array<unsigned char>& out) const
{
    const int32_t version = der::begin(out, tag::integer);
    der::append_uint_content(out, 1);
    der::insert_length(out, version);
    {
        const memory_protector::unprotect_scope open(scalar);
        der::append_element(out, tag::octet_string, scalar.bytes);
    }
    // Without usable parameters [0] is omitted rather than filled with NULL. The public point is
    // not written; read_ec_private_key treats both fields as optional.
    if (is_valid()) {
        const int32_t parameters = der::begin(out, tag::context_constructed(0));
        write_ec_parameters(out, *this);
        der::insert_length(out, parameters);
    }
    return out;
}

public_key_cryptography::subject_public_key_info private_key::subject_public_key_info() const
{
    public_key_cryptography::subject_public_key_info info;
    info.algorithm.algorithm = object_identifier(oid::ec_public_key);
    array<unsigned char> parameters;
    // Written even when there is no usable curve: the result is then NULL, which
    // read_subject_public_key_info accepts, whereas it refuses empty parameters.
    write_ec_parameters(parameters, *this);
    info.algorithm.parameters.assign(parameters);
    info.subject_public_key.bytes.assign(point);
    return info;
}

bool read_signature(signature& out, uint32_t identifier, bytes_view content)
{
    signature result;
    // Content 02 01 05 02 01 07 gives r = 05 and s = 07; one more byte after it fails the last
    // test.
    if (identifier != tag::sequence || !read_strict_integer(result.r, content, &content) ||
        !read_strict_integer(result.s, content, &content) || !content.empty())
        return false;
    std::swap(out, result);
    return true;
}

bool read_signature_der(signature& out, bytes_view der)
{
    uint32_t identifier = 0;
    bytes_view content;
    bytes_view rest;
    // The outer length must be minimal too, so each pair of r and s has a single accepted
    // encoding.
    return ber::read_minimal_element(identifier, content, der, &rest) && rest.empty() &&
           read_signature(out, identifier, content);
}

array<unsigned char>& write_signature(array<unsigned char>& out, const signature& value)
{
    // The integers get back the sign byte that read_strict_integer removes.
    append_integer(out, value.r);
    append_integer(out, value.s);
    return out;
}
} // namespace qor::public_key_cryptography::ecc

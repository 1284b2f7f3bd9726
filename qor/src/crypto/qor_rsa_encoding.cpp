#include "crypto/qor_asn1.h"
#include "crypto/qor_memory_protector.h"
#include "crypto/qor_rsa.h"

namespace qor::public_key_cryptography
{
namespace
{
namespace ber = asn1::ber;
namespace der = asn1::der;
namespace tag = asn1::tag;

void append_integer(array<unsigned char>& out, bytes_view magnitude)
{
    const int32_t start = der::begin(out, tag::integer);
    der::append_unsigned_content(out, magnitude);
    der::insert_length(out, start);
}

void append_integer(array<unsigned char>& out, protected_buffer& value)
{
    const protected_buffer::scope open(value);
    append_integer(out, open.view());
}

bool read_protected(protected_buffer& out, bytes_view& content)
{
    secure_buffer value;
    if (!ber::read_bytes(value, tag::integer, content, &content))
        return false;
    out.assign(value);
    return true;
}

// OtherPrimeInfos: one or more SEQUENCEs of exactly three INTEGERs.
bool read_other_primes(array<std::unique_ptr<private_key::other_prime_info>>& out, bytes_view content)
{
    if (content.empty())
        return false;
    while (!content.empty()) {
        bytes_view info;
        if (!ber::read_expected(tag::sequence, info, content, &content))
            return false;
        auto prime = std::make_unique<private_key::other_prime_info>();
        if (!read_protected(prime->prime, info) || !read_protected(prime->exponent, info) ||
            !read_protected(prime->coefficient, info) || !info.empty())
            return false;
        out.push_back(std::move(prime));
    }
    return true;
}
} // namespace

bool public_key::from_subject_public_key_info(const subject_public_key_info& info)
{
    if (!equals(info.algorithm.algorithm, oid::rsa_encryption) || info.subject_public_key.unused_bits != 0)
        return false;
    bytes_view sequence;
    public_key read;
    if (!ber::read_expected(tag::sequence, sequence, info.subject_public_key.bytes) ||
        !ber::read_bytes(read.modulus, tag::integer, sequence, &sequence) ||
        !ber::read_bytes(read.public_exponent, tag::integer, sequence, &sequence) || !sequence.empty())
        return false;
    modulus.swap(read.modulus);
    public_exponent.swap(read.public_exponent);
    return true;
}

subject_public_key_info public_key::to_subject_public_key_info() const
{
    subject_public_key_info info;
    info.algorithm.algorithm.assign(oid::rsa_encryption);
    const unsigned char null[] = {0x05, 0x00};
    info.algorithm.parameters.assign(null);
    array<unsigned char> key;
    const int32_t start = der::begin(key, tag::sequence);
    append_integer(key, modulus);
    append_integer(key, public_exponent);
    der::insert_length(key, start);
    info.subject_public_key.unused_bits = 0;
    info.subject_public_key.bytes.assign(bytes_view(key.data(), key.size()));
    return info;
}

bool private_key::read_rsa_private_key(bytes_view content)
{
    uint32_t version = 0;
    private_key read;
    if (!ber::read_uint(version, tag::integer, content, &content) ||
        !ber::read_bytes(read.modulus, tag::integer, content, &content) ||
        !ber::read_bytes(read.public_exponent, tag::integer, content, &content) ||
        !read_protected(read.private_exponent, content) || !read_protected(read.prime1, content) ||
        !read_protected(read.prime2, content) || !read_protected(read.exponent1, content) ||
        !read_protected(read.exponent2, content) || !read_protected(read.coefficient, content))
        return false;
    if (!content.empty()) {
        bytes_view others;
        if (version == 0 || !ber::read_expected(tag::sequence, others, content, &content) || !content.empty() ||
            !read_other_primes(read.other_primes, others))
            return false;
    }
    swap(read);
    return true;
}

bool private_key::from_private_key_info(const private_key_info& info)
{
    if (!equals(info.algorithm.algorithm, oid::rsa_encryption))
        return false;
    const memory_protector::unprotect_scope open(info.private_key);
    bytes_view content;
    private_key read;
    if (!ber::read_expected(tag::sequence, content, info.private_key.bytes.view(), nullptr) ||
        !read.read_rsa_private_key(content))
        return false;
    swap(read);
    return true;
}

array<unsigned char>& private_key::write_rsa_private_key(array<unsigned char>& out)
{
    const int32_t start = der::begin(out, tag::integer);
    der::append_uint_content(out, 0);
    der::insert_length(out, start);
    append_integer(out, modulus);
    append_integer(out, public_exponent);
    append_integer(out, private_exponent);
    append_integer(out, prime1);
    append_integer(out, prime2);
    append_integer(out, exponent1);
    append_integer(out, exponent2);
    append_integer(out, coefficient);
    return out;
}
} // namespace qor::public_key_cryptography

#include "crypto/qor_rsa.h"

#include "core/qor_wipe.h"
#include "crypto/qor_hash_computer.h"
#include "crypto/qor_montgomery.h"
#include "crypto/qor_unbounded_unsigned_integer.h"

#include <algorithm>
#include <mutex>

namespace qor::public_key_cryptography
{
using math::unbounded_unsigned_integer;
using bytes_view = array_const_ref<unsigned char>;

namespace
{
struct digest_info_form
{
    int32_t hash_number;
    int32_t digest_size;
    unsigned char prefix[19];
    int32_t prefix_size;
};

// DER DigestInfo up to the digest, with NULL parameters.
const digest_info_form digest_info_forms[] = {
    {2, 16, {0x30, 0x20, 0x30, 0x0C, 0x06, 0x08, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x05, 0x05, 0x00, 0x04, 0x10}, 18},
    {4, 20, {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14}, 15},
    {5, 28, {0x30, 0x2D, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x04, 0x05, 0x00, 0x04, 0x1C}, 19},
    {6, 32, {0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20}, 19},
    {7, 48, {0x30, 0x41, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02, 0x05, 0x00, 0x04, 0x30}, 19},
    {8, 64, {0x30, 0x51, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40}, 19},
};

const digest_info_form* form_of_hash(int32_t hash_number) noexcept
{
    for (const digest_info_form& f : digest_info_forms)
        if (f.hash_number == hash_number)
            return &f;
    return nullptr;
}

// The hash's OBJECT IDENTIFIER element inside its prefix.
bytes_view oid_element(const digest_info_form& f) noexcept
{
    return bytes_view(f.prefix + 4, 2 + f.prefix[5]);
}

bool equal(bytes_view a, bytes_view b) noexcept
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// T as one of the two standard encodings: with NULL parameters, or with the parameters left out.
bool is_standard_digest_info(const digest_info_form& f, bytes_view t, bytes_view digest) noexcept
{
    if (t.size() == f.prefix_size + f.digest_size)
        return equal(t.slice(0, f.prefix_size), bytes_view(f.prefix, f.prefix_size)) &&
               equal(t.slice(f.prefix_size), digest);
    if (t.size() != f.prefix_size - 2 + f.digest_size || t.size() < 4)
        return false;
    const bytes_view oid = oid_element(f);
    const int32_t oid_end = 4 + oid.size();
    return t[0] == 0x30 && t[1] == f.prefix[1] - 2 && t[2] == 0x30 && t[3] == f.prefix[3] - 2 &&
           equal(t.slice(4, oid.size()), oid) && t[oid_end] == 0x04 && t[oid_end + 1] == f.digest_size &&
           equal(t.slice(oid_end + 2), digest);
}

// One DER element at the front of `in`: its content, and `in` moved past it. False when unreadable.
bool read_element(bytes_view& in, unsigned char tag, bytes_view& content) noexcept
{
    if (in.size() < 2 || in[0] != tag)
        return false;
    int32_t length = in[1];
    int32_t header = 2;
    if (length >= 0x80) {
        const int32_t count = length - 0x80;
        if (count < 1 || count > 3 || in.size() < 2 + count)
            return false;
        length = 0;
        for (int32_t i = 0; i < count; ++i)
            length = length << 8 | in[2 + i];
        header += count;
    }
    if (length > in.size() - header)
        return false;
    content = in.slice(header, length);
    in = in.slice(header + length);
    return true;
}

struct digest_info
{
    bytes_view oid;
    bytes_view digest;
};

// SEQUENCE { SEQUENCE { OBJECT IDENTIFIER, parameters }, OCTET STRING } filling T exactly.
bool read_digest_info(bytes_view t, digest_info& out) noexcept
{
    bytes_view sequence, algorithm, oid_content;
    if (!read_element(t, 0x30, sequence) || !t.empty())
        return false;
    if (!read_element(sequence, 0x30, algorithm) || !read_element(sequence, 0x04, out.digest) || !sequence.empty())
        return false;
    const bytes_view oid_start = algorithm;
    if (!read_element(algorithm, 0x06, oid_content))
        return false;
    out.oid = oid_start.slice(0, oid_start.size() - algorithm.size());
    return true;
}

bytes_view significant(bytes_view b) noexcept
{
    return b.slice(unbounded_unsigned_integer::leading_zero_bytes(b));
}

unbounded_unsigned_integer to_integer(bytes_view b)
{
    const bytes_view s = significant(b);
    unbounded_unsigned_integer out(std::max<int32_t>(1, (s.size() + 3) / 4));
    unbounded_unsigned_integer::from_big_endian_bytes(out.words(), s);
    return out;
}

using math::montgomery::exponent_kind;

void power(const unbounded_unsigned_integer& modulus, unbounded_unsigned_integer& base,
           array_const_ref<uint32_t> exponent, exponent_kind kind, rsa_arithmetic arithmetic)
{
    if (arithmetic == rsa_arithmetic::montgomery && math::montgomery::power_mod(modulus, base, exponent, kind))
        return;
    base.reduce(modulus);
    unbounded_unsigned_integer::power_mod(modulus, base, exponent);
}

// A fresh blinding pair: r uniform in [1, n - 1] with an inverse, and r^e mod n.
void fresh_blinding(const unbounded_unsigned_integer& n, const unbounded_unsigned_integer& e,
                    unbounded_unsigned_integer& factor, unbounded_unsigned_integer& inverse,
                    rsa_arithmetic arithmetic)
{
    unbounded_unsigned_integer bound(n);
    unbounded_unsigned_integer::subtract_word(bound.words(), 2);
    do {
        unbounded_unsigned_integer::random_at_most(math::hidden::strong_random_source(), factor, bound);
        factor.add_word(1);
        inverse = factor;
        inverse.inverse_mod(n);
    } while (inverse.is_zero());
    power(n, factor, e, exponent_kind::public_value, arithmetic);
}

// Squarings between two fresh pairs: enough to spread the inverse's cost, few enough that a pair
// does not live long.
constexpr int32_t blinding_uses = 32;
} // namespace

struct rsa_blinding::state
{
    std::mutex mutex;
    unbounded_unsigned_integer modulus, exponent, factor, inverse;
    int32_t uses = 0;

    // The pair for this use, and the stored one squared for the next.
    void take(const unbounded_unsigned_integer& n, const unbounded_unsigned_integer& e,
              unbounded_unsigned_integer& factor_out, unbounded_unsigned_integer& inverse_out)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (uses == 0 || uses >= blinding_uses || unbounded_unsigned_integer::compare(modulus, n) != 0 ||
            unbounded_unsigned_integer::compare(exponent, e) != 0) {
            unbounded_unsigned_integer f, i;
            fresh_blinding(n, e, f, i, rsa_arithmetic::montgomery);
            factor.swap(f);
            inverse.swap(i);
            modulus = n;
            exponent = e;
            uses = 0;
        }
        factor_out = factor;
        inverse_out = inverse;
        // Marked used up while the squares are made, so that an exception leaves a refresh behind.
        const int32_t next = uses + 1;
        uses = blinding_uses;
        unbounded_unsigned_integer::multiply_mod(n, factor, factor_out);
        unbounded_unsigned_integer::multiply_mod(n, inverse, inverse_out);
        uses = next;
    }
};

rsa_blinding::rsa_blinding() : m_state(std::make_unique<state>()) {}

rsa_blinding::rsa_blinding(const rsa_blinding&) : rsa_blinding() {}

rsa_blinding::~rsa_blinding() = default;

namespace
{
// EM = s^e mod n checked for 00 01 FF.. 00 T; T is a view into em.
signature_status open_signature(const public_key& key, bytes_view signature, secure_buffer& em, bytes_view& t)
{
    const bytes_view n = significant(key.modulus);
    const bytes_view s = significant(signature);
    if (s.size() > n.size() ||
        (s.size() == n.size() && !std::lexicographical_compare(s.begin(), s.end(), n.begin(), n.end())))
        return invalid;
    if (signature.size() != n.size() || n.size() < 11)
        return malformed;
    em.assign(signature);
    if (public_key::public_operation(em, key).empty())
        return invalid;
    if (em[0] != 0x00 || em[1] != 0x01)
        return malformed;
    int32_t i = 2;
    while (i < em.size() && em[i] == 0xFF)
        ++i;
    if (i - 2 < 8 || i == em.size() || em[i] != 0x00)
        return malformed;
    t = em.view().slice(i + 1);
    return valid;
}
} // namespace

array_const_ref<unsigned char> digest_info_prefix(int32_t hash_number) noexcept
{
    const digest_info_form* f = form_of_hash(hash_number);
    return f != nullptr ? bytes_view(f->prefix, f->prefix_size) : bytes_view();
}

protected_buffer::protected_buffer() : m_secret(std::make_unique<protected_bytes>())
{
    m_secret->protector.protect(m_secret->range());
}

protected_buffer::protected_buffer(const protected_buffer& other) : protected_buffer()
{
    const scope source(const_cast<protected_buffer&>(other));
    assign(source.view());
}

protected_buffer::~protected_buffer()
{
    if (m_secret)
        qor::hidden::wipe(m_secret->bytes.data(), size_t(m_secret->bytes.size()));
}

void protected_buffer::assign(array_const_ref<unsigned char> bytes)
{
    const memory_protector::unprotect_scope open(*m_secret);
    qor::hidden::wipe(m_secret->bytes.data(), size_t(m_secret->bytes.size()));
    m_secret->bytes.clear();
    m_secret->bytes.assign(bytes);
}

array_ref<unsigned char> public_key::public_operation(array_ref<unsigned char> block, const public_key& key,
                                                      rsa_arithmetic arithmetic)
{
    const bytes_view n_bytes = significant(key.modulus);
    if (block.size() != n_bytes.size() || block.empty())
        return {};
    const unbounded_unsigned_integer n = to_integer(n_bytes);
    unbounded_unsigned_integer m = to_integer(block);
    if (unbounded_unsigned_integer::compare(m, n) >= 0)
        return {};
    const unbounded_unsigned_integer e = to_integer(key.public_exponent);
    power(n, m, e, exponent_kind::public_value, arithmetic);
    unbounded_unsigned_integer::to_big_endian_bytes(block, m);
    return block;
}

signature_status public_key::verify(const public_key& key, int32_t signature_hash, bytes_view signature,
                                    array_const_ref<array_const_ref<unsigned char>> data)
{
    secure_buffer em;
    bytes_view t;
    if (const signature_status s = open_signature(key, signature, em, t); s != valid)
        return s;
    digest_info info;
    if (!read_digest_info(t, info))
        return malformed;
    const digest_info_form* form = nullptr;
    for (const digest_info_form& f : digest_info_forms)
        if (equal(info.oid, oid_element(f)))
            form = &f;
    if (form == nullptr)
        return unsupported_algorithm;
    hash::computer computer{hash::computer::algorithm(form->hash_number)};
    computer.update(data);
    if (!is_standard_digest_info(*form, t, computer.finish()))
        return invalid;
    if (signature_hash != 0 && signature_hash != form->hash_number)
        return invalid;
    return valid;
}

signature_status public_key::verify_digest(bytes_view signature, bytes_view digest, const public_key& key,
                                           int32_t hash_number)
{
    secure_buffer em;
    bytes_view t;
    if (const signature_status s = open_signature(key, signature, em, t); s != valid)
        return s;
    digest_info info;
    if (!read_digest_info(t, info))
        return malformed;
    if (!equal(info.digest, digest))
        return invalid;
    const digest_info_form* form = form_of_hash(hash_number);
    if (form == nullptr || !equal(info.oid, oid_element(*form)))
        return unsupported_algorithm;
    // Only the two standard encodings: other parameters or length forms are how forgeries hide.
    return is_standard_digest_info(*form, t, digest) ? valid : invalid;
}

void private_key::swap(private_key& other) noexcept
{
    modulus.swap(other.modulus);
    public_exponent.swap(other.public_exponent);
    private_exponent.swap(other.private_exponent);
    prime1.swap(other.prime1);
    prime2.swap(other.prime2);
    exponent1.swap(other.exponent1);
    exponent2.swap(other.exponent2);
    coefficient.swap(other.coefficient);
    std::swap(other_primes, other.other_primes);
    blinding.swap(other.blinding);
}

bool private_key::private_operation(array_ref<unsigned char> block, private_key& key, rsa_arithmetic arithmetic)
{
    const bytes_view n_bytes = significant(key.modulus);
    const auto fail = [&] {
        qor::hidden::wipe(block.data(), size_t(block.size()));
        return false;
    };
    if (block.size() != n_bytes.size() || block.empty())
        return fail();
    const unbounded_unsigned_integer n = to_integer(n_bytes);
    const unbounded_unsigned_integer e = to_integer(key.public_exponent);
    const unbounded_unsigned_integer c = to_integer(block);
    if (unbounded_unsigned_integer::compare(c, n) >= 0 || e.is_zero())
        return fail();

    const protected_buffer::scope p_open(key.prime1), q_open(key.prime2), dp_open(key.exponent1),
        dq_open(key.exponent2), qinv_open(key.coefficient);
    const unbounded_unsigned_integer p = to_integer(p_open.view()), q = to_integer(q_open.view()),
                                     dp = to_integer(dp_open.view()), dq = to_integer(dq_open.view()),
                                     qinv = to_integer(qinv_open.view());
    if (p.is_zero() || q.is_zero())
        return fail();

    // Blinding: the exponentiations see c r^e, never c itself.
    // The plain reference draws a fresh pair every time; the fast path reuses the key's squared pair.
    unbounded_unsigned_integer r, r_inverse;
    if (arithmetic == rsa_arithmetic::plain)
        fresh_blinding(n, e, r, r_inverse, arithmetic);
    else
        key.blinding.get().take(n, e, r, r_inverse);
    unbounded_unsigned_integer blinded(c);
    unbounded_unsigned_integer::multiply_mod(n, blinded, r);

    unbounded_unsigned_integer m1(blinded), m2(blinded);
    power(p, m1, dp, exponent_kind::secret, arithmetic);
    power(q, m2, dq, exponent_kind::secret, arithmetic);
    // h = qinv (m1 - m2) mod p; m = m2 + h q.
    unbounded_unsigned_integer h, m2_mod_p(m2);
    m2_mod_p.reduce(p);
    h.assign_view(m1, unbounded_unsigned_integer::bit_length(p) + 32);
    h.add(p);
    unbounded_unsigned_integer::subtract(h.words(), m2_mod_p);
    h.reduce(p);
    unbounded_unsigned_integer::multiply_mod(p, h, qinv);
    h.multiply(q);
    h.add(m2);
    unbounded_unsigned_integer::multiply_mod(n, h, r_inverse);

    // A fault in either half would give a result that reveals a prime: check before it leaves.
    unbounded_unsigned_integer check(h);
    power(n, check, e, exponent_kind::public_value, arithmetic);
    if (unbounded_unsigned_integer::compare(check, c) != 0)
        return fail();
    unbounded_unsigned_integer::to_big_endian_bytes(block, h);
    return true;
}

void private_key::sign_digest_info(secure_buffer& signature, private_key& key, bytes_view prefix, bytes_view digest)
{
    signature.clear();
    const int32_t k = significant(key.modulus).size();
    const int32_t t = prefix.size() + digest.size();
    if (k < t + 11)
        return;
    secure_buffer em;
    em.resize(k);
    em[1] = 0x01;
    std::fill(em.begin() + 2, em.begin() + (k - t - 1), 0xFF);
    std::copy(prefix.begin(), prefix.end(), em.begin() + (k - t));
    std::copy(digest.begin(), digest.end(), em.begin() + (k - digest.size()));
    if (private_operation(em, key))
        signature.swap(em);
}

void private_key::sign_digest(secure_buffer& signature, bytes_view digest, private_key& key, int32_t hash_number)
{
    const digest_info_form* form = form_of_hash(hash_number);
    if (form == nullptr) {
        signature.clear();
        return;
    }
    sign_digest_info(signature, key, bytes_view(form->prefix, form->prefix_size), digest);
}

void private_key::sign_sha1(secure_buffer& signature, private_key& key, bytes_view data)
{
    hash::computer computer(hash::computer::sha1);
    const secure_buffer digest(computer.update(data).finish());
    sign_digest(signature, digest, key, hash::computer::sha1);
}

void private_key::sign_sha256(secure_buffer& signature, private_key& key, bytes_view data)
{
    hash::computer computer(hash::computer::sha256);
    const secure_buffer digest(computer.update(data).finish());
    sign_digest(signature, digest, key, hash::computer::sha256);
}
} // namespace qor::public_key_cryptography

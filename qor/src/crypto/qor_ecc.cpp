#include "crypto/qor_ecc.h"

#include "crypto/qor_ecc_catalogue.h"
#include "crypto/qor_ecc_fast.h"
#include "crypto/qor_prime.h"
#include "crypto/qor_random.h"

namespace qor::public_key_cryptography::ecc
{
namespace
{
using big = math::unbounded_unsigned_integer;

// A big-endian byte string as an integer of just enough words for its value, so that leading zero
// bytes from outside cannot widen the scalars built from it.
big from_bytes(array_const_ref<unsigned char> bytes)
{
    const array_const_ref<unsigned char> significant = bytes.slice(big::leading_zero_bytes(bytes));
    big value((significant.size() + 3) / 4);
    big::from_big_endian_bytes(value.words(), significant);
    return value;
}

// Minimal big-endian bytes; none for zero.
void to_minimal_bytes(const big& value, array<unsigned char>& out)
{
    array<unsigned char> bytes;
    bytes.resize((big::bit_length(value.words()) + 7) / 8);
    big::to_big_endian_bytes(array_ref<unsigned char>(bytes.data(), bytes.size()), value.words());
    out = bytes;
}

const big& order_of(const curve& on) noexcept
{
    return on.order_field->modulus();
}

// The leftmost bits(n) bits of the digest, not reduced.
big digest_to_integer(array_const_ref<unsigned char> digest, const big& n)
{
    big e = from_bytes(digest);
    const int64_t excess = int64_t(8) * digest.size() - big::bit_length(n.words());
    if (excess > 0)
        big::shift_right(e.words(), int32_t(excess));
    return e;
}

// k + r n for a fresh random 64-bit r: the same multiple of a point of order n, but the scalar the
// multiplication walks differs on every call. The result has the order's words and two more whatever
// the values, since k < n and r < 2^64; the loops follow the storage, never the values.
big blinded(const big& k, const big& n)
{
    uint32_t r[2];
    math::hidden::fill_strong_random(array_ref<unsigned char>(reinterpret_cast<unsigned char*>(r), int32_t(sizeof r)));
    const array_const_ref<uint32_t> nw = n.words();
    const array_const_ref<uint32_t> kw = k.words();
    big out(nw.size() + 2);
    const array_ref<uint32_t> o = out.words();
    const int32_t top = o.size() - 1;
    for (int32_t row = 0; row < 2; ++row) {
        uint64_t carry = 0;
        for (int32_t i = 0; i < nw.size(); ++i) {
            const uint64_t t = uint64_t(r[row]) * nw[nw.size() - 1 - i] + o[top - i - row] + carry;
            o[top - i - row] = uint32_t(t);
            carry = t >> 32;
        }
        o[top - nw.size() - row] += uint32_t(carry);
    }
    // k's words above the order's length are zero, since k < n.
    uint64_t carry = 0;
    for (int32_t i = 0; i <= top; ++i) {
        const uint64_t t = uint64_t(o[top - i]) + (i < kw.size() ? kw[kw.size() - 1 - i] : 0) + carry;
        o[top - i] = uint32_t(t);
        carry = t >> 32;
    }
    qor::hidden::wipe(r, sizeof r);
    return out;
}

// k P for a secret k, only ever by the fast path, whose running time and memory accesses do not
// follow k; false when the curve is not one it serves (no curve that create builds).
bool multiply_secret(const curve& on, const point& p, const big& k, point& out)
{
    const auto* group = dynamic_cast<const hidden::group::fp_implementation*>(on.group.get());
    return group != nullptr && hidden::fast::multiply(*group, p, k, out, hidden::fast::scalar_kind::secret);
}

// The private scalar, which must lie in [1, n - 1].
bool read_private_scalar(const secure_buffer& key, const curve& on, big& d)
{
    d = from_bytes(key.view());
    return on.order_field->is_nonzero_reduced(d);
}

// True when the curve's whole group has the prime order n, so that every finite point on it has order n.
bool of_prime_order(const curve& on) noexcept
{
    const auto* group = dynamic_cast<const hidden::group::fp_implementation*>(on.group.get());
    if (group == nullptr || group->curve() == 0)
        return false;
    const hidden::catalogue_entry& entry = hidden::catalogue(group->curve());
    return entry.cofactor == 1 && big::compare(order_of(on).words(), entry.n) == 0;
}

// Explicit parameters that could hang or exhaust the arithmetic, refused before any of it runs: the
// prime must be one the fast path serves and pass the prime test with the rounds for a number from a
// peer; the order must exceed 1 and, times the cofactor when one is given, stay within Hasse's bound
// for the number of points (at most p + 1 + 2 sqrt(p), so below 2p).
bool acceptable_explicit_domain(const big& p, const big& n, uint32_t cofactor)
{
    if (!hidden::fast::serves(p) || big::bit_length(n.words()) < 2)
        return false;
    big twice_p(p);
    twice_p.add(p.words());
    big points(n);
    if (cofactor != 0)
        points.multiply_by_word(cofactor);
    if (big::compare(points.words(), twice_p.words()) > 0)
        return false;
    if (math::prime::is_well_known(p.words()))
        return true;
    math::prime::outcome outcome;
    math::prime::is_probable_prime(outcome, p, math::prime::untrusted_rounds);
    return outcome.result;
}

// A peer's public point: it decodes, is not the point at infinity and lies on the curve.
bool read_public_point(array_const_ref<unsigned char> key, const curve& on, point& q)
{
    return curve::decode_point(key, on, q) && !q.at_infinity && on.group->is_on_curve(q);
}
} // namespace

bool domain_parameters::is_valid() const noexcept
{
    const bool none = p.empty() && a.empty() && b.empty() && generator.empty() && order.empty();
    const bool all = !p.empty() && !a.empty() && !b.empty() && !generator.empty() && !order.empty();
    return curve != 0 ? none && cofactor == 0 : all;
}

bool domain_parameters::equals(const domain_parameters& other) const noexcept
{
    return is_valid() && curve == other.curve && p == other.p && a == other.a && b == other.b &&
           generator == other.generator && order == other.order;
}

void domain_parameters::swap(domain_parameters& other) noexcept
{
    std::swap(curve, other.curve);
    p.swap(other.p);
    a.swap(other.a);
    b.swap(other.b);
    generator.swap(other.generator);
    order.swap(other.order);
    std::swap(cofactor, other.cofactor);
}

bool domain_parameters::curve_oid(array<uint32_t>& out) const
{
    if (curve < 1 || curve > hidden::catalogue_size)
        return false;
    out = array<uint32_t>(hidden::catalogue(curve).oid);
    return true;
}

bool named_curve_from_oid(array_const_ref<uint32_t> oid, named_curve& out) noexcept
{
    for (named_curve id = 1; id <= hidden::catalogue_size; ++id)
        if (oid == hidden::catalogue(id).oid) {
            out = id;
            return true;
        }
    return false;
}

auto_ptr<curve> curve::create(const domain_parameters& parameters)
{
    if (!parameters.is_valid())
        return nullptr;
    auto_ptr<curve> made(new curve());
    if (parameters.curve != 0) {
        if (parameters.curve > hidden::catalogue_size)
            return nullptr;
        assign_named(*made, parameters.curve);
        return made;
    }
    const big p = from_bytes(parameters.p.view());
    const big a = from_bytes(parameters.a.view());
    const big b = from_bytes(parameters.b.view());
    const big n = from_bytes(parameters.order.view());
    if (!acceptable_explicit_domain(p, n, parameters.cofactor))
        return nullptr;
    if (big::compare(a.words(), p.words()) >= 0 || big::compare(b.words(), p.words()) >= 0)
        return nullptr;
    made->group = hidden::group::create(p, a, b);
    if (!decode_point(parameters.generator.view(), *made, made->generator))
        return nullptr;
    made->order_field = hidden::field::create(n);
    made->cofactor = parameters.cofactor;
    return made;
}

void curve::assign_named(curve& out, named_curve id)
{
    const hidden::catalogue_entry& entry = hidden::catalogue(id);
    hidden::make_group(id, out.group);
    point generator;
    generator.at_infinity = false;
    generator.x.reserve_words(entry.gx.size());
    big::assign(generator.x.words(), entry.gx);
    generator.y.reserve_words(entry.gy.size());
    big::assign(generator.y.words(), entry.gy);
    auto_ptr<hidden::field::implementation> order_field;
    hidden::make_order_field(id, order_field);
    out.generator = generator;
    out.order_field = std::move(order_field);
    out.cofactor = entry.cofactor;
}

int32_t curve::coordinate_length() const noexcept
{
    return (big::bit_length(group->field().modulus().words()) + 7) / 8;
}

bool curve::decode_point(array_const_ref<unsigned char> bytes, const curve& on, point& out)
{
    if (bytes.empty())
        return false;
    if (bytes.size() == 1) {
        if (bytes[0] != 0)
            return false;
        out = point();
        return true;
    }
    const int32_t length = on.coordinate_length();
    point decoded;
    decoded.at_infinity = false;
    if (bytes.size() == length + 1 && (bytes[0] == 2 || bytes[0] == 3)) {
        decoded.x = from_bytes(bytes.slice(1));
        decoded.y.set(bytes[0] & 1);
        if (!on.group->is_reduced(decoded.x) || !on.group->decompress(decoded))
            return false;
    } else if (bytes.size() == 2 * length + 1 && bytes[0] == 4) {
        decoded.x = from_bytes(bytes.slice(1, length));
        decoded.y = from_bytes(bytes.slice(1 + length));
        if (!on.group->is_reduced(decoded.x) || !on.group->is_reduced(decoded.y))
            return false;
    } else {
        return false;
    }
    out = decoded;
    return true;
}

void curve::encode_point(const point& p, const curve& on, array<unsigned char>& out)
{
    array<unsigned char> bytes;
    if (p.at_infinity) {
        bytes.push_back(0);
    } else {
        const int32_t length = on.coordinate_length();
        bytes.resize(1 + 2 * length);
        bytes[0] = 4;
        big::to_big_endian_bytes(array_ref<unsigned char>(bytes.data() + 1, length), p.x.words());
        big::to_big_endian_bytes(array_ref<unsigned char>(bytes.data() + 1 + length, length), p.y.words());
    }
    out = bytes;
}

uint32_t generate_key_pair(const auto_ptr<curve>& on, secure_buffer& private_key, array<unsigned char>& public_key)
{
    if (!on)
        return 1;
    big d;
    on->order_field->random_nonzero(d);
    point q;
    if (!multiply_secret(*on, on->generator, blinded(d, order_of(*on)), q))
        return 1;
    secure_buffer key;
    key.resize((big::bit_length(d.words()) + 7) / 8);
    big::to_big_endian_bytes(key, d.words());
    curve::encode_point(q, *on, public_key);
    private_key.swap(key);
    return 0;
}

uint32_t generate_key_pair(const auto_ptr<curve>& on, protected_bytes& private_key, array<unsigned char>& public_key)
{
    secure_buffer key;
    const uint32_t result = generate_key_pair(on, key, public_key);
    if (result == 0)
        private_key.assign(key);
    return result;
}

uint32_t public_key_of(const protected_bytes& private_key, const auto_ptr<curve>& on, array<unsigned char>& public_key)
{
    const memory_protector::unprotect_scope open(private_key);
    if (private_key.bytes.empty())
        return 2;
    if (!on)
        return 1;
    big d;
    if (!read_private_scalar(private_key.bytes, *on, d))
        return 2;
    point q;
    if (!multiply_secret(*on, on->generator, blinded(d, order_of(*on)), q))
        return 1;
    curve::encode_point(q, *on, public_key);
    return 0;
}

uint32_t ecdsa_sign(array_const_ref<unsigned char> digest, const protected_bytes& private_key,
                    const auto_ptr<curve>& on, signature& out)
{
    const memory_protector::unprotect_scope open(private_key);
    return ecdsa_sign(digest, private_key.bytes, on, out);
}

uint32_t ecdh_shared_secret(const protected_bytes& private_key, array_const_ref<unsigned char> peer_public_key,
                            const auto_ptr<curve>& on, secure_buffer& secret)
{
    const memory_protector::unprotect_scope open(private_key);
    return ecdh_shared_secret(private_key.bytes, peer_public_key, on, secret);
}

uint32_t ecdsa_sign(array_const_ref<unsigned char> digest, const secure_buffer& private_key, const auto_ptr<curve>& on,
                    signature& out)
{
    if (digest.empty())
        return 4;
    if (private_key.empty())
        return 2;
    if (!on)
        return 1;
    if (hidden::fast::serves_key_operations(*on))
        return hidden::fast::sign(*on, digest, private_key.view(), out);
    // An even order has no Montgomery form: such explicit parameters take the integers of any size.
    big d;
    if (!read_private_scalar(private_key, *on, d))
        return 2;
    const hidden::field::implementation& scalars = *on->order_field;
    const big& n = order_of(*on);
    big e = digest_to_integer(digest, n);
    scalars.reduce(e);
    // On a sound curve r or s is zero with probability about 2/n; a generator of tiny order on
    // explicit parameters could make it so every time, so the draws are bounded.
    for (int attempt = 0; attempt < 64; ++attempt) {
        big k;
        scalars.random_nonzero(k);
        point nonce_point;
        if (!multiply_secret(*on, on->generator, blinded(k, n), nonce_point))
            return 1;
        big r(nonce_point.x);
        scalars.reduce(r);
        if (r.is_zero())
            continue;
        big s(r);
        scalars.multiply(s, d);
        scalars.add(s, e);
        // k^-1 = b (k b)^-1 for a fresh random b: the inversion's running time follows k b, which
        // says nothing of k.
        big blinding;
        scalars.random_nonzero(blinding);
        scalars.multiply(k, blinding);
        scalars.invert(k);
        scalars.multiply(k, blinding);
        scalars.multiply(s, k);
        if (s.is_zero())
            continue;
        to_minimal_bytes(r, out.r);
        to_minimal_bytes(s, out.s);
        return 0;
    }
    return 1;
}

uint32_t ecdsa_verify(const signature& signed_value, array_const_ref<unsigned char> digest,
                      array_const_ref<unsigned char> public_key, const auto_ptr<curve>& on)
{
    if (digest.empty() || public_key.empty() || !on)
        return 3;
    if (hidden::fast::serves_key_operations(*on))
        return hidden::fast::verify(*on, signed_value, digest, public_key);
    // Through the group interface: another group implementation, or an even order.
    point q;
    if (!read_public_point(public_key, *on, q))
        return 3;
    const hidden::field::implementation& scalars = *on->order_field;
    const big r = from_bytes(signed_value.r);
    big s = from_bytes(signed_value.s);
    if (!scalars.is_nonzero_reduced(r) || !scalars.is_nonzero_reduced(s))
        return 1;
    big e = digest_to_integer(digest, order_of(*on));
    scalars.reduce(e);
    scalars.invert(s);
    big u1(e);
    scalars.multiply(u1, s);
    big u2(r);
    scalars.multiply(u2, s);
    const point x = on->group->add(on->group->multiply(on->generator, u1), on->group->multiply(q, u2));
    if (x.at_infinity)
        return 1;
    big v(x.x);
    scalars.reduce(v);
    return big::compare(v.words(), r.words()) == 0 ? 0 : 1;
}

uint32_t ecdh_shared_secret(const secure_buffer& private_key, array_const_ref<unsigned char> peer_public_key,
                            const auto_ptr<curve>& on, secure_buffer& secret)
{
    if (private_key.empty())
        return 2;
    if (peer_public_key.empty())
        return 3;
    if (!on)
        return 1;
    if (hidden::fast::serves_key_operations(*on))
        return hidden::fast::shared_secret(*on, of_prime_order(*on), private_key.view(), peer_public_key, secret);
    big d;
    if (!read_private_scalar(private_key, *on, d))
        return 2;
    point q;
    if (!read_public_point(peer_public_key, *on, q))
        return 3;
    // On a curve of prime order the check of the peer's order cannot fail; elsewhere it keeps out small subgroups.
    if (!of_prime_order(*on) && !on->group->multiply(q, order_of(*on)).at_infinity)
        return 3;
    point shared;
    if (!multiply_secret(*on, q, blinded(d, order_of(*on)), shared))
        return 1;
    if (shared.at_infinity)
        return 4;
    secure_buffer bytes;
    bytes.resize(on->coordinate_length());
    big::to_big_endian_bytes(bytes, shared.x.words());
    secret.swap(bytes);
    return 0;
}
} // namespace qor::public_key_cryptography::ecc

/*
 * Does RSA's public and private operations and, on top of them, makes and checks PKCS #1 v1.5
 * signatures. Verifying raises the signature to the public exponent, strips the padding and
 * compares the DigestInfo inside; signing builds the padded block and passes it to
 * private_operation. That runs the CRT on blinded input, either on prepared Montgomery constants
 * or with plain big integers, and checks the result against the input before releasing it.
 * Prepared public moduli are cached for the process, while a private key's constants and blinding
 * pair live in its blinding object and are rebuilt when the key's parts change.
 */
#include "crypto/qor_rsa.h"

#include "core/qor_unbounded_unsigned_integer.h"
#include "core/qor_wipe.h"
#include "crypto/qor_constant_time.h"
#include "crypto/qor_hash_computer.h"
#include "crypto/qor_montgomery.h"
#include "crypto/qor_montgomery_limbs.h"
#include "crypto/qor_random.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

namespace qor::public_key_cryptography
{
using math::unbounded_unsigned_integer;
using bytes_view = array_const_ref<unsigned char>;

namespace
{
// hash_number is the number hash::computer uses for the algorithm. prefix_size tells how much of
// the fixed array is in use, since some prefixes are shorter than 19 bytes.
struct digest_info_form
{
    int32_t hash_number;
    int32_t digest_size;
    unsigned char prefix[19];
    int32_t prefix_size;
};

// DER DigestInfo up to the digest, with NULL parameters.
const digest_info_form digest_info_forms[] = {
    {2,
     16,
     {0x30, 0x20, 0x30, 0x0C, 0x06, 0x08, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x05, 0x05, 0x00, 0x04, 0x10},
     18},
    {4, 20, {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14}, 15},
    {5,
     28,
     {0x30, 0x2D, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x04, 0x05, 0x00, 0x04, 0x1C},
     19},
    {6,
     32,
     {0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20},
     19},
    {7,
     48,
     {0x30, 0x41, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02, 0x05, 0x00, 0x04, 0x30},
     19},
    {8,
     64,
     {0x30, 0x51, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40},
     19},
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
    // Skips the headers of the two SEQUENCEs, two bytes each, and takes the tag, the length byte
    // and as many content bytes as that length says.
    return bytes_view(f.prefix + 4, 2 + f.prefix[5]);
}

bool equal(bytes_view a, bytes_view b) noexcept
{
    // The sizes are compared first because std::equal reads as many bytes from b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// T as one of the two standard encodings: with NULL parameters, or with the parameters left out.
bool is_standard_digest_info(const digest_info_form& f, bytes_view t, bytes_view digest) noexcept
{
    // With a 19-byte prefix and a 32-byte digest, T has 51 bytes in this form and 49 in the one
    // without parameters.
    if (t.size() == f.prefix_size + f.digest_size)
        return equal(t.slice(0, f.prefix_size), bytes_view(f.prefix, f.prefix_size)) &&
               equal(t.slice(f.prefix_size), digest);
    if (t.size() != f.prefix_size - 2 + f.digest_size || t.size() < 4)
        return false;
    const bytes_view oid = oid_element(f);
    const int32_t oid_end = 4 + oid.size();
    // Without the two bytes of NULL both SEQUENCE lengths are smaller by 2. All the other bytes
    // must match exactly, so a longer way of writing a length does not pass. The size test above
    // keeps these indices inside T.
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
    // Long form: 82 01 00 means two length bytes and a length of 256. Three length bytes at most
    // keep the value within int32_t, and a count of zero, the indefinite form, is refused. Lengths
    // written longer than needed are accepted here and left to is_standard_digest_info to reject.
    if (length >= 0x80) {
        const int32_t count = length - 0x80;
        if (count < 1 || count > 3 || in.size() < 2 + count)
            return false;
        length = 0;
        for (int32_t i = 0; i < count; ++i)
            length = length << 8 | in[2 + i];
        header += count;
    }
    // Subtracting the header from the size, rather than adding it to the length, leaves nothing to
    // overflow.
    if (length > in.size() - header)
        return false;
    content = in.slice(header, length);
    in = in.slice(header + length);
    return true;
}

// Both are views into T, so the buffer behind T must outlive them.
struct digest_info
{
    bytes_view oid;
    bytes_view digest;
};

// SEQUENCE { SEQUENCE { OBJECT IDENTIFIER, parameters }, OCTET STRING } filling T exactly.
bool read_digest_info(bytes_view t, digest_info& out) noexcept
{
    // Bytes left over after the outer or the inner elements make the whole unreadable, so nothing
    // can trail the digest.
    bytes_view sequence, algorithm, oid_content;
    if (!read_element(t, 0x30, sequence) || !t.empty())
        return false;
    if (!read_element(sequence, 0x30, algorithm) || !read_element(sequence, 0x04, out.digest) || !sequence.empty())
        return false;
    const bytes_view oid_start = algorithm;
    if (!read_element(algorithm, 0x06, oid_content))
        return false;
    // The element with its tag and length is what the read consumed: the bytes before it minus the
    // bytes still left. That is the form oid_element returns. Whatever follows it in the algorithm
    // is not examined here; is_standard_digest_info settles that.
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
    // Four bytes to a word, rounded up, and at least one word so that zero has one too: 5 bytes
    // take 2 words.
    unbounded_unsigned_integer out(std::max<int32_t>(1, (s.size() + 3) / 4));
    unbounded_unsigned_integer::from_big_endian_bytes(out.words(), s);
    return out;
}

using math::montgomery::exponent_kind;
using math::montgomery::prepared_modulus;
using u64 = uint64_t;

// A fresh blinding pair by the plain arithmetic: r uniform in [1, n - 1] with an inverse, and r^e mod n.
void fresh_blinding(const unbounded_unsigned_integer& n, const unbounded_unsigned_integer& e,
                    unbounded_unsigned_integer& factor, unbounded_unsigned_integer& inverse)
{
    // Drawing from [0, n - 2] and adding 1 gives [1, n - 1]: for n = 15 the draw is 0 to 13 and
    // the factor 1 to 14.
    unbounded_unsigned_integer bound(n);
    unbounded_unsigned_integer::subtract_word(bound.words(), 2);
    do {
        unbounded_unsigned_integer::random_at_most(math::hidden::strong_random_source(), factor, bound);
        factor.add_word(1);
        inverse = factor;
        inverse.inverse_mod(n);
    } while (inverse.is_zero());
    // This comes last because the inverse has to be taken from r itself; afterwards factor holds
    // r^e and r is gone.
    unbounded_unsigned_integer::power_mod(n, factor, e);
}

// Squarings between two fresh pairs: enough to spread the inverse's cost, few enough that a pair
// does not live long.
constexpr int32_t blinding_uses = 32;

// Limbs, least significant first, wiped before they are freed.
class limb_buffer
{
public:
    explicit limb_buffer(size_t count = 0) : m_v(count, 0) {}
    limb_buffer(const limb_buffer&) = delete;
    limb_buffer& operator=(const limb_buffer&) = delete;
    ~limb_buffer() { qor::hidden::wipe(m_v.data(), m_v.size() * sizeof(u64)); }
    // Copies into a new buffer and swaps, because a vector growing by itself would free its old
    // storage unwiped; here the old limbs end up in bigger, whose destructor wipes them. Growing
    // adds zero limbs at the top, shrinking drops the highest ones.
    void resize(size_t count)
    {
        limb_buffer bigger(count);
        std::copy(m_v.begin(), m_v.begin() + std::ptrdiff_t(std::min(count, m_v.size())), bigger.m_v.begin());
        m_v.swap(bigger.m_v);
    }
    size_t size() const noexcept { return m_v.size(); }
    u64* data() noexcept { return m_v.data(); }
    const u64* data() const noexcept { return m_v.data(); }
    u64& operator[](size_t i) noexcept { return m_v[i]; }
    u64 operator[](size_t i) const noexcept { return m_v[i]; }

private:
    std::vector<u64> m_v;
};

// The limbs of a big-endian byte string into `count` limbs; its value must fit them.
void bytes_to_limbs(bytes_view bytes, u64* out, size_t count) noexcept
{
    std::fill(out, out + count, 0);
    const int32_t n = bytes.size();
    // i counts from the last, least significant byte, so the bytes 01 02 give the limb 0x0102.
    for (int32_t i = 0; i < n && size_t(i) < 8 * count; ++i)
        out[i / 8] |= u64(bytes[n - 1 - i]) << (8 * (i % 8));
}

void limbs_to_bytes(const u64* limbs, array_ref<unsigned char> out) noexcept
{
    // The limbs must cover the whole output, (n + 7) / 8 of them; anything above n bytes is not
    // written.
    const int32_t n = out.size();
    for (int32_t i = 0; i < n; ++i)
        out[n - 1 - i] = (unsigned char)(limbs[i / 8] >> (8 * (i % 8)));
}

size_t limbs_for(bytes_view significant_bytes) noexcept
{
    return std::max<size_t>(1, (size_t(significant_bytes.size()) + 7) / 8);
}

void integer_to_limbs(const unbounded_unsigned_integer& value, limb_buffer& out)
{
    const array_const_ref<uint32_t> w = value.words();
    out.resize(std::max<size_t>(1, (size_t(w.size()) + 1) / 2));
    // resize keeps the old limbs, and the loop below only ORs bits in, so a reused buffer has to
    // be cleared first.
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = 0;
    // The integer's words run from the most significant down, so they are read from the back, two
    // to a limb; three words fill two limbs.
    for (int32_t i = 0; i < w.size(); ++i)
        out[size_t(i) / 2] |= u64(w[w.size() - 1 - i]) << (32 * (i % 2));
}

// The prepared words of an odd modulus of at least 2 bits.
std::shared_ptr<const std::vector<u64>> prepare(const unbounded_unsigned_integer& modulus)
{
    // Rounds up to whole limbs: 2048 bits take 32. The vector is not wiped when freed, so this
    // serves public moduli; the primes are prepared inside a limb_buffer.
    const int32_t limbs = (unbounded_unsigned_integer::bit_length(modulus) + 63) / 64;
    auto words = std::make_shared<std::vector<u64>>(prepared_modulus::words_for(limbs));
    prepared_modulus::prepare(modulus, words->data());
    return words;
}

bool montgomery_serves(const unbounded_unsigned_integer& modulus) noexcept
{
    // Montgomery reduction needs an odd modulus, and the bit length rules out 1.
    return (modulus.low_word() & 1) != 0 && unbounded_unsigned_integer::bit_length(modulus) >= 2;
}

// The prepared moduli of the public keys used last, most recent first: a public key's constants
// may be kept freely, and certificate chains and handshakes meet the same issuers again and again.
class public_moduli
{
public:
    static public_moduli& instance()
    {
        // Never destroyed, so a call made while the process shuts down still finds it.
        static public_moduli* const cache = new public_moduli;
        return *cache;
    }

    // The modulus's prepared words; its significant bytes, odd and of at least 2 bits.
    std::shared_ptr<const std::vector<u64>> get(bytes_view modulus_bytes)
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            for (size_t i = 0; i < m_entries.size(); ++i)
                if (m_entries[i].first.view() == modulus_bytes) {
                    // Moves the entry found to the front and keeps the order of the others, so the
                    // last entry is the one used longest ago.
                    std::rotate(m_entries.begin(), m_entries.begin() + std::ptrdiff_t(i),
                                m_entries.begin() + std::ptrdiff_t(i) + 1);
                    return m_entries.front().second;
                }
        }
        // The constants are computed without the lock, so lookups of other keys do not wait for
        // them. Two threads that miss on the same modulus may both insert it; the entries are
        // equal, and the extra one only takes a place until it drops off the end.
        std::shared_ptr<const std::vector<u64>> words = prepare(to_integer(modulus_bytes));
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_entries.size() == capacity)
            m_entries.pop_back();
        m_entries.insert(m_entries.begin(), {secure_buffer(modulus_bytes), words});
        // Shared ownership keeps the words alive for the caller even after the entry has been
        // pushed out of the cache.
        return words;
    }

private:
    static constexpr size_t capacity = 16;
    std::mutex m_mutex;
    std::vector<std::pair<secure_buffer, std::shared_ptr<const std::vector<u64>>>> m_entries;
};

// What a private key's parts give the fast operation. The secret words (the prepared primes, the
// CRT exponents and q^-1 R mod p) stay in a protected buffer; the rest is public.
struct private_context
{
    secure_buffer modulus;
    secure_buffer exponent;
    // The stamps of the five protected parts. Each assign takes a new stamp, so comparing them
    // shows a changed part without opening its memory; the public parts are compared by value.
    uint64_t stamps[5] = {};
    std::shared_ptr<const std::vector<u64>> public_words;
    limb_buffer public_exponent;
    // These sizes describe the layout of secret: the words of p, the words of q, dp, dq and then
    // q^-1. build_context writes in that order and fast_private_operation reads in it, so the two
    // must change together.
    size_t p_words = 0, q_words = 0, dp_limbs = 0, dq_limbs = 0;
    protected_bytes secret{protected_bytes::sealed};

    bool built_from(const private_key& key) const noexcept
    {
        const uint64_t current[5] = {key.prime1.stamp(), key.prime2.stamp(), key.exponent1.stamp(),
                                     key.exponent2.stamp(), key.coefficient.stamp()};
        return std::equal(current, current + 5, stamps) && modulus == key.modulus && exponent == key.public_exponent;
    }
};

// The context of a key whose primes the Montgomery arithmetic serves and whose modulus has at most
// twice the limbs of each prime; null otherwise, and the operation takes the plain arithmetic.
std::shared_ptr<const private_context> build_context(private_key& key, const unbounded_unsigned_integer& n,
                                                     const unbounded_unsigned_integer& e)
{
    auto context = std::make_shared<private_context>();
    context->modulus = key.modulus;
    context->exponent = key.public_exponent;
    const uint64_t stamps[5] = {key.prime1.stamp(), key.prime2.stamp(), key.exponent1.stamp(), key.exponent2.stamp(),
                                key.coefficient.stamp()};
    std::copy(stamps, stamps + 5, context->stamps);
    const protected_buffer::scope p_open(key.prime1), q_open(key.prime2), dp_open(key.exponent1),
        dq_open(key.exponent2), qinv_open(key.coefficient);
    const unbounded_unsigned_integer p = to_integer(p_open.view()), q = to_integer(q_open.view());
    if (!montgomery_serves(n) || !montgomery_serves(p) || !montgomery_serves(q))
        return nullptr;
    const size_t n_limbs = (size_t(unbounded_unsigned_integer::bit_length(n)) + 63) / 64;
    const size_t p_limbs = (size_t(unbounded_unsigned_integer::bit_length(p)) + 63) / 64;
    const size_t q_limbs = (size_t(unbounded_unsigned_integer::bit_length(q)) + 63) / 64;
    // The two conditions also give n_limbs <= p_limbs + q_limbs, which fast_private_operation
    // relies on when it copies n's limbs out of the joined product. A 2048-bit modulus with
    // 1024-bit primes has 32 limbs against 16 and 16.
    if (n_limbs > 2 * p_limbs || n_limbs > 2 * q_limbs)
        return nullptr;
    context->public_words = public_moduli::instance().get(significant(key.modulus));
    integer_to_limbs(e, context->public_exponent);
    limb_buffer dp, dq, qinv;
    integer_to_limbs(to_integer(dp_open.view()), dp);
    integer_to_limbs(to_integer(dq_open.view()), dq);
    context->p_words = prepared_modulus::words_for(int32_t(p_limbs));
    context->q_words = prepared_modulus::words_for(int32_t(q_limbs));
    context->dp_limbs = dp.size();
    context->dq_limbs = dq.size();
    limb_buffer words(context->p_words + context->q_words + dp.size() + dq.size() + p_limbs);
    u64* at = words.data();
    prepared_modulus::prepare(p, at);
    const prepared_modulus prime_p(at);
    at += context->p_words;
    prepared_modulus::prepare(q, at);
    at += context->q_words;
    std::copy(dp.data(), dp.data() + dp.size(), at);
    at += dp.size();
    std::copy(dq.data(), dq.data() + dq.size(), at);
    at += dq.size();
    unbounded_unsigned_integer reduced_qinv = to_integer(qinv_open.view());
    // The coefficient is brought below p and padded to p's limb count, the form the Montgomery
    // routines work on.
    reduced_qinv.reduce(p);
    integer_to_limbs(reduced_qinv, qinv);
    qinv.resize(p_limbs);
    // Stored as q^-1 R, so that one Montgomery multiplication by a plain value cancels R and gives
    // the plain product.
    prime_p.to_montgomery(at, qinv.data());
    context->secret.assign(
        bytes_view(reinterpret_cast<const unsigned char*>(words.data()), int32_t(words.size() * sizeof(u64))));
    return context;
}
} // namespace

// What one key's operations share: the prepared constants and the current blinding pair, all under
// the mutex, so that several threads can use the key at once.
struct rsa_blinding::state
{
    std::mutex mutex;
    std::shared_ptr<const private_context> context;
    // r^e R and r^-1 R mod n: the pair of the next use.
    limb_buffer factor, inverse;
    int32_t uses = 0;

    // The context for the key as it is now, built or rebuilt when needed; null when it does not suit.
    std::shared_ptr<const private_context> context_for(private_key& key, const unbounded_unsigned_integer& n,
                                                       const unbounded_unsigned_integer& e)
    {
        // The lock is held during a build, so threads that arrive with the same key wait for the
        // result instead of building their own.
        const std::lock_guard<std::mutex> lock(mutex);
        if (!context || !context->built_from(key)) {
            context = build_context(key, n, e);
            // The stored pair belongs to the previous modulus and exponent; zero makes take draw a
            // new one.
            uses = 0;
        }
        return context;
    }

    // The pair for this use, and the stored one squared for the next.
    void take(const private_context& current, const unbounded_unsigned_integer& n, const unbounded_unsigned_integer& e,
              limb_buffer& factor_out, limb_buffer& inverse_out)
    {
        const prepared_modulus modulus(current.public_words->data());
        const size_t L = size_t(modulus.limbs());
        const std::lock_guard<std::mutex> lock(mutex);
        // A new pair is drawn when there is none yet, after 32 uses, or when the stored one has a
        // different number of limbs from the modulus.
        if (uses == 0 || uses >= blinding_uses || factor.size() != L) {
            unbounded_unsigned_integer f, i;
            fresh_blinding(n, e, f, i);
            limb_buffer plain;
            integer_to_limbs(f, plain);
            plain.resize(L);
            factor.resize(L);
            modulus.to_montgomery(factor.data(), plain.data());
            integer_to_limbs(i, plain);
            plain.resize(L);
            inverse.resize(L);
            modulus.to_montgomery(inverse.data(), plain.data());
            uses = 0;
        }
        factor_out.resize(L);
        inverse_out.resize(L);
        std::copy(factor.data(), factor.data() + L, factor_out.data());
        std::copy(inverse.data(), inverse.data() + L, inverse_out.data());
        // Marked used up while the squares are made, so that an exception leaves a refresh behind.
        const int32_t next = uses + 1;
        uses = blinding_uses;
        // Squaring keeps the pair matched: (r^e)^2 is (r^2)^e, and the square of r^-1 is the
        // inverse of r^2. Multiplying two values in Montgomery form leaves the product in that
        // form, so no conversion is needed.
        modulus.montgomery_multiply(factor.data(), factor.data(), factor.data());
        modulus.montgomery_multiply(inverse.data(), inverse.data(), inverse.data());
        uses = next;
    }
};

rsa_blinding::rsa_blinding() : m_state(std::make_unique<state>()) {}

// A copy starts with an empty state of its own and shares neither the mutex nor the blinding pair;
// its constants are built at its first private operation.
rsa_blinding::rsa_blinding(const rsa_blinding&) : rsa_blinding() {}

rsa_blinding::~rsa_blinding() = default;

namespace
{
// EM = s^e mod n checked for 00 01 FF.. 00 T; T is a view into em.
signature_status open_signature(const public_key& key, bytes_view signature, secure_buffer& em, bytes_view& t)
{
    const bytes_view n = significant(key.modulus);
    const bytes_view s = significant(signature);
    // A signature value of n or more is invalid whatever its length. Leading zeros are dropped
    // first, so for equal lengths the byte order decides.
    if (s.size() > n.size() ||
        (s.size() == n.size() && !std::lexicographical_compare(s.begin(), s.end(), n.begin(), n.end())))
        return invalid;
    // The signature must be written at the modulus's full length, and 11 bytes are the least the
    // padding takes: 00 01, eight FF and 00.
    if (signature.size() != n.size() || n.size() < 11)
        return malformed;
    em.assign(signature);
    if (public_key::public_operation(em, key).empty())
        return invalid;
    if (em[0] != 0x00 || em[1] != 0x01)
        return malformed;
    // For a 256-byte modulus and a 51-byte T the FF bytes fill positions 2 to 203, the 00 stands
    // at 204 and T starts at 205.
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

namespace
{
std::atomic<uint64_t> last_stamp{0};

uint64_t next_stamp() noexcept
{
    // The first stamp is 1, so the zeros a new private_context starts with match no buffer.
    // Relaxed order is enough because only the uniqueness of the numbers matters.
    return last_stamp.fetch_add(1, std::memory_order_relaxed) + 1;
}
} // namespace

protected_buffer::protected_buffer() : m_secret(std::make_unique<protected_bytes>()), m_stamp(next_stamp())
{
    m_secret->protector.protect(m_secret->range());
}

// Fills a new buffer of its own, which gets its own stamp, so a context built from the original
// does not match the copy. The cast is there because opening the source needs a non-const buffer;
// its bytes are only read.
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
    // The old bytes are wiped before the assignment, which may need other storage for a longer
    // value.
    qor::hidden::wipe(m_secret->bytes.data(), size_t(m_secret->bytes.size()));
    m_secret->bytes.clear();
    m_secret->bytes.assign(bytes);
    // The new stamp is what makes private_context::built_from fail and the key's constants be
    // built again.
    m_stamp = next_stamp();
}

array_ref<unsigned char> public_key::public_operation(array_ref<unsigned char> block, const public_key& key,
                                                      rsa_arithmetic arithmetic)
{
    // Works in place: the block must have the length of the modulus without its leading zeros and
    // a smaller value. On refusal the result is empty and the block is unchanged.
    const bytes_view n_bytes = significant(key.modulus);
    if (block.size() != n_bytes.size() || block.empty())
        return {};
    // Of the same length, the bytes compare as the numbers do.
    if (!std::lexicographical_compare(block.begin(), block.end(), n_bytes.begin(), n_bytes.end()))
        return {};
    if (arithmetic == rsa_arithmetic::montgomery && (n_bytes[n_bytes.size() - 1] & 1) != 0 &&
        unbounded_unsigned_integer::bit_length_of_bytes(n_bytes) >= 2) {
        const std::shared_ptr<const std::vector<u64>> words = public_moduli::instance().get(n_bytes);
        const prepared_modulus modulus(words->data());
        const size_t L = size_t(modulus.limbs());
        limb_buffer m(L);
        bytes_to_limbs(block, m.data(), L);
        const bytes_view e_bytes = significant(key.public_exponent);
        limb_buffer e(limbs_for(e_bytes));
        bytes_to_limbs(e_bytes, e.data(), e.size());
        // The public exponent is no secret, so the power may take a course that depends on its
        // bits.
        modulus.power(m.data(), e.data(), int32_t(e.size()), exponent_kind::public_value);
        limbs_to_bytes(m.data(), block);
        return block;
    }
    // The plain arithmetic also takes the moduli that the Montgomery form cannot, such as even
    // ones.
    const unbounded_unsigned_integer n = to_integer(n_bytes);
    unbounded_unsigned_integer m = to_integer(block);
    const unbounded_unsigned_integer e = to_integer(key.public_exponent);
    unbounded_unsigned_integer::power_mod(n, m, e);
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
    // The hash is chosen by the identifier inside the signature, and the data is then hashed with
    // it; signature_hash only restricts the choice afterwards.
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
    // Zero accepts every hash in the table; another number must name the one the signature uses.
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
    // The digest is compared before the algorithm, so a wrong digest gives invalid even when
    // hash_number is unknown.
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
    // The blinding state moves with the key it was built for; otherwise both keys would have to
    // build their constants again.
    blinding.swap(other.blinding);
}

namespace
{
// a = a - b mod p for a, b below p, p added back under the borrow's mask.
void subtract_mod(u64* a, const u64* b, const u64* p, size_t count) noexcept
{
    // With p = 7, a = 2 and b = 5 the subtraction borrows and adding p back gives 4. The second
    // pass runs either way, adding p or zero, so its time does not show which value was larger.
    math::montgomery::hidden::carry c = 0;
    for (size_t j = 0; j < count; ++j)
        c = math::montgomery::hidden::subtract_borrow(c, a[j], b[j], a[j]);
    const u64 mask = constant_time::bit_mask(c);
    c = 0;
    for (size_t j = 0; j < count; ++j)
        c = math::montgomery::hidden::add_carry(c, a[j], p[j] & mask, a[j]);
}

// out = a b + c for a of a_count limbs, b of b_count and c of at most a_count + b_count; out has
// a_count + b_count limbs and its value must fit them.
void multiply_add(u64* out, const u64* a, size_t a_count, const u64* b, size_t b_count, const u64* c,
                  size_t c_count) noexcept
{
    using u128 = unsigned __int128;
    // out takes the value of c first and is then added to, so it must not overlap a or b, which
    // are still being read.
    for (size_t j = 0; j < a_count + b_count; ++j)
        out[j] = j < c_count ? c[j] : 0;
    for (size_t i = 0; i < b_count; ++i) {
        u64 high = 0;
        for (size_t j = 0; j < a_count; ++j) {
            // The sum cannot overflow: the largest product plus two largest limbs is exactly 2^128
            // - 1.
            const u128 t = u128(a[j]) * b[i] + out[i + j] + high;
            out[i + j] = u64(t);
            high = u64(t >> 64);
        }
        // The limbs above the row may already hold part of c, so the carry is added to them and
        // can run further up.
        for (size_t j = i + a_count; high != 0 && j < a_count + b_count; ++j) {
            const u128 t = u128(out[j]) + high;
            out[j] = u64(t);
            high = u64(t >> 64);
        }
    }
}

// RSADP by the CRT on the key's prepared constants: c r^e reduced modulo p and q, both halves raised
// at once, joined, unblinded and checked. Everything that follows the private parts is masked
// arithmetic on fixed limbs; only the check's outcome and the block's range decide.
bool fast_private_operation(array_ref<unsigned char> block, private_key& key, const private_context& context,
                            const unbounded_unsigned_integer& n, const unbounded_unsigned_integer& e)
{
    const prepared_modulus modulus(context.public_words->data());
    const size_t L = size_t(modulus.limbs());
    limb_buffer c(L), factor, inverse;
    bytes_to_limbs(block, c.data(), L);
    key.blinding.get().take(context, n, e, factor, inverse);
    limb_buffer blinded(L);
    // c is plain and the factor is in Montgomery form, so the product is plain c r^e mod n. c
    // itself is kept for the check at the end.
    modulus.montgomery_multiply(blinded.data(), c.data(), factor.data());

    limb_buffer words(size_t(context.secret.bytes.size()) / sizeof(u64));
    {
        // The protected memory is open only for this copy; the working copy is a limb_buffer and
        // wipes itself on return.
        const memory_protector::unprotect_scope open(context.secret);
        std::memcpy(words.data(), context.secret.bytes.data(), words.size() * sizeof(u64));
    }
    const prepared_modulus p(words.data());
    const prepared_modulus q(words.data() + context.p_words);
    const u64* dp = words.data() + context.p_words + context.q_words;
    const u64* dq = dp + context.dp_limbs;
    const u64* qinv = dq + context.dq_limbs;
    const size_t p_limbs = size_t(p.limbs());
    const size_t q_limbs = size_t(q.limbs());
    limb_buffer m1(p_limbs), m2(q_limbs);
    p.reduce(m1.data(), blinded.data(), int32_t(L));
    q.reduce(m2.data(), blinded.data(), int32_t(L));
    math::montgomery::power_pair(p, m1.data(), dp, int32_t(context.dp_limbs), q, m2.data(), dq,
                                 int32_t(context.dq_limbs));
    // h = qinv (m1 - m2) mod p, then m = m2 + h q, which is below n.
    limb_buffer m2_mod_p(p_limbs);
    // m2 is only known to be below q, which may be larger than p, while subtract_mod needs both
    // values below p.
    p.reduce(m2_mod_p.data(), m2.data(), int32_t(q_limbs));
    subtract_mod(m1.data(), m2_mod_p.data(), p.modulus(), p_limbs);
    p.montgomery_multiply(m1.data(), m1.data(), qinv);
    limb_buffer joined(p_limbs + q_limbs);
    // With p = 11, q = 5, q^-1 = 9 and m = 38, the halves are 5 and 3, h is 9 * 2 mod 11 = 7, and
    // 3 + 7 * 5 gives 38 again. As h is at most p - 1 and m2 at most q - 1, the sum stays below p
    // q.
    multiply_add(joined.data(), m1.data(), p_limbs, q.modulus(), q_limbs, m2.data(), q_limbs);
    limb_buffer result(L);
    std::copy(joined.data(), joined.data() + L, result.data());
    // The CRT result is m r, because raising r^e to the private exponent gives r back; multiplying
    // by r^-1 leaves m.
    modulus.montgomery_multiply(result.data(), result.data(), inverse.data());

    // A fault in either half would give a result that reveals a prime: check before it leaves.
    limb_buffer check(L);
    std::copy(result.data(), result.data() + L, check.data());
    modulus.power(check.data(), context.public_exponent.data(), int32_t(context.public_exponent.size()),
                  exponent_kind::public_value);
    if (!std::equal(check.data(), check.data() + L, c.data()))
        return false;
    // The block is written only after the check; until then it still holds the input, which the
    // caller wipes on failure.
    limbs_to_bytes(result.data(), block);
    return true;
}
} // namespace

bool private_key::private_operation(array_ref<unsigned char> block, private_key& key, rsa_arithmetic arithmetic)
{
    const bytes_view n_bytes = significant(key.modulus);
    // Every refusal wipes the block, so a caller that ignores the result finds neither the input
    // nor half a result in it.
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
    if (arithmetic == rsa_arithmetic::montgomery)
        if (const std::shared_ptr<const private_context> context = key.blinding.get().context_for(key, n, e))
            return fast_private_operation(block, key, *context, n, e) || fail();

    // The plain reference, also for keys the constants do not suit: a fresh pair every time.
    const protected_buffer::scope p_open(key.prime1), q_open(key.prime2), dp_open(key.exponent1),
        dq_open(key.exponent2), qinv_open(key.coefficient);
    const unbounded_unsigned_integer p = to_integer(p_open.view()), q = to_integer(q_open.view()),
                                     dp = to_integer(dp_open.view()), dq = to_integer(dq_open.view()),
                                     qinv = to_integer(qinv_open.view());
    if (p.is_zero() || q.is_zero())
        return fail();

    // Blinding: the exponentiations see c r^e, never c itself.
    unbounded_unsigned_integer r, r_inverse;
    // After this call r holds r^e, ready to multiply c, and r_inverse the inverse of the original
    // r.
    fresh_blinding(n, e, r, r_inverse);
    unbounded_unsigned_integer blinded(c);
    unbounded_unsigned_integer::multiply_mod(n, blinded, r);

    unbounded_unsigned_integer m1(blinded), m2(blinded);
    m1.reduce(p);
    unbounded_unsigned_integer::power_mod(p, m1, dp);
    m2.reduce(q);
    unbounded_unsigned_integer::power_mod(q, m2, dq);
    // h = qinv (m1 - m2) mod p; m = m2 + h q.
    unbounded_unsigned_integer h, m2_mod_p(m2);
    m2_mod_p.reduce(p);
    h.assign_view(m1, unbounded_unsigned_integer::bit_length(p) + 32);
    // p is added before the subtraction because these integers are unsigned: for m1 = 2, m2 mod p
    // = 5 and p = 7 this gives 9 - 5 = 4. The sum can be p or more, hence the reduction that
    // follows.
    h.add(p);
    unbounded_unsigned_integer::subtract(h.words(), m2_mod_p);
    h.reduce(p);
    unbounded_unsigned_integer::multiply_mod(p, h, qinv);
    h.multiply(q);
    h.add(m2);
    unbounded_unsigned_integer::multiply_mod(n, h, r_inverse);

    // A fault in either half would give a result that reveals a prime: check before it leaves.
    unbounded_unsigned_integer check(h);
    check.reduce(n);
    unbounded_unsigned_integer::power_mod(n, check, e);
    if (unbounded_unsigned_integer::compare(check, c) != 0)
        return fail();
    unbounded_unsigned_integer::to_big_endian_bytes(block, h);
    return true;
}

void private_key::sign_digest_info(secure_buffer& signature, private_key& key, bytes_view prefix, bytes_view digest)
{
    // Cleared first, so an empty signature is how a caller sees that signing failed.
    signature.clear();
    const int32_t k = significant(key.modulus).size();
    const int32_t t = prefix.size() + digest.size();
    if (k < t + 11)
        return;
    secure_buffer em;
    em.resize(k);
    em[1] = 0x01;
    // Only the 01, the FF bytes, the prefix and the digest are written. The first byte and the 00
    // before T rely on resize filling with zeros. For k = 256 and t = 51 the FF bytes run from 2
    // to 203, leaving 204 as the separator.
    std::fill(em.begin() + 2, em.begin() + (k - t - 1), 0xFF);
    std::copy(prefix.begin(), prefix.end(), em.begin() + (k - t));
    std::copy(digest.begin(), digest.end(), em.begin() + (k - digest.size()));
    // The swap happens only on success; otherwise the signature stays empty.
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
    // The digest's length is taken as given, so the caller must pass one that this hash produced.
    sign_digest_info(signature, key, bytes_view(form->prefix, form->prefix_size), digest);
}

void private_key::sign_sha1(secure_buffer& signature, private_key& key, bytes_view data)
{
    hash::computer computer(hash::computer::sha1);
    const secure_buffer digest(computer.update(data).finish());
    // The same constant selects the algorithm and the prefix, so the table's hash numbers must
    // stay equal to those of hash::computer.
    sign_digest(signature, digest, key, hash::computer::sha1);
}

void private_key::sign_sha256(secure_buffer& signature, private_key& key, bytes_view data)
{
    hash::computer computer(hash::computer::sha256);
    const secure_buffer digest(computer.update(data).finish());
    sign_digest(signature, digest, key, hash::computer::sha256);
}
} // namespace qor::public_key_cryptography

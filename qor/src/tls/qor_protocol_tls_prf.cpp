/*
 * Derives TLS secrets as HMAC byte streams and digests handshake messages, with each algorithm
 * object built inside its slot's own storage. A slot picks the implementation by PRF kind;
 * generate and verify then advance one shared stream position, so the order and sizes of the calls
 * decide which bytes a caller gets. The label, seed and context stay referenced for the whole
 * derivation, while the secret is taken in at construction. compute_master_secret has to run
 * before a keying_material_exporter is made, because the exporter copies the master secret as it
 * stands then.
 */
#include "tls/qor_protocol_tls_prf.h"

#include "core/qor_exception.h"
#include "core/qor_fixed_string.h"
#include "core/qor_wipe.h"
#include "crypto/qor_constant_time.h"
#include "crypto/qor_memory_protector.h"

#include <cstring>
#include <new>

namespace qor::protocol::tls::prf
{
namespace
{
using bytes_view = array_const_ref<unsigned char>;

// Compares every byte of the range, whatever the first difference, and consumes as many output bytes.
bool verify_output(abstract_prf& prf, bytes_view expected) noexcept
{
    // The expected bytes are handled in chunks: 100 of them take one draw of 64 and one of 36.
    unsigned char drawn[64];
    bool same = true;
    for (int32_t at = 0; at < expected.size(); at += int32_t(sizeof drawn)) {
        const int32_t n = expected.size() - at < int32_t(sizeof drawn) ? expected.size() - at : int32_t(sizeof drawn);
        prf.generate(array_ref<unsigned char>(drawn, n));
        same &= constant_time::equal(bytes_view(drawn, n), expected.slice(at, n));
    }
    qor::hidden::wipe(drawn, sizeof drawn);
    return same;
}
} // namespace

template <typename C>
p_hash_state<C>::p_hash_state(bytes_view secret, array_const_ref<char> label, bytes_view seed,
                              context_list context) noexcept
    : m_label(label), m_seed(seed), m_context(context), m_hmac(secret)
{
    // The text alone under the keyed HMAC gives A(1). The first output block is made here too, so
    // that the first draw can copy at once. The HMAC is fed again straight after finish, so finish
    // has to leave it keyed.
    feed_text();
    const auto a = m_hmac.finish();
    std::memcpy(m_a, a.data(), block_size);
    fill_block();
}

template <typename C>
p_hash_state<C>::~p_hash_state()
{
    // The block still holds output bytes, drawn or not, and these may be key material.
    qor::hidden::wipe(m_a, sizeof m_a);
    qor::hidden::wipe(m_block, sizeof m_block);
    qor::hidden::wipe(&m_position, sizeof m_position);
}

template <typename C>
void p_hash_state<C>::feed_text() noexcept
{
    m_hmac.update(bytes_view(reinterpret_cast<const unsigned char*>(m_label.data()), m_label.size()));
    m_hmac.update(m_seed);
    // With no context not even a length is hashed. A list of one empty range is therefore not the
    // same as an empty list: it feeds the length 00 00 and gives another stream.
    if (m_context.empty())
        return;
    uint32_t total = 0;
    for (bytes_view piece : m_context)
        total += uint32_t(piece.size());
    // One big-endian length covers all pieces together, so pieces of 200 and 100 bytes give 01 2C.
    // Two bytes hold at most 65535, which bounds what a caller may pass.
    const unsigned char length[2] = {uint8_t(total >> 8), uint8_t(total)};
    m_hmac.update(bytes_view(length));
    for (bytes_view piece : m_context)
        m_hmac.update(piece);
}

template <typename C>
void p_hash_state<C>::next_block() noexcept
{
    // A(i+1) is the HMAC of A(i) alone; the text joins in only when fill_block makes the output.
    m_hmac.update(bytes_view(m_a, block_size));
    const auto a = m_hmac.finish();
    std::memcpy(m_a, a.data(), block_size);
    fill_block();
}

template <typename C>
void p_hash_state<C>::fill_block() noexcept
{
    // A goes in before the text, and m_a stays unchanged because next_block derives the following
    // A from it.
    m_hmac.update(bytes_view(m_a, block_size));
    feed_text();
    const auto block = m_hmac.finish();
    std::memcpy(m_block, block.data(), block_size);
    m_position = 0;
}

// Hands out what is left of the block and makes new ones on the way. With SHA-256, a first draw of
// 48 bytes takes 32 from block one and 16 from block two, and the next draw goes on at position 16
// of block two.
template <typename C>
template <bool Xor>
void p_hash_state<C>::take(unsigned char* out, int32_t count) noexcept
{
    while (count > 0) {
        // A used-up block is replaced only when more bytes are wanted, so a draw that ends on a
        // block boundary costs no extra HMACs.
        if (m_position == block_size)
            next_block();
        const int32_t n = count < block_size - m_position ? count : block_size - m_position;
        if constexpr (Xor) {
            for (int32_t i = 0; i < n; ++i)
                out[i] ^= m_block[m_position + i];
        } else {
            std::memcpy(out, m_block + m_position, size_t(n));
        }
        m_position += n;
        out += n;
        count -= n;
    }
}

template <typename C>
void p_hash_state<C>::draw(unsigned char* out, int32_t count) noexcept
{
    take<false>(out, count);
}

template <typename C>
void p_hash_state<C>::draw_xor(unsigned char* out, int32_t count) noexcept
{
    take<true>(out, count);
}

template class p_hash_state<hash::md5::computer_optimized>;
template class p_hash_state<hash::sha1::computer_optimized>;
template class p_hash_state<hash::sha256::computer_optimized>;
template class p_hash_state<hash::sha384::computer_optimized>;

// Both halves are rounded up: 48 bytes split into 24 and 24, while of 47 bytes MD5 gets 0 to 23
// and SHA-1 gets 23 to 46.
prf_legacy::prf_legacy(bytes_view secret, array_const_ref<char> label, bytes_view seed, context_list context) noexcept
    : m_md5(secret.slice(0, (secret.size() + 1) / 2), label, seed, context),
      m_sha1(secret.slice(secret.size() / 2), label, seed, context)
{
}

array_ref<unsigned char> prf_legacy::generate(array_ref<unsigned char> out) noexcept
{
    // MD5 has to come first, as it overwrites whatever the range held; SHA-1 is then XORed in.
    // Both streams advance by the same count although their blocks are 16 and 20 bytes long.
    m_md5.draw(out.data(), out.size());
    m_sha1.draw_xor(out.data(), out.size());
    return out;
}

bool prf_legacy::verify(bytes_view expected) noexcept
{
    return verify_output(*this, expected);
}

template <typename C>
array_ref<unsigned char> prf_<C>::generate(array_ref<unsigned char> out) noexcept
{
    m_state.draw(out.data(), out.size());
    return out;
}

template <typename C>
bool prf_<C>::verify(bytes_view expected) noexcept
{
    return verify_output(*this, expected);
}

template class prf_<hash::sha256::computer_optimized>;
template class prf_<hash::sha384::computer_optimized>;

// The storage must be large enough and aligned for the kind. The object is ended by a destructor
// call, never by delete.
abstract_prf* create_prf(void* storage, prf_algorithm kind, bytes_view secret, array_const_ref<char> label,
                         bytes_view seed, context_list context)
{
    switch (kind) {
    case prf_algorithm::legacy:
        return new (storage) prf_legacy(secret, label, seed, context);
    case prf_algorithm::sha256:
        return new (storage) prf_<hash::sha256::computer_optimized>(secret, label, seed, context);
    case prf_algorithm::sha384:
        return new (storage) prf_<hash::sha384::computer_optimized>(secret, label, seed, context);
    }
    throw_general_exception("Unsupported TLS PRF algorithm", QOR_LOCATION);
}

prf_slot::prf_slot(prf_algorithm kind, bytes_view secret, array_const_ref<char> label, bytes_view seed,
                   context_list context)
    : m_prf(create_prf(m_storage, kind, secret, label, seed, context))
{
}

prf_slot::prf_slot(prf_algorithm kind, const protected_bytes& secret, array_const_ref<char> label, bytes_view seed,
                   context_list context)
{
    const memory_protector::unprotect_scope open(secret);
    m_prf = create_prf(m_storage, kind, secret.range(), label, seed, context);
}

prf_slot::~prf_slot()
{
    if (m_prf)
        m_prf->~abstract_prf();
}
} // namespace qor::protocol::tls::prf

namespace qor::protocol::tls
{
void compute_master_secret(security_parameters& parameters, array_const_ref<unsigned char> pre_master_secret)
{
    // The PRF only refers to its seed, so the seed needs a named local that outlives the slot.
    const fixed_bytes<64> seed = parameters.master_secret_seed();
    prf::prf_slot prf(parameters.prf, pre_master_secret, "master secret", seed.view());
    prf.generate(parameters.master_secret);
}

keying_material_exporter::keying_material_exporter(const security_parameters& parameters) noexcept
    : m_prf(parameters.prf)
{
    // Copies, so that the exporter does not depend on the parameters living on or staying
    // unchanged.
    std::memcpy(m_seed, parameters.client_random.bytes, 32);
    std::memcpy(m_seed + 32, parameters.server_random.bytes, 32);
    std::memcpy(m_master_secret, parameters.master_secret, sizeof m_master_secret);
}

void keying_material_exporter::clear() noexcept
{
    qor::hidden::wipe(m_seed, sizeof m_seed);
    qor::hidden::wipe(m_master_secret, sizeof m_master_secret);
}

array_const_ref<array_ref<unsigned char>>
keying_material_exporter::export_keying_material(array_const_ref<array_ref<unsigned char>> outputs,
                                                 array_const_ref<char> label) const
{
    // Each call starts a new stream: the same label gives the same bytes again, however many
    // exports came before.
    prf::prf_slot prf(m_prf, array_const_ref<unsigned char>(m_master_secret), label,
                      array_const_ref<unsigned char>(m_seed));
    // Outputs of 16, 16 and 14 bytes receive the stream's bytes 0 to 15, 16 to 31 and 32 to 45.
    for (const array_ref<unsigned char>& out : outputs)
        prf.generate(out);
    return outputs;
}
} // namespace qor::protocol::tls

namespace qor::protocol::tls::finished_hash_computer
{
computer_legacy::~computer_legacy()
{
    qor::hidden::wipe(m_digest, sizeof m_digest);
}

void computer_legacy::update(array_const_ref<unsigned char> bytes) noexcept
{
    m_md5.update(bytes);
    m_sha1.update(bytes);
}

void computer_legacy::finish() noexcept
{
    const auto md5 = m_md5.finish();
    const auto sha1 = m_sha1.finish();
    // The MD5 digest fills bytes 0 to 15 and the SHA-1 digest bytes 16 to 35. Until finish has
    // run, digest returns the initial zeros.
    std::memcpy(m_digest, md5.data(), 16);
    std::memcpy(m_digest + 16, sha1.data(), 20);
}

template <typename C>
computer_<C>::~computer_()
{
    qor::hidden::wipe(m_digest, sizeof m_digest);
}

template <typename C>
void computer_<C>::finish() noexcept
{
    const auto digest = m_hash.finish();
    std::memcpy(m_digest, digest.data(), C::digest_size);
}

template class computer_<hash::sha256::computer_optimized>;
template class computer_<hash::sha384::computer_optimized>;

computer_slot::computer_slot(prf_algorithm kind)
{
    switch (kind) {
    case prf_algorithm::legacy:
        m_computer = new (m_storage) computer_legacy();
        return;
    case prf_algorithm::sha256:
        m_computer = new (m_storage) computer_<hash::sha256::computer_optimized>();
        return;
    case prf_algorithm::sha384:
        m_computer = new (m_storage) computer_<hash::sha384::computer_optimized>();
        return;
    }
    // A raise here leaves the slot unconstructed, so its destructor does not run.
    throw_general_exception("Unsupported TLS PRF algorithm", QOR_LOCATION);
}

computer_slot::~computer_slot()
{
    if (m_computer)
        m_computer->~abstract_computer();
}
} // namespace qor::protocol::tls::finished_hash_computer

// The 22 named prime-field curves: their constant tables and the factories of their fields, groups and curves.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "crypto/qor_ecc_group.h"

#include <cstdint>

namespace qor::public_key_cryptography::ecc::hidden
{
// Words most significant first, exactly as many as the value needs (the generator's as many as p's).
struct catalogue_entry
{
    const char* name;
    array_const_ref<uint32_t> p;
    array_const_ref<uint32_t> a;
    array_const_ref<uint32_t> b;
    array_const_ref<uint32_t> gx;
    array_const_ref<uint32_t> gy;
    array_const_ref<uint32_t> n;
    uint32_t cofactor;
    array_const_ref<uint32_t> oid;
};

constexpr named_curve catalogue_size = 22;

// The entry of a curve 1 to 22.
const catalogue_entry& catalogue(named_curve curve) noexcept;

// Each output gets room for the table's words, then the words.
void make_prime(named_curve curve, math::unbounded_unsigned_integer& out);
void make_a(named_curve curve, math::unbounded_unsigned_integer& out);
void make_b(named_curve curve, math::unbounded_unsigned_integer& out);
void make_group(named_curve curve, auto_ptr<group::implementation>& out);
void make_order_field(named_curve curve, auto_ptr<field::implementation>& out);
// For the curves whose prime another curve shares: a field on that prime when the candidate equals it.
bool make_shared_prime_field(named_curve curve, auto_ptr<field::implementation>& out,
                             const math::unbounded_unsigned_integer& candidate);
} // namespace qor::public_key_cryptography::ecc::hidden

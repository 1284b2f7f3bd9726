/*
 * Selects a digest algorithm at run time by building the matching implementation object inside the
 * computer's own storage, without heap allocation. m_implementation points at that object, and
 * calls reach the algorithm through its virtual functions. Outside the moments of switching,
 * exactly one implementation is alive, so each change destroys the old one before constructing the
 * next in the same bytes.
 */
#include "crypto/qor_hash_computer.h"

namespace qor::hash
{
namespace
{
using md4_implementation = computer::implementation_<1, md4::computer, 16, 64>;
using md5_implementation = computer::implementation_<2, md5::computer_optimized, 16, 64>;
using ripemd160_implementation = computer::implementation_<3, ripemd160::computer, 20, 64>;
using sha1_implementation = computer::implementation_<4, sha1::computer_optimized, 20, 64>;
using sha224_implementation = computer::implementation_<5, sha224::computer_optimized, 28, 64>;
using sha256_implementation = computer::implementation_<6, sha256::computer_optimized, 32, 64>;
using sha384_implementation = computer::implementation_<7, sha384::computer_optimized, 48, 128>;
using sha512_implementation = computer::implementation_<8, sha512::computer_optimized, 64, 128>;
using sha512_256_implementation = computer::implementation_<9, sha512_256::computer_optimized, 32, 128>;

// The alignment limit of 8 matches the alignas on m_storage. A new algorithm must be added to the
// assertion below as well as to the switch.
template <typename... T>
constexpr bool fits_storage = ((sizeof(T) <= sizeof(sha512_implementation) && alignof(T) <= 8) && ...);
static_assert(fits_storage<computer::implementation_unspecified_, md4_implementation, md5_implementation,
                           ripemd160_implementation, sha1_implementation, sha224_implementation, sha256_implementation,
                           sha384_implementation, sha512_implementation, sha512_256_implementation>);
} // namespace

computer::computer(algorithm id) noexcept
{
    std::memset(m_storage, 0, sizeof m_storage);
    // set_algorithm begins by destroying the current implementation, so one has to exist first.
    m_implementation = new (m_storage) implementation_unspecified_;
    set_algorithm(id);
}

// The pointer can't simply be copied, as it would refer to the other object's storage; copy_to
// clones the running state into this one and returns its address.
computer::computer(const computer& other) noexcept : m_implementation(other.m_implementation->copy_to(m_storage)) {}

computer& computer::operator=(const computer& other) noexcept
{
    // Self-assignment would otherwise destroy the source before copying from it. Assigning also
    // ends any digest view taken from this object earlier.
    if (this != &other) {
        m_implementation->~implementation();
        m_implementation = other.m_implementation->copy_to(m_storage);
    }
    return *this;
}

computer::~computer()
{
    // Placement new has no matching delete here, so the destructor is called explicitly; being
    // virtual, it runs the concrete type's cleanup.
    m_implementation->~implementation();
    m_implementation = nullptr;
}

// Choosing the algorithm already in use still builds a fresh object, so it discards pending input
// too.
void computer::set_algorithm(algorithm id) noexcept
{
    m_implementation->~implementation();
    m_implementation = nullptr;
    switch (id) {
    case md4:
        m_implementation = new (m_storage) md4_implementation;
        break;
    case md5:
        m_implementation = new (m_storage) md5_implementation;
        break;
    case ripemd160:
        m_implementation = new (m_storage) ripemd160_implementation;
        break;
    case sha1:
        m_implementation = new (m_storage) sha1_implementation;
        break;
    case sha224:
        m_implementation = new (m_storage) sha224_implementation;
        break;
    case sha256:
        m_implementation = new (m_storage) sha256_implementation;
        break;
    case sha384:
        m_implementation = new (m_storage) sha384_implementation;
        break;
    case sha512:
        m_implementation = new (m_storage) sha512_implementation;
        break;
    case sha512_256:
        m_implementation = new (m_storage) sha512_256_implementation;
        break;
    // An unlisted number such as 42 lands here, after which id() reports 0, the sizes are 0 and
    // finish returns an empty view.
    default:
        m_implementation = new (m_storage) implementation_unspecified_;
        break;
    }
}

computer& computer::update(array_const_ref<array_const_ref<unsigned char>> pieces) noexcept
{
    // Piece boundaries leave no trace in the digest: "ab" then "c" hashes like "abc".
    for (int32_t i = 0; i < pieces.size(); ++i)
        m_implementation->update(pieces.data()[i]);
    return *this;
}
} // namespace qor::hash

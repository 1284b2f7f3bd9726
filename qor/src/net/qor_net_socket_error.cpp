/*
 * Holds the texts of the portable socket errors and the search for them in a list of recorded
 * errors.
 */
#include "net/qor_net_socket_error.h"

#include <algorithm>

namespace qor::hidden
{
namespace
{
// The position is the error number: "Cannot Connect" is the fifth text, index 4, which is
// socket_error::cannot_connect. A text inserted in the middle would shift the later ones.
constexpr const char* socket_error_texts[] = {"General",
                                              "Address In Use",
                                              "Address Not Available",
                                              "Bad Server Certificate",
                                              "Cannot Connect",
                                              "Connection Reset",
                                              "Host Name Not Found",
                                              "Host Unreachable",
                                              "Network Unreachable",
                                              "Unacceptable Security Level",
                                              "Unsatisfiable Interface Constraint"};
} // namespace

// Initialized at compile time, so static initializers elsewhere can use it in any order.
constinit const table_error_domain socket_error_domain("QOR-SOCKET", socket_error_texts);
} // namespace qor::hidden

namespace qor::network
{
bool holds_socket_error(const array<error_stack::entry>& errors, std::initializer_list<int32_t> kinds) noexcept
{
    // One match of any kind is enough; an empty list on either side gives false.
    return std::any_of(kinds.begin(), kinds.end(), [&](int32_t kind) {
        const error_code wanted = socket_error::make(kind);
        return std::any_of(errors.begin(), errors.end(),
                           [&](const error_stack::entry& e) { return e.error == wanted; });
    });
}
} // namespace qor::network

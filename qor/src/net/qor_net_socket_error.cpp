#include "net/qor_net_socket_error.h"

#include <iterator>

namespace qor::network
{
namespace
{
constinit const socket_error::_domain the_domain;

constexpr const char* kind_texts[] = {"General",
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

array_const_ref<char> socket_error::_domain::name() const noexcept
{
    return "QOR-SOCKET";
}

void socket_error::_domain::append_message(string& out, int32_t code) const
{
    if (code >= 0 && code < int32_t(std::size(kind_texts)))
        out.append(kind_texts[code]);
    else
        out.append("!!!");
}

const error_domain& socket_error::domain() noexcept
{
    return the_domain;
}
} // namespace qor::network

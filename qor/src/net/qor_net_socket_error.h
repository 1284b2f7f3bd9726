// The portable socket errors that sockets record beside the system's own error codes.
#pragma once

#include "core/qor_array.h"
#include "core/qor_error.h"

#include <cstdint>
#include <initializer_list>

namespace qor::hidden
{
extern const table_error_domain socket_error_domain;
} // namespace qor::hidden

namespace qor::network
{
// "QOR-SOCKET": "General", "Address In Use" and so on; other codes read "!!!".
class socket_error : public error_codes<qor::hidden::socket_error_domain>
{
public:
    enum kind : int32_t
    {
        general = 0,
        address_in_use = 1,
        address_not_available = 2,
        bad_server_certificate = 3,
        cannot_connect = 4,
        connection_reset = 5,
        host_name_not_found = 6,
        host_unreachable = 7,
        network_unreachable = 8,
        unacceptable_security_level = 9,
        unsatisfiable_interface_constraint = 10,
    };
};

// Whether the errors hold a socket error of one of the kinds.
bool holds_socket_error(const array<error_stack::entry>& errors, std::initializer_list<int32_t> kinds) noexcept;
} // namespace qor::network

// The portable socket errors that sockets record beside the system's own error codes.
#pragma once

#include "core/qor_error.h"

#include <cstdint>

namespace qor::network
{
class socket_error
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

    // "QOR-SOCKET": "General", "Address In Use" and so on; other codes read "!!!".
    class _domain final : public error_domain
    {
    public:
        constexpr _domain() noexcept = default;
        array_const_ref<char> name() const noexcept override;
        void append_message(string& out, int32_t code) const override;
    };

    static const error_domain& domain() noexcept;
    static error_code make(int32_t code) noexcept { return error_code(code, domain()); }
};
} // namespace qor::network

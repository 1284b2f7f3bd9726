// The MSRP layer's own protocol failures as error codes of one domain.
#pragma once

#include "core/qor_error.h"

#include <cstdint>

namespace Msrp::Hidden
{
extern const qor::table_error_domain errorDomain;
} // namespace Msrp::Hidden

namespace Msrp
{
// The "MSRP" error domain: 0 "General", 1 "Protocol Violation"; other codes read "!!!". Process-wide; any thread.
class Error : public qor::error_codes<Hidden::errorDomain>
{
public:
    enum Code : int32_t
    {
        General = 0,
        ProtocolViolation = 1,
    };
};
} // namespace Msrp

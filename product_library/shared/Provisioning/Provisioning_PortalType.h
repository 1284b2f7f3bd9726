// The provider portal a provisioning code belongs to, as a number and as its channel name.
#pragma once

#include "core/qor_array_ref.h"

#include <cstdint>

namespace Softphone::Provisioning
{
// 0 unknown, 1 production, 2 beta, 3 alpha.
using PortalType = int32_t;

namespace Portal
{
inline constexpr PortalType unknown = 0;
inline constexpr PortalType production = 1;
inline constexpr PortalType beta = 2;
inline constexpr PortalType alpha = 3;
} // namespace Portal

// "production" 1, "beta" 2, "alpha" 3, compared exactly; any other text 0.
PortalType parsePortalType(qor::array_const_ref<char> text) noexcept;
// "production", "beta", "alpha"; "unknown" for any other value.
qor::array_const_ref<char> portalTypeName(PortalType type) noexcept;
} // namespace Softphone::Provisioning

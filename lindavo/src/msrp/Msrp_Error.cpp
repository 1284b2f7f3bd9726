#include "msrp/Msrp_Error.h"

namespace Msrp::Hidden
{
namespace
{
constexpr const char* errorTexts[] = {"General", "Protocol Violation"};
} // namespace

constinit const qor::table_error_domain errorDomain("MSRP", errorTexts);
} // namespace Msrp::Hidden

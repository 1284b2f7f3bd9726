#include "Softphone/Softphone_BetamaxHosts.h"

#include "Softphone_WebCallbackHosts.h"

#include <string_view>

namespace Softphone
{
namespace
{
using text = qor::array_const_ref<char>;

text textOf(std::string_view view) noexcept
{
    return text(view.data(), int32_t(view.size()));
}
} // namespace

bool isBetamaxHost(text host) noexcept
{
    // The table is sorted for the reader; a host ends with at most a few of its domains, so one pass serves.
    for (std::string_view domain : WebCallbackHosts::betamaxDomains)
        if (text::ends_with_nocase(host, textOf(domain)))
            return true;
    return false;
}

bool isPennytelHost(text host) noexcept
{
    const text domain(WebCallbackHosts::pennytelDomain);
    return !domain.empty() && text::ends_with_nocase(host, domain);
}

bool isSipmeHost(text host) noexcept
{
    const text domain(WebCallbackHosts::sipmeDomain);
    return !domain.empty() && text::equals_nocase(host, domain);
}

text pennytelServiceHost() noexcept
{
    return text(WebCallbackHosts::pennytelHost);
}

text pennytelNamespace() noexcept
{
    return text(WebCallbackHosts::pennytelNamespace);
}

text pennytelFormHost() noexcept
{
    return text(WebCallbackHosts::pennytelFormHost);
}

text sipmeHost() noexcept
{
    return text(WebCallbackHosts::sipmeHost);
}
} // namespace Softphone

/*
 * Matches account hosts against the providers' domains in WebCallbackHosts and hands out the web
 * hosts and the namespace from the same place. The family checks share isUnder, which also accepts
 * names below a domain, while isSipmeHost takes the exact domain only. An empty domain matches no
 * host.
 */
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

// A bare suffix would take "notexample.com" for "example.com" and hand that account's credentials to the service:
// the domain must be the whole host or follow a dot.
bool isUnder(text host, text domain) noexcept
{
    // The length in front of the domain: "sip.example.com" and "example.com" give 4, and the
    // character at 3 is a dot, so it matches; "notexample.com" gives 3, with a "t" at 2. Testing
    // front > 0 keeps the index from going negative.
    const int32_t front = host.size() - domain.size();
    return !domain.empty() && text::ends_with_nocase(host, domain) &&
           (front == 0 || (front > 0 && host[front - 1] == '.'));
}
} // namespace

bool isBetamaxHost(text host) noexcept
{
    for (std::string_view listed : WebCallbackHosts::betamaxDomains)
        if (isUnder(host, textOf(listed)))
            return true;
    return false;
}

bool isPennytelHost(text host) noexcept
{
    return isUnder(host, text(WebCallbackHosts::pennytelDomain));
}

bool isPlacetelHost(text host) noexcept
{
    for (std::string_view listed : WebCallbackHosts::placetelDomains)
        if (isUnder(host, textOf(listed)))
            return true;
    return false;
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

// The downloader's retry delay: exponential back-off with a random spread, or what the server asks for.
#include "Download/Downloader_Base.h"

#include "core/qor_integer_text.h"
#include "crypto/qor_random_uniform.h"

#include <algorithm>

namespace Softphone::Downloader
{
namespace
{
constexpr int32_t maxDoublings = 16;
}

bool readRetryAfter(const Headers& headers, int32_t& seconds) noexcept
{
    const qor::string* value = findHeader(headers, "Retry-After");
    int32_t read = 0;
    // A negative delay asks for nothing sensible: the back-off applies.
    if (!value || !qor::parse_int32(read, *value) || read < 0)
        return false;
    seconds = read;
    return true;
}

int32_t nextRetryDelay(const Response& response, int32_t& failures, int32_t maxDelay, uint32_t spread) noexcept
{
    if (response.result == Response::Result::Success) {
        failures = 0;
        return 0;
    }
    const int32_t doublings = std::clamp(failures, 0, maxDoublings);
    if (failures < INT32_MAX)
        ++failures;
    const bool serverSide = response.status >= 400 && response.status <= 599;
    const int64_t base = serverSide ? 300 : 15;
    const int64_t limit = std::max(maxDelay, 0);
    const int64_t delay = std::min(base << doublings, limit);
    int32_t out = int32_t(std::min(delay + delay * std::min(spread, 100u) / 1000, limit));
    if (int32_t asked = 0; serverSide && readRetryAfter(response.headers, asked)) {
        out = asked;
        failures = 0;
    }
    return out;
}

void Base::updateRetryDelay(const Response& response)
{
    const qor::random::uniform::generator_ref random;
    mRetryDelay = nextRetryDelay(response, mFailures, mMaxRetryDelay, random.get().uniform(100));
}
} // namespace Softphone::Downloader

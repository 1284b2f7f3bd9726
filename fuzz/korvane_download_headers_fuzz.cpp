// Fuzzes the downloader's readers of answer headers, which come from the server: the cache validators and dates,
// the Cache-Control cut and "Retry-After" with the retry delay. The first bytes pick the status and the failures
// so far; the rest is header lines "name: value". Members whose header is absent or unreadable keep their values;
// a refusal to cache names no-cache or no-store; a delay stays within its cap unless the server asked for it, and
// what the server asks for is never negative.
#include "qor_fuzz_support.h"

#include "Download/Downloader_Base.h"

#include <cstdint>

namespace
{
using view = qor::array_const_ref<char>;
using Softphone::Downloader::CacheEntry;
using Softphone::Downloader::Headers;
using Softphone::Downloader::Response;

bool contains(const qor::string* text, const char* part) noexcept
{
    return text && text->find(view(part)) != qor::npos;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 8192)
        return 0;
    qor_fuzz::input_cursor in(data, size);
    const int32_t status = 100 + in.take_byte() * 2;
    const int32_t failures = in.take_byte() % 40;
    const uint32_t spread = in.take_byte();
    Headers headers;
    while (!in.empty()) {
        const view line = in.take_until('\n', 512);
        int32_t colon = 0;
        while (colon < line.size() && line[colon] != ':')
            ++colon;
        const view value = colon < line.size() ? line.slice(colon + 1).trim() : view();
        headers.push_back({qor::string(line.slice(0, colon)), qor::string(value)});
    }

    CacheEntry entry;
    entry.lm = 11;
    entry.expires = 22;
    entry.etag = "kept";
    Softphone::Downloader::readCacheHeaders(entry, headers);
    const int32_t modified = Softphone::Downloader::readLastModified(headers);
    QOR_FUZZ_CHECK(entry.lm == (modified != 0 ? modified : 11));
    QOR_FUZZ_CHECK(modified >= 0);
    QOR_FUZZ_CHECK(Softphone::Downloader::findHeader(headers, "ETag") || entry.etag == view("kept"));
    QOR_FUZZ_CHECK(Softphone::Downloader::findHeader(headers, "Expires") || entry.expires == 22);

    const int32_t now = 1'800'000'000;
    entry.ia = 33;
    const bool cacheable = Softphone::Downloader::readCacheControl(entry, headers, now);
    const qor::string* control = Softphone::Downloader::findHeader(headers, "Cache-Control");
    QOR_FUZZ_CHECK(cacheable || contains(control, "no-cache") || contains(control, "no-store"));
    QOR_FUZZ_CHECK(entry.ia == 33 || contains(control, "max-age"));

    int32_t asked = -1;
    const bool told = Softphone::Downloader::readRetryAfter(headers, asked);
    QOR_FUZZ_CHECK(!told || asked >= 0);
    const Response response{status < 300 ? Response::Result::Success : Response::Result::HttpError, status, headers};
    int32_t count = failures;
    const int32_t delay = Softphone::Downloader::nextRetryDelay(response, count, 7200, spread);
    QOR_FUZZ_CHECK(delay >= 0);
    if (response.result == Response::Result::Success) {
        QOR_FUZZ_CHECK(delay == 0 && count == 0);
    } else if (told && status >= 400 && status <= 599) {
        QOR_FUZZ_CHECK(delay == asked && count == 0);
    } else {
        QOR_FUZZ_CHECK(delay <= 7200 && count == failures + 1);
    }
    return 0;
}

// The rules that the downloaders of provisioned pictures share: the picture types, the extension of a picture's
// URL, and the waits after failed downloads.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_stable_string.h"
#include "core/qor_string.h"
#include "text/qor_uri.h"

#include <cstdint>

namespace Softphone::Downloader
{
// jpg, jpeg, png, gif, bmp or webp, in any ASCII case.
bool isPictureExtension(qor::array_const_ref<char> extension) noexcept;
// The text after the last dot of the URL's path when it is a picture type; "jpg" otherwise.
qor::string pictureExtension(const qor::uri& url);

// The items whose picture failed to download, each waiting before its next attempt: 600 seconds after the first
// failure, doubling with each further one up to a day; a changed URL starts afresh. Kept in memory only. Runs on the
// engine's loop thread; the downloader that asks it owns it.
class PictureRetries
{
public:
    static constexpr int32_t firstWaitSeconds = 600;
    static constexpr int32_t longestWaitSeconds = 86400;

    // Whether the item's picture at that URL waits at the time (Unix seconds).
    bool isWaiting(qor::array_const_ref<char> id, qor::array_const_ref<char> url, int32_t now) const noexcept;
    // One more failure of the item's picture at that URL.
    void failed(qor::array_const_ref<char> id, const qor::stable_string& url, int32_t now);
    // The item has its picture, or is gone.
    void forget(qor::array_const_ref<char> id) noexcept;

private:
    struct Retry
    {
        qor::stable_string id;
        qor::stable_string url;
        int32_t failures = 0;
        int32_t notBefore = 0;
    };

    qor::array<Retry> mRetries;
};
} // namespace Softphone::Downloader

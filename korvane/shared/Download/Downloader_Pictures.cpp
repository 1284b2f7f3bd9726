#include "Download/Downloader_Pictures.h"

#include <algorithm>

namespace Softphone::Downloader
{
bool isPictureExtension(qor::array_const_ref<char> extension) noexcept
{
    for (const char* fit : {"jpg", "jpeg", "png", "gif", "bmp", "webp"})
        if (qor::array_const_ref<char>::equals_nocase(extension, fit))
            return true;
    return false;
}

qor::string pictureExtension(const qor::uri& url)
{
    const qor::array_const_ref<char> path = url.path;
    int32_t dot = path.size() - 1;
    while (dot >= 0 && path[dot] != '.')
        --dot;
    const qor::array_const_ref<char> extension =
        dot < 0 ? qor::array_const_ref<char>()
                : qor::array_const_ref<char>(path.data() + dot + 1, path.size() - dot - 1);
    return qor::string(isPictureExtension(extension) ? extension : qor::array_const_ref<char>("jpg"));
}

bool PictureRetries::isWaiting(qor::array_const_ref<char> id, qor::array_const_ref<char> url,
                               int32_t now) const noexcept
{
    for (const Retry& retry : mRetries)
        if (retry.id.view() == id)
            return retry.url.view() == url && now < retry.notBefore;
    return false;
}

void PictureRetries::failed(qor::array_const_ref<char> id, const qor::stable_string& url, int32_t now)
{
    int32_t index = 0;
    while (index < mRetries.size() && mRetries[index].id.view() != id)
        ++index;
    if (index == mRetries.size())
        mRetries.push_back({qor::stable_string::intern(id), {}, 0, 0});
    Retry& retry = mRetries[index];
    retry.failures = retry.url == url ? retry.failures + 1 : 1;
    retry.url = url;
    const int32_t wait =
        int32_t(std::min<int64_t>(int64_t(firstWaitSeconds) << std::min(retry.failures - 1, 16), longestWaitSeconds));
    retry.notBefore = int32_t(std::min<int64_t>(int64_t(now) + wait, INT32_MAX));
}

void PictureRetries::forget(qor::array_const_ref<char> id) noexcept
{
    for (int32_t i = 0; i < mRetries.size(); ++i)
        if (mRetries[i].id.view() == id) {
            mRetries.erase(i);
            return;
        }
}
} // namespace Softphone::Downloader

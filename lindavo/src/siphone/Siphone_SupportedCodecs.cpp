#include "siphone/Siphone_SupportedCodecs.h"

#include <algorithm>
#include <mutex>

namespace Siphone
{
namespace
{
struct Lists
{
    std::mutex mutex;
    Rtp::Codec::List audio;
    Rtp::Codec::List video;
};

Lists& lists()
{
    static Lists instance;
    return instance;
}

void sortByIdentifier(Rtp::Codec::List& list)
{
    std::stable_sort(list.begin(), list.end(), [](const Rtp::Codec::Description& a, const Rtp::Codec::Description& b) {
        return qor::array_const_ref<char>::compare(a.identifier, b.identifier) < 0;
    });
}
} // namespace

void SupportedCodecs::set(Rtp::Codec::List audio, Rtp::Codec::List video)
{
    sortByIdentifier(audio);
    sortByIdentifier(video);
    Lists& all = lists();
    const std::lock_guard<std::mutex> lock(all.mutex);
    all.audio = std::move(audio);
    all.video = std::move(video);
}

Rtp::Codec::List SupportedCodecs::audio()
{
    Lists& all = lists();
    const std::lock_guard<std::mutex> lock(all.mutex);
    return all.audio;
}

Rtp::Codec::List SupportedCodecs::video()
{
    Lists& all = lists();
    const std::lock_guard<std::mutex> lock(all.mutex);
    return all.video;
}
} // namespace Siphone

// A codec of the codec lists that the media I/O publishes and the settings order.
#pragma once

#include "core/qor_array.h"
#include "core/qor_string.h"

#include <cstdint>

namespace qor::xml
{
class tree;
} // namespace qor::xml

namespace Rtp::Codec
{
enum class Media : int32_t
{
    Unspecified = 0,
    Audio = 1,
    Video = 2,
};

// A codec of the lists that the media I/O publishes and the settings order: its identifier, media and descriptor. A
// value, copied into the settings; the descriptor it names is constant.
struct Description
{
    Media media = Media::Unspecified;
    qor::wstring displayName;
    qor::wstring displayNameShort;
    int32_t bitsPerSecond = 0;
    // The codec's key in the configured lists: its default payload number as decimal text.
    qor::string identifier;
    int32_t payloadNumber = 0;
    // Audio only; 0 for video.
    int32_t sampleRateInHertz = 0;

    friend bool operator==(const Description&, const Description&) = default;
    // "Media", "DisplayName", "DisplayNameShort", "BitsPerSecond", "PayloadNumber", then "AudioInfo" with
    // "SampleRateInHertz" for audio or an empty "VideoInfo" for video.
    qor::xml::tree& toLoggingXml(qor::xml::tree& element) const;
};

using List = qor::array<Description>;
} // namespace Rtp::Codec

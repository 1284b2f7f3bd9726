#include "rtp/Rtp_Codec.h"

#include "core/qor_format.h"
#include "rtp/Rtp_LoggingXml.h"
#include "rtp/Rtp_Types.h"

namespace Rtp::Codec
{
qor::xml::tree& Description::toLoggingXml(qor::xml::tree& element) const
{
    using namespace LoggingXml;
    static const char* const names[] = {"Unspecified", "Audio", "Video"};
    setText(element, "Media", nameFromTable(names, int32_t(media), "!!!"));
    setText(element, "DisplayName", qor::formatted("%{}", displayName));
    setText(element, "DisplayNameShort", qor::formatted("%{}", displayNameShort));
    setNumber(element, "BitsPerSecond", bitsPerSecond);
    setNumber(element, "PayloadNumber", payloadNumber);
    if (media == Media::Audio)
        setNumber(element["AudioInfo"], "SampleRateInHertz", sampleRateInHertz);
    else if (media == Media::Video)
        element["VideoInfo"];
    return element;
}
} // namespace Rtp::Codec

// The codec descriptions that the media I/O publishes for the SDP negotiation, and the telephone-event rows.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_string.h"
#include "protocols/qor_sdp.h"
#include "rtp/Rtp_Types.h"

#include <cstdint>

namespace Rtp::Bridge
{
class ICommonCodecInfo
{
public:
    virtual ~ICommonCodecInfo() = default;
    // Our fmtp for the payload from the options; nothing by default.
    virtual void writeOurFormat(qor::sdp::media_description&, qor::array_const_ref<char> /*payload*/,
                                const CodecOptions&) const
    {
    }
    // Their fmtp of the selected payload into the options; nothing by default.
    virtual void readTheirFormat(const qor::sdp::media_description&, qor::array_const_ref<char> /*payload*/,
                                 CodecOptions&) const
    {
    }
    // May rewrite the encoding name read from their line, appending "/Unsupported" when their fmtp asks for what
    // the codec cannot do; nothing by default.
    virtual void checkTheirFormat(const qor::sdp::media_description&, qor::array_const_ref<char> /*payload*/,
                                  qor::string& /*encoding*/) const
    {
    }
    // The packet time the codec uses for a requested one, in milliseconds.
    virtual int32_t adjustPacketTime(int32_t milliseconds) const { return milliseconds; }

    // "PCMU/8000", "opus/48000" and the like.
    virtual qor::array_const_ref<char> encodingName() const noexcept = 0;
    // The default payload number as decimal text, also the codec's key in the configured lists.
    virtual qor::array_const_ref<char> payloadText() const noexcept = 0;
    virtual int32_t clockRate() const noexcept = 0;
};

class IAudioCodecInfo : public ICommonCodecInfo
{};

// The descriptions of one media kind, borrowed from the media I/O.
using CodecCatalogue = qor::array_const_ref<const ICommonCodecInfo*>;

struct TelephoneEvent
{
    int32_t clockRate;
    const char* payloadText;
    const char* encodingName;
};

inline constexpr TelephoneEvent telephoneEventTable[3] = {
    {8000, "101", "telephone-event/8000"},
    {16000, "120", "telephone-event/16000"},
    {48000, "121", "telephone-event/48000"},
};
} // namespace Rtp::Bridge

// Small readers and writers of SDP field texts that the negotiation and our descriptions share.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_number_text.h"
#include "core/qor_string.h"
#include "rtp/Rtp_CodecInfo.h"
#include "rtp/Rtp_Settings.h"

#include <cstdint>

namespace Rtp::Private
{
// Digits only, whole, at most `max`.
inline bool wholeDecimal(qor::array_const_ref<char> text, uint64_t max, uint64_t& out) noexcept
{
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return qor::parse_unsigned(out, 0, max, 10, text);
}

inline qor::string decimalText(int64_t value)
{
    qor::string out;
    qor::append_decimal(out, value);
    return out;
}

// The description whose payload text is the key, or null.
const Bridge::ICommonCodecInfo* codecByPayloadText(Bridge::CodecCatalogue catalogue,
                                                   qor::array_const_ref<char> key) noexcept;
// The first description of that encoding name, ignoring ASCII case, or null.
const Bridge::ICommonCodecInfo* codecByEncoding(Bridge::CodecCatalogue catalogue,
                                                qor::array_const_ref<char> name) noexcept;
// The rtpmap value of an encoding: cut before its second "/", with "/2" after an Opus name.
qor::string rtpmapValue(qor::array_const_ref<char> encoding);
// One a=accept-types entry per configured content type of text messages.
void writeAcceptTypes(qor::sdp::media_description& line, const Settings::Msrp& settings);
} // namespace Rtp::Private

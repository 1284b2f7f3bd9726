// The content types of all the formats of one media section, its own checks made once for all of them.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_stable_string.h"
#include "protocols/qor_sdp.h"
#include "text/qor_mime_content_type.h"

#include <cstdint>

namespace qor::sdp
{
// Each format's value as payload_content_type(out, payload_type, media) gives it. The section must outlive this
// and stay unchanged while it is in use; formats asked for in the section's order find their rtpmap lines
// quickest.
class section_payload_types
{
public:
    explicit section_payload_types(const media_description& media);

    // False, with `out` unchanged, when the format's text does not read.
    bool content_type(mime::content_type& out, array_const_ref<char> payload_type);

private:
    bool through_text(mime::content_type& out, array_const_ref<char> payload_type) const;

    const media_description& m_media;
    // Every format of the section is read from its text.
    bool m_through_text = false;
    // Audio keeps a channel count.
    bool m_channels = false;
    // The packet times' values, made once and shared by every format's value.
    stable_string m_ptime;
    stable_string m_maxptime;
    // The rtpmap entry found last, where the next format's search starts.
    int32_t m_last = -1;
};
} // namespace qor::sdp

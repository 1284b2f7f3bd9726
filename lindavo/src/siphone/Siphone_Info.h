// The bodies of the in-call INFO requests: the video fast-update request and DTMF relay.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_string.h"
#include "text/qor_xml_tree.h"

#include <cstdint>

namespace Siphone::Info
{
inline constexpr const char mediaControlContentType[] = "application/media_control+xml";
inline constexpr const char mediaControlBody[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\" ?><media_control><vc_primitive><to_encoder><picture_fast_update/>"
    "</to_encoder></vc_primitive></media_control>";
inline constexpr const char dtmfRelayContentType[] = "application/dtmf-relay";

// "Signal=" and the key's byte, "\r\nDuration=", the decimal duration, "\r\n".
qor::string dtmfRelayBody(int32_t key, int32_t duration);
// Whether a received INFO asks our video encoder for a full picture: the exact content type, then the element
// path in its body, compared by names only.
bool isPictureFastUpdateRequest(const qor::xml::tree& request);
} // namespace Siphone::Info

// One file offered over MSRP as the file-transfer attributes of an SDP media section describe it.
#pragma once

#include "core/qor_string.h"
#include "protocols/qor_sdp.h"
#include "text/qor_mime_content_type.h"

#include <cstdint>

namespace Msrp::BinaryMessage
{
// One file offered over MSRP as the file-transfer attributes of an SDP media section describe it. A value.
struct FileDescription
{
    static constexpr int32_t receiving = 0;
    static constexpr int32_t sending = 1;

    // From the peer's SDP; on failure the description is left as it was.
    bool read(const qor::sdp::session_description& sdp, int32_t mediaIndex);
    // Into a local media section: the file attributes and the direction; dates are not written.
    void write(qor::sdp::media_description& media) const;
    void swap(FileDescription& other) noexcept;

    qor::string transferId;
    // This side's role.
    int32_t direction = receiving;
    qor::string name;
    // -1 when not given.
    int64_t size = -1;
    // The SHA-1 digest as 40 hexadecimal digits.
    qor::string hash;
    qor::mime::content_type contentType;
    qor::mime::content_disposition contentDisposition;
    // Zero-based first byte of the part transferred.
    int64_t rangeStart = 0;
    int64_t rangeStop = INT64_MAX;
};
} // namespace Msrp::BinaryMessage

// The SDP texts the tests share: the RFC examples and our offers, read from qor/tests/data/sdp.
#pragma once

#include "qor_test_folder.h"
#include "qor_test_repository.h"

#include <string>
#include <vector>

namespace qor::test::sdp_samples
{
inline std::string read_data(const std::string& name)
{
    return read_file(std::string(qor::test::repository_root()) + "/qor/tests/data/sdp/" + name);
}

// Audio and video with ICE, SDES crypto, a DTLS fingerprint, RTCP, bundling and SSRCs.
inline std::string audio_video_offer()
{
    return read_data("audio_video_offer.sdp");
}

// An MSRP file transfer with every file attribute.
inline std::string file_transfer_offer()
{
    return read_data("file_transfer_offer.sdp");
}

// Descriptions that are valid SDP as written by us.
inline std::vector<std::string> well_formed()
{
    return {read_data("rfc4566_section5.sdp"), read_data("rfc8866_section5.sdp"), audio_video_offer(),
            file_transfer_offer()};
}
} // namespace qor::test::sdp_samples

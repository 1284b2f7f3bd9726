// The recorded baresip offer the RTP benchmarks answer, and the anchor beside them: libre decoding that offer into
// an audio session of PCMU, G722 and telephone-event and encoding its answer.
#pragma once

#include "qor_test_libre.h"
#include "qor_test_repository.h"

#include <cstddef>
#include <fstream>
#include <sstream>
#include <string>

#define HAVE_INTTYPES_H 1
#define HAVE_STDBOOL_H 1
extern "C"
{
#include <re/re_sdp.h>
}
#undef HAVE_INTTYPES_H
#undef HAVE_STDBOOL_H

namespace rtp_bench
{
inline std::string recordedOffer()
{
    std::ifstream in(std::string(qor::test::repository_root()) + "/lindavo/tests/data/sdp/baresip-offer.sdp",
                     std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class LibreAnswerer
{
public:
    explicit LibreAnswerer(const std::string& offer) : mOffer(offer), mInput(mbuf_alloc(offer.size()))
    {
        sa local;
        sa_set_str(&local, "192.0.2.10", 0);
        sdp_session_alloc(&mSession, &local);
        sdp_media* media = nullptr;
        sdp_media_add(&media, mSession, "audio", 4000, "RTP/AVP");
        sdp_format_add(nullptr, media, false, "0", "PCMU", 8000, 1, nullptr, nullptr, nullptr, false, nullptr);
        sdp_format_add(nullptr, media, false, "9", "G722", 8000, 1, nullptr, nullptr, nullptr, false, nullptr);
        sdp_format_add(nullptr, media, false, "101", "telephone-event", 8000, 1, nullptr, nullptr, nullptr, false,
                       "0-15");
    }
    ~LibreAnswerer() { mem_deref(mSession); }
    LibreAnswerer(const LibreAnswerer&) = delete;
    LibreAnswerer& operator=(const LibreAnswerer&) = delete;

    // One offer decoded and its answer encoded; false when either fails. Counts the answer's bytes.
    bool answer()
    {
        mbuf_rewind(mInput.get());
        mbuf_write_str(mInput.get(), mOffer.c_str());
        mbuf_set_pos(mInput.get(), 0);
        bool ok = sdp_decode(mSession, mInput.get(), true) == 0;
        mbuf* out = nullptr;
        ok &= sdp_encode(&out, mSession, false) == 0;
        bytes += out ? out->end : 0;
        mem_deref(out);
        return ok;
    }

    size_t bytes = 0;

private:
    const std::string& mOffer;
    qor_test::libre::buffer mInput;
    sdp_session* mSession = nullptr;
};
} // namespace rtp_bench

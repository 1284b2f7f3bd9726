// The audio and video codecs that the phone user agent can run, each list sorted by identifier text.
#pragma once

#include "rtp/Rtp_Codec.h"

namespace Siphone
{
// The codecs that the phone user agent can run, set once at start. Process-wide; set before the phones are made and
// read on the engine's loop thread.
class SupportedCodecs
{
public:
    // Replaces both lists; they are sorted here, so callers may search them by identifier.
    static void set(Rtp::Codec::List audio, Rtp::Codec::List video);
    // Copies, safe to read while another thread sets new lists.
    static Rtp::Codec::List audio();
    static Rtp::Codec::List video();
};
} // namespace Siphone

// The phones' platform of the engine: the stack's audio mixer over a device opened by a media bridge controller.
#pragma once

#include "core/qor_array.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "rtp/Rtp_AudioCodecs.h"
#include "siphone/Siphone_Shared.h"

namespace Rtp::Bridge
{
class ControllerBase;
}

namespace Softphone
{
class Context;

// The source of the controller the phones' audio opens through; null while none is there, and nothing opens then.
using PhoneAudioController = qor::callback<Rtp::Bridge::ControllerBase*()>;

// The mixer with the codecs over a device that hands each opening to the controller the source gives at that moment.
// The controller is made after the phones: the phones need none until their first call. The mixer owns its device.
Siphone::Platform makePhonePlatform(qor::array<qor::auto_ptr<Rtp::Codec::AudioInfo>> codecs,
                                    PhoneAudioController controller);
// The engine's phones: every audio codec of the platform, opened through the context's media bridge controller, which
// its `init` makes. The context outlives the phones' calls.
Siphone::Platform makePhonePlatform(Context& context);
} // namespace Softphone

// The media bridge between the calls' media and the audio devices: recording, playback and ringing.
#pragma once

#include "core/qor_auto_ptr.h"

namespace Rtp::Bridge
{
// The parts a controller is made with; the voice unit fills them in.
struct ControllerComponents
{};

// Set by the platform context's initialisation and owned by the engine context; used on the main thread.
class Controller
{
public:
    virtual ~Controller() = default;
};
} // namespace Rtp::Bridge

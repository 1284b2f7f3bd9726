// The root's video sub-interface: the capture devices of the media bridge's video controller and its state changes.
#include "Interface/Softphone_Implementation.h"

#include "Bridge/Rtp_Bridge_ControllerBase.h"

namespace Softphone
{
namespace
{
// Passes the application's capture-device requests to the bridge's video controller, and that
// controller's state changes to the observer. The controller is looked up afresh for each
// operation through one helper, which gives null when either the bridge controller or its video
// part is missing. The constructor registers a state handler under this object, and the destructor
// replaces it with an empty one.
Rtp::Bridge::VideoControl* videoController(Context& context)
{
    Rtp::Bridge::ControllerBase* controller = context.getBridgeController();
    return controller ? controller->videoController() : nullptr;
}
} // namespace

Implementation::Video::Video(Implementation& root) : SubInterface(root, "video")
{
    if (Rtp::Bridge::VideoControl* video = videoController(context()))
        video->setStateChanged(this, Rtp::Bridge::VideoControl::StateChanged(this, &Video::onStateChanged));
}

Implementation::Video::~Video()
{
    // Uses the same owner pointer as the registration; a handler left behind would call into a
    // destroyed object.
    if (Rtp::Bridge::VideoControl* video = videoController(context()))
        video->setStateChanged(this, {});
}

qor::array<Instance::Video::CaptureDevice> Implementation::Video::captureDevices()
{
    Rtp::Bridge::VideoControl* video = videoController(context());
    return video ? video->capture().devices() : qor::array<CaptureDevice>();
}

Instance::Video::CaptureDevice Implementation::Video::currentCaptureDevice()
{
    Rtp::Bridge::VideoControl* video = videoController(context());
    return video ? video->capture().currentDevice() : CaptureDevice();
}

bool Implementation::Video::selectCaptureDevice(qor::array_const_ref<char> id)
{
    Rtp::Bridge::VideoControl* video = videoController(context());
    if (!video)
        return false;
    video->setWantedDevice(id);
    // A capture that is not running takes the wanted device when it starts.
    Rtp::Bridge::VideoCapture& capture = video->capture();
    // An idle capture answers true without calling switchTo, so with a controller present only a
    // refused live switch gives false.
    return !capture.isRunning() || capture.switchTo(id);
}

void Implementation::Video::onStateChanged(bool first, bool second)
{
    if (Observer* observer = root().observer())
        observer->onVideoStateChanged(first, second);
}
} // namespace Softphone

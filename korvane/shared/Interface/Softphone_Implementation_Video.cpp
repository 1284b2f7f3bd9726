// The root's video sub-interface, on a platform whose media bridge has no video controller.
#include "Interface/Softphone_Implementation.h"

namespace Softphone
{
Implementation::Video::Video(Implementation& root) : SubInterface(root, "video") {}

qor::array<Instance::Video::CaptureDevice> Implementation::Video::captureDevices()
{
    return {};
}

Instance::Video::CaptureDevice Implementation::Video::currentCaptureDevice()
{
    return {};
}

bool Implementation::Video::selectCaptureDevice(qor::array_const_ref<char>)
{
    return false;
}
} // namespace Softphone

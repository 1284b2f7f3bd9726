// The root's recording sub-interface: the media bridge's recorder of the microphone.
#include "Interface/Softphone_Implementation.h"

#include "Bridge/Rtp_Bridge_ControllerBase.h"
#include "Bridge/Rtp_Bridge_ControllerWithRecording.h"

#include <algorithm>
#include <cstdint>

namespace Softphone
{
namespace
{
// Null without a bridge controller or when its recording part is missing or of another class. Each
// method asks again and treats null as nothing to record with.
Rtp::Bridge::ControllerWithRecording* recorder(Context& context)
{
    Rtp::Bridge::ControllerBase* controller = context.getBridgeController();
    return controller ? dynamic_cast<Rtp::Bridge::ControllerWithRecording*>(controller->recording()) : nullptr;
}
} // namespace

Implementation::Recording::Recording(Implementation& root) : SubInterface(root, "recording") {}

bool Implementation::Recording::start(const qor::filesystem2::path& file, const qor::optional<qor::string>& format)
{
    Rtp::Bridge::ControllerWithRecording* made = recorder(context());
    // No format is passed on as an empty range. A given one is only viewed, not copied, at this
    // point; the caller's string outlives the call.
    return made && made->startRecording(file.to_native(),
                                        format ? qor::array_const_ref<char>(*format) : qor::array_const_ref<char>(), 0);
}

void Implementation::Recording::stop()
{
    if (Rtp::Bridge::ControllerWithRecording* made = recorder(context()))
        made->stopRecording();
}

int32_t Implementation::Recording::recordedDuration()
{
    const Rtp::Bridge::ControllerWithRecording* made = recorder(context());
    // The count is 64 bits wide and is capped before narrowing: past 2147483647 ms, nearly 25
    // days, the result stays at that value instead of turning negative.
    return made ? int32_t(std::min<int64_t>(made->recordedMilliseconds(), INT32_MAX)) : 0;
}

bool Implementation::Recording::isRecording()
{
    const Rtp::Bridge::ControllerWithRecording* made = recorder(context());
    return made && made->isRecording();
}
} // namespace Softphone

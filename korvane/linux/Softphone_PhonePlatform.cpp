// The desktop's phones: one mixer over the sound device the media bridge controller opens.
#include "Context/Softphone_PhonePlatform.h"

#include "Bridge/Rtp_Bridge_ControllerBase.h"
#include "Context/Softphone_Context.h"

#include <utility>

namespace Softphone
{
namespace
{
// Every audio codec the stack runs on this platform; the accounts' orders and "allCodecs" choose among them.
constexpr const char* platformAudioCodecs = "0,8,9,3,102,18,103,107";

// The mixer's device: each opening goes to the controller of that moment. Engine loop thread; owned by the mixer.
class LateControllerDevice final : public Siphone::Platform::AudioDevice
{
public:
    explicit LateControllerDevice(PhoneAudioController controller) : mController(std::move(controller)) {}

    qor::auto_ptr<Rtp::Bridge::AudioIo::Handle> create(int32_t rate, Rtp::Bridge::IAudioDataSink& sink,
                                                       Rtp::Bridge::IAudioDataSource& source) override
    {
        Rtp::Bridge::ControllerBase* controller = mController ? mController() : nullptr;
        return controller ? controller->create(rate, sink, source) : qor::auto_ptr<Rtp::Bridge::AudioIo::Handle>();
    }

private:
    PhoneAudioController mController;
};
} // namespace

Siphone::Platform makePhonePlatform(qor::array<qor::auto_ptr<Rtp::Codec::AudioInfo>> codecs,
                                    PhoneAudioController controller)
{
    Siphone::Platform made;
    made.audio = qor::auto_ptr<Siphone::Platform::AudioIo>(new Siphone::Platform::AudioMixer(
        std::move(codecs),
        qor::auto_ptr<Siphone::Platform::AudioDevice>(new LateControllerDevice(std::move(controller)))));
    return made;
}

Siphone::Platform makePhonePlatform(Context& context)
{
    return makePhonePlatform(context.createAudioCodecs(platformAudioCodecs),
                             PhoneAudioController([&context] { return context.getBridgeController(); }));
}
} // namespace Softphone

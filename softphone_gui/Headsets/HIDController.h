// Follows the selected sound devices and hands a handler to the headset manager for each supported HID headset.
#pragma once

#include "EngineBridge/Delegates.h"

#ifndef Q_MOC_RUN
#include "core/qor_array_map.h"
#include "core/qor_string.h"
#endif

namespace Softphone::Headset
{
// Initialises hidapi for its lifetime and keeps which handler keys it handed to the manager and in which directions
// their devices are selected: a Snom headset selected as input or output gets a handler, which goes once it is
// selected for neither. It does not consult "headsetIntegrationEnabled". Main thread; the manager owns it.
class HIDController final : public AudioRouteDelegate
{
public:
    struct DeviceUse
    {
        bool usedAsInput = false;
        bool usedAsOutput = false;
    };

    HIDController();
    ~HIDController() override;

    void onCurrentAudioDeviceChanged(const Softphone::AudioDevice& device, Softphone::AudioDeviceType type) override;
    // Forgets the direction (0 input, 1 output) for every device; those selected for neither are removed from the
    // manager, in key order.
    void releaseDeviceType(int32_t deviceType);

    const qor::array_map<qor::string, DeviceUse>& deviceUses() const noexcept { return mDeviceUses; }

private:
    qor::array_map<qor::string, DeviceUse> mDeviceUses;
};

// The leading unsigned hexadecimal number of the text: white space skipped, "0x" accepted, stopping at the first
// other character; false when there is no digit or the value does not fit 64 bits.
bool parseHexadecimal(qor::array_const_ref<char> text, uint64_t& value) noexcept;
} // namespace Softphone::Headset

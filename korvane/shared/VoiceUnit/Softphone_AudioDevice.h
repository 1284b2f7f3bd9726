// One sound device and one enumeration of them, with their XML and log-text forms.
#pragma once

#include "core/qor_array.h"
#include "core/qor_string.h"
#include "text/qor_xml_tree.h"

#include <cstdint>

namespace Softphone
{
// The direction that comes with a single device in the current-device notification.
enum class AudioDeviceType : int32_t
{
    Input = 0,
    Output = 1,
};

// One sound device as the platform's enumeration describes it. A value.
struct AudioDevice
{
    // Bits of `capability`.
    static constexpr int32_t CanPlay = 1;
    static constexpr int32_t CanRecord = 2;

    int32_t capability = 0;
    // The platform's identifier: the key by which a device is chosen.
    qor::string uid;
    // USB identifiers as hexadecimal text; empty for a device without them.
    qor::string vendorId;
    qor::string productId;
    qor::string displayName;
    // The headset maker: 1 "Yealink", 2 "Jabra", 3 "Plantronics", 4 "Epos", else unknown.
    int32_t manufacturer = 0;
    // 0 to 5, as the platform reports it; written by neither text form.
    int32_t formFactor = 0;
    // 1 built-in, 2 virtual, 3 usb, 4 air-play, 5 bluetooth, 6 hdmi, 7 aggregate, else unknown.
    int32_t transport = 0;
    int32_t nominalSampleRate = 0;
    bool isHandsFree = false;
    // The position in the platform's enumeration; -1 for none.
    int32_t listIndex = -1;

    static const char* manufacturerName(int32_t manufacturer) noexcept;
    static const char* transportName(int32_t transport) noexcept;

    // Sets the device's attributes on the element, in their fixed order.
    void toXml(qor::xml::tree& element) const;
};

// The result of one enumeration: the devices and the indices of the two defaults (-1 for none). A value.
struct AudioDeviceSnapshot
{
    int32_t defaultInput = -1;
    int32_t defaultOutput = -1;
    qor::array<AudioDevice> devices;

    // Appends the table of the devices that the device-change log shows.
    void dump(qor::string& out) const;
};
} // namespace Softphone

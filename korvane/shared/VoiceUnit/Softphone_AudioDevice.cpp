/*
 * Renders audio devices as XML attributes and as a log table. Both forms take the maker and
 * transport names from the same two lookups, whereas capability has a separate text for each form.
 * The lookups answer string literals and map unknown codes to a fallback name, so neither form has
 * to check the codes first.
 */
#include "VoiceUnit/Softphone_AudioDevice.h"

#include "core/qor_format.h"

#include <charconv>

namespace Softphone
{
namespace
{
const char* capabilityXmlText(int32_t capability) noexcept
{
    if (capability == AudioDevice::CanPlay)
        return "Playback";
    if (capability == AudioDevice::CanRecord)
        return "Record";
    return "Playback & Record";
}

// Masks the value to the two known bits, which keeps the index within 0 to 3: capability 5 is read
// as 1 and gives "play". capabilityXmlText compares the whole value instead.
const char* capabilityDumpText(int32_t capability) noexcept
{
    static const char* const names[] = {"none", "play", "record", "play&record"};
    return names[capability & (AudioDevice::CanPlay | AudioDevice::CanRecord)];
}

void appendDecimal(qor::string& out, int32_t value)
{
    // The longest value, -2147483648, takes 11 characters, so the conversion cannot run out of
    // room. No terminating zero is written, hence the explicit length.
    char digits[12];
    const char* const end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(qor::array_const_ref<char>(digits, int32_t(end - digits)));
}
} // namespace

const char* AudioDevice::manufacturerName(int32_t manufacturer) noexcept
{
    switch (manufacturer) {
    case 1:
        return "Yealink";
    case 2:
        return "Jabra";
    case 3:
        return "Plantronics";
    case 4:
        return "Epos";
    default:
        return "Unknown";
    }
}

const char* AudioDevice::transportName(int32_t transport) noexcept
{
    static const char* const names[] = {"unknown",  "built-in",  "virtual", "usb",
                                        "air-play", "bluetooth", "hdmi",    "aggregate"};
    // Codes 1 to 7 index the table directly, so its order carries the meaning: 3 is "usb". 0,
    // negative values and 8 upwards give "unknown".
    return transport >= 1 && transport <= 7 ? names[transport] : names[0];
}

void AudioDevice::toXml(qor::xml::tree& element) const
{
    element.attributes["Uid"] = uid;
    element.attributes["ProductId"] = productId;
    element.attributes["VendorId"] = vendorId;
    element.attributes["DisplayName"] = displayName;
    element.attributes["Capability"] = qor::array_const_ref<char>(capabilityXmlText(capability));
    element.attributes["Manufacturer"] = qor::array_const_ref<char>(manufacturerName(manufacturer));
    element.attributes["Transport"] = qor::array_const_ref<char>(transportName(transport));
    element.attributes["NominalSampleRate"].assign(nominalSampleRate);
    element.attributes["IsHandsFree"] = qor::array_const_ref<char>(isHandsFree ? "Yes" : "No");
    element.attributes["ListIndex"].assign(listIndex);
}

void AudioDeviceSnapshot::dump(qor::string& out) const
{
    out.append("-------- audio devices --------\n");
    // One line a device: "[index] uid : name (maker, vendor, product), capability, transport, sr rate", written
    // piece by piece, as a listing logs two of these each time.
    for (int32_t i = 0; i < devices.size(); ++i) {
        const AudioDevice& device = devices[i];
        out.push_back('[');
        // The number is the position in this array, not the device's listIndex; the default
        // indices printed after the table refer to it.
        appendDecimal(out, i);
        out.append("] ").append(device.uid).append(" : ").append(device.displayName).append(" (");
        out.append(AudioDevice::manufacturerName(device.manufacturer)).append(", ").append(device.vendorId);
        out.append(", ").append(device.productId).append("), ").append(capabilityDumpText(device.capability));
        out.append(", ").append(AudioDevice::transportName(device.transport)).append(", sr ");
        appendDecimal(out, device.nominalSampleRate);
        out.push_back('\n');
    }
    qor::format_append(out, "\n default input: %{d}\ndefault output: %{d}\n", defaultInput, defaultOutput);
    out.append("-------------------------------\n");
}
} // namespace Softphone

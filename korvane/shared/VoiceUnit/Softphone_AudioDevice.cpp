#include "VoiceUnit/Softphone_AudioDevice.h"

#include "core/qor_format.h"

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

const char* capabilityDumpText(int32_t capability) noexcept
{
    static const char* const names[] = {"none", "play", "record", "play&record"};
    return names[capability & (AudioDevice::CanPlay | AudioDevice::CanRecord)];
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
    for (int32_t i = 0; i < devices.size(); ++i) {
        const AudioDevice& device = devices[i];
        qor::format_append(out, "[%{d}] %{} : %{} (%{}, %{}, %{}), %{}, %{}, sr %{d}\n", i, device.uid,
                           device.displayName, AudioDevice::manufacturerName(device.manufacturer), device.vendorId,
                           device.productId, capabilityDumpText(device.capability),
                           AudioDevice::transportName(device.transport), device.nominalSampleRate);
    }
    qor::format_append(out, "\n default input: %{d}\ndefault output: %{d}\n", defaultInput, defaultOutput);
    out.append("-------------------------------\n");
}
} // namespace Softphone

// The engine's headers come before Qt's, whose keyword macros ("slots", "emit") would rewrite them.
#include "core/qor_incident.h"

#include "Headsets/HIDController.h"

#include "Headsets/HIDDevice.h"
#include "Headsets/HIDSnom.h"
#include "Headsets/HeadsetManager.h"

#include <hidapi.h>

#include <limits>

namespace Softphone::Headset
{
// Follows the engine's choice of sound devices and gives the headset manager a handler for each
// selected Snom headset. A device change is parsed from hexadecimal ids into a handler key, and
// the map keeps for that key the directions in which the device is in use. Each change first
// releases the direction from its former device, then records the new one. A handler is removed
// from the manager, under the key it was added with, when its device has no direction left.
bool parseHexadecimal(qor::array_const_ref<char> text, uint64_t& value) noexcept
{
    int32_t at = 0;
    while (at < text.size() && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r')))
        ++at;
    if (at + 1 < text.size() && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X'))
        at += 2;
    uint64_t result = 0;
    int32_t digits = 0;
    for (; at < text.size(); ++at, ++digits) {
        const char c = text[at];
        uint64_t digit = 0;
        if (c >= '0' && c <= '9')
            digit = uint64_t(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = uint64_t(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = uint64_t(c - 'A' + 10);
        else
            break;
        // Tested before the shift, which would push the top four bits out. Sixteen "F" digits
        // pass, a further digit fails, and leading zeros cost nothing.
        if (result > (std::numeric_limits<uint64_t>::max() >> 4))
            return false;
        result = (result << 4) | digit;
    }
    // Catches empty text and a bare "0x"; `value` is left untouched on every failure.
    if (digits == 0)
        return false;
    value = result;
    return true;
}

HIDController::HIDController()
{
    if (hid_init() != 0) {
        if (qor::incident::hidden::log log = qor::incident::log_warning(QOR_LOCATION); log.entry)
            log.message("HIDController unable to initialize").attribute("Error message:", hidLastError());
    } else if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry) {
        log.message("HIDController initialized");
    }
}

HIDController::~HIDController()
{
    hid_exit();
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry)
        log.message("HIDController uninitialized");
    mDeviceUses.clear();
}

void HIDController::onCurrentAudioDeviceChanged(const Softphone::AudioDevice& device, Softphone::AudioDeviceType type)
{
    const int32_t deviceType = int32_t(type);
    uint64_t vendor = 0;
    uint64_t product = 0;
    if (!parseHexadecimal(device.vendorId, vendor) || !parseHexadecimal(device.productId, product) || vendor == 0 ||
        product == 0 || vendor > uint64_t(std::numeric_limits<int32_t>::max()) ||
        product > uint64_t(std::numeric_limits<int32_t>::max()))
        return releaseDeviceType(deviceType);
    // Only the low 16 bits count, so 0x10000 becomes 0; this is why both ids are tested for zero
    // again below.
    const uint16_t vendorId = uint16_t(vendor & 0xFFFF);
    const uint16_t productId = uint16_t(product & 0xFFFF);
    const qor::string key = hidHandlerKey(vendorId, productId);
    if (DeviceUse* use = [this, &key] {
            auto* entry = mDeviceUses.find_entry(key);
            return entry ? &entry->value : nullptr;
        }()) {
        // The device selected in this direction before lets it go, unless it is this one.
        const bool wasHere = deviceType == 0 ? use->usedAsInput : deviceType == 1 ? use->usedAsOutput : true;
        if (!wasHere) {
            releaseDeviceType(deviceType);
            // Looked up again because the release may erase entries and leave `use` pointing at
            // the wrong place. A headset used only for output survives the release of input and
            // then gains `usedAsInput`.
            if (auto* entry = mDeviceUses.find_entry(key)) {
                if (deviceType == 0)
                    entry->value.usedAsInput = true;
                else
                    entry->value.usedAsOutput = true;
            }
        }
        return;
    }
    // Runs before the support check, so choosing an unsupported device still frees the former
    // headset. It also has to precede `set`, or it would clear the new entry's flag.
    releaseDeviceType(deviceType);
    if (vendorId == 0 || productId == 0 || vendorId != HIDSnom::vendor)
        return;
    Manager* manager = Manager::instance();
    if (!manager)
        return;
    mDeviceUses.set(key, DeviceUse{deviceType == 0, deviceType == 1});
    manager->addHandler(key, qor::auto_ptr<SingleCallHandler>(new HIDSnom(productId)));
}

void HIDController::releaseDeviceType(int32_t deviceType)
{
    for (auto& entry : mDeviceUses) {
        if (deviceType == 0)
            entry.value.usedAsInput = false;
        else if (deviceType == 1)
            entry.value.usedAsOutput = false;
    }
    Manager* manager = Manager::instance();
    // The index advances only past kept entries, because erasing moves the next one into the same
    // place: with B erased from A, B, C, index 1 is read again and finds C.
    for (int32_t index = 0; index < mDeviceUses.size();) {
        const auto& entry = mDeviceUses.begin()[index];
        if (entry.value.usedAsInput || entry.value.usedAsOutput) {
            ++index;
            continue;
        }
        // Copied, since the erase destroys the entry whose key the manager still needs.
        const qor::string key = entry.key;
        mDeviceUses.erase(index);
        if (manager)
            manager->removeHandler(key);
    }
}
} // namespace Softphone::Headset

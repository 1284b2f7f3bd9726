// The engine's headers come before Qt's, whose keyword macros ("slots", "emit") would rewrite them.
#include "Logging/Logging_Facility.h"
#include "core/qor_format.h"
#include "core/qor_incident.h"

#include "Headsets/HIDDevice.h"

#include "Headsets/HeadsetManager.h"
#include "Utils/QtText.h"

#include <hidapi.h>

#include <QString>

namespace Softphone::Headset
{
namespace
{
// Drives one HID headset: it opens the interface with the wanted usage page, reads input reports
// on a thread of its own and sends call and mute state back as output reports. `start` opens the
// device, which starts the reader, and then asks the manager for the current states. The reader
// turns each report into an event and triggers it on its own thread. `mReading` is the stop signal
// between the threads, and the reader must be joined before the device handle is closed.
constexpr int32_t readBufferSize = 256;
// The reader's wait for a report: long enough to leave the processor idle, short enough for a prompt stop.
constexpr int readTimeoutMilliseconds = 100;
// The reader gives up on the eleventh error. The count is never reset by a good read, so it covers
// the whole run of the loop.
constexpr int32_t mostReadErrors = 10;

const char* onOff(int32_t muted)
{
    return muted == 1 ? "On" : "Off";
}
} // namespace

// The controller registers a handler under this key and the device names itself with it in its
// requests, so both must build it here from the same two ids.
qor::string hidHandlerKey(uint16_t vendorId, uint16_t productId)
{
    return qor::formatted("hid_%{}_%{}", uint32_t(vendorId), uint32_t(productId));
}

qor::string hidLastError()
{
    // A null device asks hidapi for its general error, which also works when opening failed and
    // there is no handle.
    const wchar_t* text = hid_error(nullptr);
    return text ? QtText::toUtf8(QString::fromWCharArray(text)) : qor::string();
}

HIDDevice::HIDDevice(uint16_t vendorId, uint16_t productId, uint16_t usagePage)
    : mVendorId(vendorId), mProductId(productId), mUsagePage(usagePage)
{
    setVendorKind(VendorKind::Unrecognised);
}

void HIDDevice::start()
{
    openDevice();
    if (Manager* manager = Manager::instance()) {
        const qor::string key = hidHandlerKey(mVendorId, mProductId);
        // Sent even if the device did not open; a state update that then arrives finds no device
        // and is only logged.
        emit manager->requestCallStateUpdate(key);
        emit manager->requestMuteStateUpdate(key);
    }
}

HIDDevice::~HIDDevice()
{
    if (!mDevice) {
        Logging::log("HIDDevice no HID device to close\n");
        mReader.close();
        return;
    }
    // The reader uses `mDevice` in its read call, so it has to end before the handle is closed.
    stopReading();
    hid_close(mDevice);
    mDevice = nullptr;
}

void HIDDevice::stopReading()
{
    if (!mDevice)
        return;
    // The loop tests this flag between reads, so it can take up to one read timeout, 100 ms, plus
    // the handling of a report before the join returns.
    mReading.store(false);
    hid_set_nonblocking(mDevice, 1);
    if (mReader)
        mReader.join();
}

bool HIDDevice::openDevice()
{
    // hidapi takes a zero id as a wildcard, so without this check the enumeration could match some
    // other device.
    if (mVendorId == 0 || mProductId == 0) {
        if (qor::incident::hidden::log log = qor::incident::log_warning(QOR_LOCATION); log.entry)
            log.message("HIDDevice::openDevice Vendor Id or Product Id is unknown")
                .attribute("Vendor ID", uint32_t(mVendorId))
                .attribute("Product ID", uint32_t(mProductId));
        return false;
    }
    hid_device_info* devices = hid_enumerate(mVendorId, mProductId);
    // One headset can appear as several interfaces; the first with the wanted usage page is taken.
    // The search ends there even if opening it fails, and no further entry is tried.
    for (const hid_device_info* entry = devices; entry; entry = entry->next)
        if (entry->usage_page == mUsagePage) {
            mDevice = hid_open_path(entry->path);
            break;
        }
    // Freed only after the open, because `entry->path` belongs to this list.
    hid_free_enumeration(devices);
    // Null covers both cases: no interface with the usage page, and one that could not be opened.
    if (!mDevice) {
        if (qor::incident::hidden::log log = qor::incident::log_warning(QOR_LOCATION); log.entry)
            log.message("HIDDevice::openDevice unable to open connection to the device")
                .attribute("Error message", hidLastError())
                .attribute("Vendor ID", uint32_t(mVendorId))
                .attribute("Product ID", uint32_t(mProductId));
        return false;
    }
    return startReading();
}

bool HIDDevice::startReading()
{
    // The exchange lets only the first of several calls start a thread. The flag is set before the
    // thread begins, since the loop tests it at once and would otherwise end immediately.
    if (!mReading.exchange(true))
        mReader = qor::thread::try_begin([this] { readingLoop(); });
    return true;
}

void HIDDevice::readingLoop()
{
    if (!mDevice) {
        Logging::log("HIDDevice no HID device to start reading from\n");
        return;
    }
    unsigned char buffer[readBufferSize] = {};
    int32_t errors = 0;
    // A negative result is an error, zero a timeout without a report, and a positive one the
    // report's length; after a timeout the loop just tests the flag again.
    while (mReading.load()) {
        // A read that waits for its report, instead of a poll that would keep a processor busy.
        const int n = hid_read_timeout(mDevice, buffer, sizeof(buffer), readTimeoutMilliseconds);
        if (n < 0) {
            if (qor::incident::hidden::log log = qor::incident::log_warning(QOR_LOCATION); log.entry)
                log.message("HIDDevice::readingLoop error when reading Input report")
                    .attribute("Error message", hidLastError());
            ++errors;
        } else if (n > 0) {
            if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry)
                log.message("HIDDevice::readingLoop new input report");
            // The report covers only the bytes just read: after a 3-byte report its length is 3,
            // and what an earlier, longer one left in the buffer stays outside.
            const Event event = inputReportToEvent(Report(buffer, int32_t(n < readBufferSize ? n : readBufferSize)));
            if (event != Event::None)
                triggerEvent(event);
        }
        if (errors > mostReadErrors) {
            if (qor::incident::hidden::log log = qor::incident::log_warning(QOR_LOCATION); log.entry)
                log.message("HIDDevice::readingLoop too many errors when try to read Input reports");
            break;
        }
    }
    // Also reached after too many errors, so that a later `startReading` can begin a new reader.
    mReading.store(false);
}

void HIDDevice::updateMuteState(bool muted)
{
    const int32_t value = muted ? 1 : 0;
    Logging::log(qor::formatted("HIDDevice update mute state to %{}\n", value));
    // Logged before the change, while `mMuteState` still holds the old value.
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry)
        log.message("HIDDevice::updateMuteState")
            .attribute("Old mute state", onOff(mMuteState.load()))
            .attribute("New mute state", onOff(value));
    if (!mDevice) {
        Logging::log("HIDDevice no HID device available to update mute state\n");
        return;
    }
    // Set before the report goes out. Unlike a call state, a repeated mute value is not filtered
    // and is sent again.
    setMuteState(value);
    sendOutputReport();
}

void HIDDevice::updateState(CallState state)
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry)
        log.message("HIDDevice::updateState").attribute("New state", callStateName(state));
    if (!mDevice) {
        Logging::log("HIDDevice no HID device available to update call state\n");
        return;
    }
    // A repeated state sends nothing. The test follows the device check, so a state that arrives
    // without a device is not remembered as shown.
    if (state == mLastCallState)
        return;
    switch (state) {
    case CallState::NoCall:
        SetRinger(false);
        setOffHook(false);
        setHold(false);
        break;
    case CallState::RingingCall:
        // Only the hook changes here; hold and ringer keep what the previous state set.
        setOffHook(true);
        break;
    case CallState::ActiveCall:
        setOffHook(true);
        setHold(false);
        SetRinger(false);
        break;
    case CallState::InactiveCall:
        setOffHook(false);
        setHold(true);
        SetRinger(false);
        break;
    case CallState::IncomingRinging:
        setOffHook(false);
        setHold(false);
        SetRinger(true);
        break;
    // Any other state returns before it is recorded or sent, so the next known state is compared
    // with the last one that was shown.
    default:
        return;
    }
    mLastCallState = state;
    // One report follows all the setters: going from `IncomingRinging` to `ActiveCall` lifts the
    // hook, clears hold and stops the ringer, then sends.
    sendOutputReport();
}

// Acts on `ActiveCall` and `InactiveCall` alone, which set hook and hold to opposite values and
// silence the ringer; other states change nothing. It does not record the state in
// `mLastCallState`, so a following `updateState` still compares with the earlier one.
void HIDDevice::updateStateOnHold(CallState state)
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry)
        log.message("HIDDevice::updateStateOnHold").attribute("new state", callStateName(state));
    if (state == CallState::ActiveCall) {
        setOffHook(true);
        setHold(false);
    } else if (state == CallState::InactiveCall) {
        setOffHook(false);
        setHold(true);
    } else {
        return;
    }
    SetRinger(false);
}
} // namespace Softphone::Headset

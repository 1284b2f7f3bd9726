// A USB telephony headset driven through hidapi: its input reports as headset events, the call state as output.
#pragma once

#include "Headsets/HeadsetHandler.h"

#ifndef Q_MOC_RUN
#include "core/qor_array_ref.h"
#include "core/qor_string.h"
#include "core/qor_thread.h"

#include <atomic>
#include <cstdint>
#endif

struct hid_device_;

namespace Softphone::Headset
{
// The handler key of a HID device: "hid_<vendor>_<product>", both in decimal.
qor::string hidHandlerKey(uint16_t vendorId, uint16_t productId);
// hidapi's last error (`hid_error` without a device) in UTF-8; empty when there is none.
qor::string hidLastError();

// The single-call handler of one HID headset: it opens the interface of its usage page, reads input reports on a
// reader thread of its own and turns them into events, and writes the cached call, hold, ringer and mute state as
// one output report. A subclass gives the vendor's report layouts. Main thread, but for the reader thread, which
// only reads the device and reports; the manager owns it (shared), the controller creates it.
class HIDDevice : public SingleCallHandler
{
public:
    using Report = qor::array_const_ref<unsigned char>;

    ~HIDDevice() override;

    void updateMuteState(bool muted) override;
    void updateState(CallState state) override;
    void updateStateOnHold(CallState state) override;

    // The event the input report means; `None` when it means nothing. Reader thread.
    virtual Event inputReportToEvent(Report report) = 0;
    // Writes the cached state to the device, which exists.
    virtual void sendOutputReport() = 0;
    virtual void setOffHook(bool value) = 0;
    virtual void setHold(bool value) = 0;
    // 1 muted, 0 not.
    virtual void setMuteState(int32_t value) = 0;
    virtual void SetRinger(bool value) = 0;

    uint16_t vendorId() const noexcept { return mVendorId; }
    uint16_t productId() const noexcept { return mProductId; }
    bool hasDevice() const noexcept { return mDevice != nullptr; }

protected:
    // Opens the device and asks the manager for the current call and mute state (served once the handler is
    // stored). A subclass calls `start` at the end of its constructor, once its layout is set.
    HIDDevice(uint16_t vendorId, uint16_t productId, uint16_t usagePage);
    void start();
    // Ends the reader thread and waits for it; a subclass calls it first in its destructor, so that the thread
    // never meets a half-destroyed handler.
    void stopReading();

    hid_device_* device() const noexcept { return mDevice; }

    // The cache that `sendOutputReport` writes; the reader thread reads the off-hook value.
    std::atomic<int32_t> mMuteState{0};
    std::atomic<bool> mOffHook{false};
    std::atomic<bool> mHold{false};
    std::atomic<bool> mRinger{false};

private:
    // Finds and opens the interface of the usage page and starts reading; false without a device.
    bool openDevice();
    bool startReading();
    // The reader thread's body: reads with a 100 ms time-out until the reading flag clears or eleven reads failed.
    void readingLoop();

    hid_device_* mDevice = nullptr;
    uint16_t mVendorId;
    uint16_t mProductId;
    uint16_t mUsagePage;
    qor::thread::thread_handle mReader;
    std::atomic<bool> mReading{false};
    CallState mLastCallState = CallState::NoCall;
};
} // namespace Softphone::Headset

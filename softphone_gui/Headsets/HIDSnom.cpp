// The engine's headers come before Qt's, whose keyword macros ("slots", "emit") would rewrite them.
#include "core/qor_byte_reader.h"
#include "core/qor_format.h"
#include "core/qor_incident.h"

#include "Headsets/HIDSnom.h"

#include <hidapi.h>

namespace Softphone::Headset
{
namespace
{
// 0x0192 is 402 in decimal and 0x01FD is 509, so the constant names carry the decimal product IDs.
constexpr uint16_t product402 = 0x0192;
constexpr uint16_t product509 = 0x01FD;

void debug(const char* message)
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry)
        log.message(qor::array_const_ref<char>(message));
}
} // namespace

// The values follow the field order of `Layout`. Product 402 thus has input report 2 of two bytes
// with mute in bit 0 and hook in bit 1, and a two-byte output report 4.
HIDSnom::Layout HIDSnom::layoutOf(uint16_t productId) noexcept
{
    if (productId == product402)
        return Layout{true, 2, 2, 0, 1, 2, 4};
    if (productId == product509)
        return Layout{true, 4, 2, 3, 0, 4, 4};
    return Layout{};
}

// The base opens the device first, then the layout is set. `start` comes last because the reader
// thread calls `inputReportToEvent`, which reads `mLayout`.
HIDSnom::HIDSnom(uint16_t productId) : HIDDevice(vendor, productId, telephonyUsagePage), mLayout(layoutOf(productId))
{
    if (!mLayout.known)
        if (qor::incident::hidden::log log = qor::incident::log_warning(QOR_LOCATION); log.entry)
            log.message(qor::formatted("HIDSnom unknown product ID %{}", uint32_t(productId)));
    start();
}

HIDSnom::~HIDSnom()
{
    stopReading();
}

// With product 402, bytes 02 01 give `ToggleMute`. Bytes 02 02 give `Talk` while the cached
// off-hook value is false and `None` once it is true; 02 00 while off hook gives `Talk` again.
Event HIDSnom::inputReportToEvent(Report report)
{
    qor::byte_reader reader(report);
    uint8_t id = 0;
    uint8_t state = 0;
    if (!mLayout.known || report.size() != mLayout.inputReportLength || !reader.u8(id) || !reader.u8(state)) {
        if (qor::incident::hidden::log log = qor::incident::log_warning(QOR_LOCATION); log.entry)
            log.message(qor::formatted("HIDSnom::inputReportToEvent wrong report size %{}", report.size()));
        return Event::None;
    }
    if (id != mLayout.inputReportId) {
        if (qor::incident::hidden::log log = qor::incident::log_warning(QOR_LOCATION); log.entry)
            log.message(qor::formatted("HIDSnom::inputReportToEvent wrong report input ID %{}", uint32_t(id)));
        return Event::None;
    }
    // Mute is tested first, so a report with both bits set yields no hook event.
    if (state & (1u << mLayout.muteButtonBit))
        return Event::ToggleMute;
    const bool hook = (state & (1u << mLayout.hookBit)) != 0;
    return hook != mOffHook.load() ? Event::Talk : Event::None;
}

// Product 402, off hook and ringing but not muted, gives 04 06. Product 509, muted and off hook,
// starts with 04 01 40.
qor::array<unsigned char> HIDSnom::outputReport() const
{
    qor::array<unsigned char> report;
    if (!mLayout.known)
        return report;
    report.resize(mLayout.outputReportLength);
    report[0] = mLayout.outputReportId;
    const bool muted = mMuteState.load() == 1;
    if (productId() == product509) {
        report[1] = static_cast<unsigned char>(muted ? 0x01 : 0);
        report[2] = static_cast<unsigned char>((mOffHook.load() ? 0x40 : 0) | (mRinger.load() ? 0x80 : 0));
    } else {
        report[1] =
            static_cast<unsigned char>((muted ? 0x01 : 0) | (mOffHook.load() ? 0x02 : 0) | (mRinger.load() ? 0x04 : 0));
    }
    return report;
}

void HIDSnom::sendOutputReport()
{
    // hidapi takes the report ID from the first byte, which `outputReport` fills in.
    const qor::array<unsigned char> report = outputReport();
    if (report.empty() || !device())
        return;
    if (hid_write(device(), report.data(), size_t(report.size())) == -1)
        if (qor::incident::hidden::log log = qor::incident::log_warning(QOR_LOCATION); log.entry)
            log.message("HIDSnom::sendOutputReport unable to send output report");
}

// This changes just the cache; the device learns of it with the next `sendOutputReport`. Without a
// device the cache keeps its old value.
void HIDSnom::setOffHook(bool value)
{
    if (!hasDevice())
        return debug("HIDSnom::setOffHook no device available");
    mOffHook.store(value);
}

// Neither report layout carries a hold bit, so there is nothing to cache.
void HIDSnom::setHold(bool /*value*/) {}

void HIDSnom::setMuteState(int32_t value)
{
    if (!hasDevice())
        return debug("HIDSnom::setMuteState no device available");
    mMuteState.store(value);
}

void HIDSnom::SetRinger(bool value)
{
    if (!hasDevice())
        return debug("HIDSnom::SetRinger no device available");
    mRinger.store(value);
}
} // namespace Softphone::Headset

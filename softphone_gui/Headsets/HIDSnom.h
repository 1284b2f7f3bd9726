// The Snom USB headsets: their input and output report layouts.
#pragma once

#include "Headsets/HIDDevice.h"

#ifndef Q_MOC_RUN
#include "core/qor_array.h"
#endif

namespace Softphone::Headset
{
// The HID headset of vendor 0x251C for one product: products 402 and 509 have their layouts; any other product
// refuses every input report and writes nothing. Main thread, but `inputReportToEvent` on the reader thread; the
// manager owns it, the controller creates it.
class HIDSnom final : public HIDDevice
{
public:
    static constexpr uint16_t vendor = 0x251C;
    static constexpr uint16_t telephonyUsagePage = 0x0B;

    explicit HIDSnom(uint16_t productId);
    ~HIDSnom() override;

    qor::string name() const override { return "Snom"; }
    Event inputReportToEvent(Report report) override;
    void sendOutputReport() override;
    void setOffHook(bool value) override;
    void setHold(bool value) override;
    void setMuteState(int32_t value) override;
    void SetRinger(bool value) override;

    // The output report that the cache gives now; empty for a product without layout.
    qor::array<unsigned char> outputReport() const;

private:
    struct Layout
    {
        bool known = false;
        unsigned char inputReportId = 0;
        int32_t inputReportLength = 0;
        int32_t muteButtonBit = 0;
        int32_t hookBit = 0;
        int32_t outputReportLength = 0;
        unsigned char outputReportId = 0;
    };
    static Layout layoutOf(uint16_t productId) noexcept;

    Layout mLayout;
};
} // namespace Softphone::Headset

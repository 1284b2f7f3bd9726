// A device situation set by hand, for the dial plan's tests and fuzz target.
#pragma once

#include "NumberRewriting/NumberRewriting_Rewriter.h"

namespace NumberRewriting::test
{
// Answers what its fields hold. Used on the test's thread; owned by the test.
struct Situation final : Context
{
    qor::string wifiName;
    qor::string countryCode;
    // 0 no network, 1 cellular, 2 Wi-Fi.
    int32_t network = 0;

    qor::string ssid() const override { return wifiName; }
    qor::string defaultCountryCode() const override { return countryCode; }
    int32_t recordingAllowed() const override { return 0; }
    int32_t networkType() const override { return network; }
};
} // namespace NumberRewriting::test

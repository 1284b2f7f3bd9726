#include "Softphone/Softphone_BetamaxHosts.h"

#include <gtest/gtest.h>

namespace
{
// The build's host file lists "example-betamax" and "example-callbackpage", and "example-pennytel" as the SOAP
// service's domain.
TEST(BetamaxHosts, AHostIsAListedDomainOrANameUnderOne)
{
    const struct
    {
        const char* host;
        bool matches;
    } cases[] = {
        {"example-betamax", true},
        {"EXAMPLE-Betamax", true},
        {"sip.example-callbackpage", true},
        {"a.b.Example-Betamax", true},
        // A brand whose host merely ends with a listed name is not of the family.
        {"xexample-betamax", false},
        {"notexample-callbackpage", false},
        {"sip-example-betamax", false},
        {"example-betamaxs", false},
        {"example-betamax.evil", false},
        {"betamax", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Softphone::isBetamaxHost(c.host), c.matches) << c.host;
}

TEST(BetamaxHosts, TheSoapServicesHostIsItsDomainOrANameUnderIt)
{
    const struct
    {
        const char* host;
        bool matches;
    } cases[] = {
        {"example-pennytel", true},
        {"sip.Example-Pennytel", true},
        {"notexample-pennytel", false},
        {"example-pennytel.x", false},
        {"pennytel", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Softphone::isPennytelHost(c.host), c.matches) << c.host;
}
} // namespace

#include "Softphone/Softphone_Region.h"
#include "qor_test_locale.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
TEST(SystemRegion, TerritoryOfTheTelephoneLocale)
{
    const struct
    {
        const char* all;
        const char* telephone;
        const char* lang;
        const char* region;
    } cases[] = {
        {nullptr, "de_AT.UTF-8", "en_US.UTF-8", "AT"},
        {"fr_FR.UTF-8", "de_AT.UTF-8", nullptr, "FR"},
        {"", "", "de_ch.UTF-8", "CH"},
        {nullptr, nullptr, "C", ""},
        {nullptr, nullptr, "POSIX", ""},
        {nullptr, nullptr, "C.UTF-8", ""},
        {nullptr, nullptr, nullptr, ""},
        {nullptr, nullptr, "sr_RS@latin", "RS"},
        {nullptr, nullptr, "es_419.UTF-8", ""},
        {nullptr, nullptr, "de", ""},
        {nullptr, nullptr, "de_", ""},
        {nullptr, nullptr, "en_G1", ""},
    };
    for (const auto& c : cases) {
        qor::test::scoped_environment environment;
        environment.set("LC_ALL", c.all);
        environment.set("LC_TELEPHONE", c.telephone);
        environment.set("LANG", c.lang);
        const qor::string region = Softphone::systemRegionCode();
        EXPECT_EQ(std::string(region.data(), size_t(region.size())), c.region)
            << (c.all ? c.all : "-") << " " << (c.telephone ? c.telephone : "-") << " " << (c.lang ? c.lang : "-");
    }
}
} // namespace

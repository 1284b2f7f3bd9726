// The relay registrar's field table, checksum and form body: which fields a setting leaves out, what the checksum
// covers, how values are encoded, and when the form is sealed or not made at all.
#include "Nuvel_TestRelay.h"
#include "Registrator_TestEngine.h"

#include "Nuvel/Nuvel_Registrar.h"
#include "qor_test_base64.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
using namespace Registrator::test;
using Softphone::Nuvel::Registrar;

std::string bodyText(const qor::array<unsigned char>& body)
{
    return std::string(reinterpret_cast<const char*>(body.data()), size_t(body.size()));
}

class RelayRegistrar : public ::testing::Test
{
protected:
    std::string checksum(const Values& values) { return text(Registrar::checksum(engine.context, account(values))); }
    std::string body(const Values& values)
    {
        return bodyText(Registrar::registrationBody(engine.context, account(values)));
    }
    Registrator::Account account(const Values& values)
    {
        return engine.account(
            "a1", withFallbacks(values,
                                {{"icm", "push"}, {"selector", "sel1"}, {"host", "Example.COM"}, {"password", "pw"}}));
    }
    static bool hasField(const std::string& form, const std::string& key)
    {
        return form.find("data%5B" + key + "%5D=") != std::string::npos;
    }

    Engine engine;
};

TEST_F(RelayRegistrar, TheTableHoldsItsRowsInTheRelaysOrderWithoutTheApplicationsIdentityInTheChecksum)
{
    const qor::array_const_ref<Registrar::Field> fields = Registrar::fields();
    ASSERT_EQ(fields.size(), 46);
    EXPECT_EQ(std::string(fields[0].key), "allowMessage");
    EXPECT_EQ(std::string(fields[45].key), "version");
    std::vector<std::string> keys;
    std::vector<std::string> unchecked;
    for (const Registrar::Field& field : fields) {
        keys.push_back(field.key);
        if (!field.inChecksum)
            unchecked.push_back(field.key);
    }
    EXPECT_EQ(unchecked, (std::vector<std::string>{"appid", "version"}));
    const auto at = [&](const char* key) { return std::find(keys.begin(), keys.end(), key) - keys.begin(); };
    EXPECT_EQ(at("gruuUuid") + 1, at("gruuRegId"));

    const std::string sum = checksum({});
    ASSERT_EQ(sum.size(), 40u);
    EXPECT_EQ(sum.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    engine.context.setApplicationNames(qor::string("App"), qor::string("Product"), qor::string("9.9.9"));
    EXPECT_EQ(checksum({}), sum) << "the version is not covered";
    EXPECT_NE(body({}).find("data%5Bversion%5D=9.9.9"), std::string::npos);
    EXPECT_NE(checksum({{"title", "Work"}}), sum);
}

TEST_F(RelayRegistrar, SettingsLeaveFieldsOutOfTheFormAndTheChecksum)
{
    struct Case
    {
        const char* name;
        Values values;
        const char* absent;
        const char* present;
    };
    const Case cases[] = {
        {"keep-alive off", {{"keepAlive", "0"}, {"keepAlivePeriod", "30"}}, "keepAlivePeriodInSeconds", nullptr},
        {"keep-alive on", {{"keepAlive", "1"}, {"keepAlivePeriod", "30"}}, nullptr, "keepAlivePeriodInSeconds"},
        {"tagless selector", {{"taglessSelector", "1"}}, "deviceTag", nullptr},
        {"tagged selector", {}, nullptr, "deviceTag"},
        {"no Cisco model", {}, "cisco", nullptr},
        {"Cisco model", {{"ciscoModelId", "7960"}}, nullptr, "cisco"},
        {"GRUU off", {{"useGruu", "0"}, {"gruuUuid", "u1"}}, "gruuUuid", nullptr},
        {"GRUU on", {{"useGruu", "1"}, {"gruuUuid", "u1"}}, nullptr, "gruuUuid"},
        {"no outbound proxy", {{"outboundProxy_host", "op.example.com"}}, "outboundProxyServer", nullptr},
        {"outbound proxy",
         {{"outboundProxy_enabled", "1"}, {"outboundProxy_host", "OP.example.com"}},
         nullptr,
         "outboundProxyServer%5D=op.example.com"},
        {"no tone manager", {}, "pushRingtone", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string form = body(c.values);
        if (c.absent) {
            EXPECT_FALSE(hasField(form, c.absent));
        }
        if (c.present) {
            EXPECT_NE(form.find(std::string("data%5B") + c.present), std::string::npos) << form;
        }
    }
    // What is left out does not count: another period changes nothing while keep-alive is off.
    EXPECT_EQ(checksum({{"keepAlive", "0"}, {"keepAlivePeriod", "30"}}),
              checksum({{"keepAlive", "0"}, {"keepAlivePeriod", "45"}}));
    EXPECT_NE(checksum({{"keepAlive", "1"}, {"keepAlivePeriod", "30"}}),
              checksum({{"keepAlive", "1"}, {"keepAlivePeriod", "45"}}));
}

TEST_F(RelayRegistrar, ValuesArePercentEncodedAndTheChecksumComesLast)
{
    const std::string form = body({{"password", "a&b=c d"}, {"userDisplayName", "Ann"}});
    EXPECT_NE(form.find("data%5BproxyPassword%5D=a%26b%3Dc%20d&"), std::string::npos) << form;
    EXPECT_EQ(form.find('+'), std::string::npos);
    EXPECT_NE(form.find("data%5Bdomain%5D=example.com&"), std::string::npos) << "the domain is lower-cased";
    const std::string sum = checksum({{"password", "a&b=c d"}, {"userDisplayName", "Ann"}});
    const std::string last = "&data%5Bchecksum%5D=" + sum;
    ASSERT_GE(form.size(), last.size());
    EXPECT_EQ(form.substr(form.size() - last.size()), last);
    EXPECT_EQ(form.rfind("data%5B"), form.size() - last.size() + 1);
}

TEST_F(RelayRegistrar, ALocalRelaysFormIsSealedUnderItsKeyAndNeverSentUnsealedWithABadOne)
{
    const Values local{{"icm", "localPush"}};
    const std::string plain = body(local);
    EXPECT_EQ(plain.rfind("data%5BallowMessage%5D=", 0), 0u) << "no key: the plain form";

    engine.setPreferences({{"localNuvelCommProtectionKey", qor::test::base64("0123456789abcdef")}});
    const std::string sealed = body(local);
    EXPECT_EQ(sealed.rfind("Version: 1\nCipher: AES_128_GCM\nDataSaltSizeInBytes: 12\nAuthTagSizeInBytes: 16\n\n", 0),
              0u);
    EXPECT_EQ(sealed.find("proxyPassword"), std::string::npos);
    EXPECT_EQ(body({{"icm", "push"}, {"host", "example.com"}}).rfind("data%5B", 0), 0u)
        << "a remote relay's form is never sealed";

    engine.setPreferences({{"localNuvelCommProtectionKey", qor::test::base64("0123456789abcde")}});
    EXPECT_TRUE(body(local).empty()) << "a 15-byte key seals nothing, and nothing goes unsealed";
    Registrar registrar(engine.context);
    bool called = false;
    EXPECT_FALSE(registrar.registerAccount(account(local), Registrar::Completion([&](bool) { called = true; })));
    engine.run();
    EXPECT_FALSE(called);
}
} // namespace

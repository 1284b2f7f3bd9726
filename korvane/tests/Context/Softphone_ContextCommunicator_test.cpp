/*
 * Checks how preference keys reach the network layer once the context applies them. Each test
 * writes keys into the settings, calls one of the context's apply methods, then reads the outcome:
 * traffic classes from the communicator's current settings, TLS settings from the recording layer
 * that the fixture shares with the communicator. The expectations follow an explicit apply call,
 * not the writing of a key.
 */
#include "Context_TestTls.h"
#include "Registrator_TestEngine.h"

#include "Context/Softphone_Context.h"
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"
#include "net/qor_net_communicator2.h"
#include "tls/qor_tls_settings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace
{
using Registrator::test::ref;
using Registrator::test::text;

using Registrator::test::RecordingTls;

// An engine context over a communicator whose TLS layer records what it is handed.
struct CommunicatorFixture : ::testing::Test
{
    CommunicatorFixture() { EXPECT_TRUE(context.init()); }

    // The assertion returns from this helper alone, so a refused key is reported while the calling
    // test carries on.
    void set(const char* name, const std::string& value)
    {
        ASSERT_TRUE(PreferenceKeys::setKeyValue(*context.getSettings(), name, ref(value))) << name;
    }
    std::vector<std::string> enabledNames(const qor::array<qor::network::tls_settings::entry>& entries)
    {
        std::vector<std::string> out;
        for (const auto& entry : entries)
            if (entry.second_flag)
                out.push_back(text(entry.name));
        return out;
    }
    std::vector<std::string> names(const qor::array<qor::network::tls_settings::entry>& entries)
    {
        std::vector<std::string> out;
        for (const auto& entry : entries)
            out.push_back(text(entry.name));
        return out;
    }
    // The first entry of the class wins; -1 marks a class without an entry, which keeps it apart
    // from class 11, whose entry holds 0.
    int32_t typeOfService(int32_t trafficClass)
    {
        for (const auto& entry : communicator.current_settings().type_of_service)
            if (entry.traffic_class == trafficClass)
                return entry.type_of_service;
        return -1;
    }

    // Declaration order matters: the communicator is built from tls and dispatcher, and the
    // context gets the communicator's address. Members are destroyed in reverse, so the context
    // goes before the communicator it points to.
    qor::test::temp_folder folder;
    Registrator::test::EngineUserData home{folder};
    qor::shared_ptr<RecordingTls> tls = qor::make_shared<RecordingTls>();
    qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    qor::network::communicator2 communicator{{.tls = tls}, dispatcher};
    Softphone::Context context{qor::stable_string::intern("test.app"),
                               Registrator::test::fakeParts(nullptr, &communicator)};
};

TEST_F(CommunicatorFixture, TrafficClassesComeFromTheirKeysAndKeepOtherClasses)
{
    // Class 3 is one the context leaves alone and must survive; class 9 starts with 1, which must
    // give way to the 136 expected below.
    communicator.set_type_of_service_table({{3, 7}, {9, 1}});
    set("rtpTosByte", "46");
    context.applyTrafficClasses();
    const auto& table = communicator.current_settings().type_of_service;
    std::vector<int32_t> classes;
    for (const auto& entry : table)
        classes.push_back(entry.traffic_class);
    // The comparison covers order too: the seeded 3 and 9 stand in ascending sequence among the
    // added classes, with no second entry for 9.
    EXPECT_EQ(classes, (std::vector<int32_t>{3, 5, 6, 7, 8, 9, 10, 11}));
    EXPECT_EQ(typeOfService(3), 7);
    EXPECT_EQ(typeOfService(8), 46);
    EXPECT_EQ(typeOfService(10), 46);
    EXPECT_EQ(typeOfService(9), 136);
    EXPECT_EQ(typeOfService(5), 104);
    EXPECT_EQ(typeOfService(7), 104);
    EXPECT_EQ(typeOfService(11), 0);
}

TEST_F(CommunicatorFixture, EnabledSuitesGoFirstInTheirOrderAndWinOverDisabledOnes)
{
    const qor::network::tls_settings defaults;
    ASSERT_GE(defaults.cipher_suites.size(), 3);
    const std::string first = text(defaults.cipher_suites[0].name);
    const std::string second = text(defaults.cipher_suites[1].name);
    const std::string third = text(defaults.cipher_suites[2].name);
    set("tlsEnabledCipherSuites", second + ", " + first + ",NO_SUCH_SUITE");
    set("tlsDisabledCipherSuites", first + "," + third);
    context.applyTlsSettings();
    ASSERT_TRUE(tls->handed);
    const std::vector<std::string> order = names(tls->handed->cipher_suites);
    // An equal size shows that the unknown name added no entry and that disabled suites stay
    // listed with their flag off.
    ASSERT_EQ(order.size(), size_t(defaults.cipher_suites.size()));
    EXPECT_EQ(order[0], second);
    EXPECT_EQ(order[1], first);
    EXPECT_EQ(order[2], third);
    const std::vector<std::string> enabled = enabledNames(tls->handed->cipher_suites);
    EXPECT_EQ(enabled[0], second);
    EXPECT_EQ(enabled[1], first) << "named enabled and disabled: on";
    EXPECT_TRUE(std::find(enabled.begin(), enabled.end(), third) == enabled.end());

    // A later run starts from what was handed over, so that the first two stay in front.
    set("tlsEnabledCipherSuites", "");
    set("tlsDisabledCipherSuites", "");
    context.applyTlsSettings();
    EXPECT_EQ(names(tls->handed->cipher_suites)[0], second);
    // The first run switched the third suite off; now its flag is back at the suite's own default,
    // so flags are recomputed while the order carries over.
    EXPECT_EQ(tls->handed->cipher_suites[2].second_flag, tls->handed->cipher_suites[2].enabled_by_default);
}

TEST_F(CommunicatorFixture, VersionsAndModuliComeFromTheirKeys)
{
    struct Case
    {
        const char* minimum;
        const char* maximum;
        qor::network::tls_version low;
        qor::network::tls_version high;
    };
    // A maximum of "1.3" yields {3, 3}, the same pair as "1.2". The minimum "2" matches no version
    // and yields {3, 1}. A minimum above the maximum is handed over as given, {3, 3} with {3, 2},
    // neither swapped nor adjusted.
    for (const Case& c : {Case{"1.1", "1.3", {3, 2}, {3, 3}}, Case{"1.2", "1.1", {3, 3}, {3, 2}},
                          Case{"2", "", {3, 1}, {3, 3}}, Case{"1.0", "1.0", {3, 1}, {3, 1}}}) {
        set("minTlsVersion", c.minimum);
        set("maxTlsVersion", c.maximum);
        set("minRsaKeySize", "2048");
        set("minDhKeySize", "3072");
        context.applyTlsSettings();
        ASSERT_TRUE(tls->handed);
        EXPECT_EQ(tls->handed->min_version, c.low) << c.minimum;
        EXPECT_EQ(tls->handed->max_version, c.high) << c.maximum;
        EXPECT_EQ(tls->handed->min_rsa_modulus_bits, 2048);
        EXPECT_EQ(tls->handed->min_dh_modulus_bits, 3072);
    }
}
} // namespace

#include "PreferenceKeys_TestSettings.h"
#include "Provisioning_TestHosts.h"

#include "Provisioning/Provisioning_DnsPreprocessor.h"
#include "crypto/qor_random_uniform.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <set>
#include <string>
#include <vector>

namespace
{
using Softphone::Provisioning::DnsPreprocessor;

// The answer's addresses as dotted text, in answer order; "none" without an answer.
std::vector<std::string> answer(DnsPreprocessor& preprocessor, const char* name)
{
    qor::auto_ptr<qor::array<qor::network::dns::a::record>> records = preprocessor.query_a(name);
    if (!records)
        return {"none"};
    std::vector<std::string> out;
    for (const qor::network::dns::a::record& record : *records) {
        in_addr address{htonl(record.address)};
        out.push_back(inet_ntoa(address));
    }
    return out;
}

TEST(DnsPreprocessor, TheDirectoryHostIsAnsweredFromUpToThreeUsableEntries)
{
    Product::test::HostsScope hosts(Product::test::distinctHosts());
    struct Case
    {
        const char* proxies;
        const char* name;
        std::set<std::string> addresses;
        size_t count;
    };
    const Case cases[] = {
        {"127.0.0.1:8443, 127.0.0.2", "portal.test.invalid", {"127.0.0.1", "127.0.0.2"}, 2},
        {"127.0.0.1,127.0.0.2,127.0.0.3,127.0.0.4,127.0.0.5",
         "portal.test.invalid",
         {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"},
         3},
        {"127.0.0.1", "other.test.invalid", {"none"}, 1},
        {"127.0.0.1", "PORTAL.Test.INVALID", {"127.0.0.1"}, 1},
        {"[127.0.0.3]:5060", "portal.test.invalid", {"127.0.0.3"}, 1},
        {"[::1]", "portal.test.invalid", {"none"}, 1},
        {"[::1], 127.0.0.4", "portal.test.invalid", {"127.0.0.4"}, 1},
        {"proxy.example, :5060, [], [x]", "portal.test.invalid", {"none"}, 1},
        {"", "portal.test.invalid", {"none"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.proxies) + " for " + c.name);
        std::set<std::vector<std::string>> orders;
        for (uint32_t seed = 1; seed <= 200; ++seed) {
            qor::random::uniform::generator draws(seed);
            DnsPreprocessor preprocessor(qor::array_const_ref<char>(c.proxies), draws);
            const std::vector<std::string> got = answer(preprocessor, c.name);
            ASSERT_EQ(got.size(), c.count);
            EXPECT_EQ(std::set<std::string>(got.begin(), got.end()).size(), got.size()) << "distinct";
            for (const std::string& address : got)
                EXPECT_TRUE(c.addresses.count(address)) << address;
            orders.insert(got);
        }
        if (c.count == 2) {
            EXPECT_EQ(orders.size(), 2u) << "both orders come up";
        }
        if (c.addresses.size() == 5) {
            EXPECT_GT(orders.size(), 10u) << "every entry may be drawn";
        }
    }
}

TEST(DnsPreprocessor, ANewListReplacesTheOldAndEmptyEntriesStay)
{
    Product::test::HostsScope hosts(Product::test::distinctHosts());
    DnsPreprocessor preprocessor("");
    ASSERT_EQ(preprocessor.proxies().size(), 1) << "an empty text is one empty entry";
    EXPECT_EQ(answer(preprocessor, "portal.test.invalid"), std::vector<std::string>{"none"});
    preprocessor.setProxies(" 127.0.0.9 ,, ");
    ASSERT_EQ(preprocessor.proxies().size(), 3);
    EXPECT_EQ(PreferenceKeys::test::text(preprocessor.proxies()[0]), "127.0.0.9") << "trimmed";
    bool answered = false;
    for (int attempt = 0; attempt < 50 && !answered; ++attempt)
        answered = answer(preprocessor, "portal.test.invalid") == std::vector<std::string>{"127.0.0.9"};
    EXPECT_TRUE(answered) << "the thread's generator draws the usable entry at times";
    EXPECT_FALSE(preprocessor.query_aaaa("portal.test.invalid")) << "the other lookups are left alone";
}
} // namespace

// The free-number list from nginx over TLS with a CA the test makes: the list with Last-Modified kept for a day, a 500
// tried again, and a redirect chain followed up to five hops and not past them.
#include "Quintrel_Test.h"

#include "Quintrel/Quintrel_FreeNumberChecker.h"
#include "qor_test_nginx.h"
#include "qor_test_peer.h"
#include "qor_test_sockets.h"
#include "qor_test_tls.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using Quintrel::test::Fixture;

const std::string listPath = "tqmz/api/quintrel/freecallnumbers/";

// "/r<n>/…" sends the client to "/r<n-1>/…", and "/r1/…" to the list: n redirects in all.
std::string redirectChain()
{
    std::string out = "    location /r1/ { return 302 /list/" + listPath + "; }\n";
    for (int n = 2; n <= 6; ++n)
        out += "    location /r" + std::to_string(n) + "/ { return 302 /r" + std::to_string(n - 1) + "/" + listPath +
               "; }\n";
    return out;
}

struct QuintrelPeers : ::testing::Test
{
    qor::test::nginx_peer nginx{"    location /fail/ { return 500; }\n" + redirectChain(), {"127.0.0.1"}, true};
    std::unique_ptr<Fixture> fixture;

    // The checker's service under the prefix of the server ("/list", "/fail", "/r5").
    void pointAt(const std::string& prefix)
    {
        fixture.reset();
        fixture = std::make_unique<Fixture>("https://localhost:" + std::to_string(nginx.port()) + prefix);
        fixture->context.getAgentContext().set_certificate_store(
            qor::test::store_trusting(nginx.folder().read("ca.pem")));
    }
    bool download(Softphone::Quintrel::FreeNumberChecker& checker)
    {
        return checker.refresh() && qor::test::pump_until([&] { return !checker.isDownloading(); });
    }
};

TEST_F(QuintrelPeers, TheListIsKeptForADayAndFailuresAreTriedAgain)
{
    ASSERT_TRUE(nginx.made());
    ASSERT_TRUE(qor::test::sign_with_test_ca(nginx, nginx.folder(), {"localhost"}));
    nginx.serve("list/" + listPath + "index.html", "12,345", 1'700'000'000);
    QOR_START_PEER(nginx.peer());

    pointAt("/fail");
    auto failing = fixture->make();
    ASSERT_TRUE(download(*failing));
    EXPECT_TRUE(failing->freePrefixes().empty());
    EXPECT_EQ(fixture->stamp(), "") << "a 500 leaves the stamp";
    EXPECT_TRUE(failing->refresh()) << "and the next refresh tries again";
    failing.reset();

    pointAt("/list");
    auto checker = fixture->make();
    ASSERT_TRUE(download(*checker));
    EXPECT_TRUE(checker->isFree("0501234567"));
    EXPECT_TRUE(checker->isFree("0503456789"));
    EXPECT_FALSE(checker->isFree("0509876543"));
    EXPECT_EQ(qor::test::read_file(fixture->cacheFile()), "12,345");
    EXPECT_FALSE(fixture->stamp().empty());
    EXPECT_FALSE(checker->refresh()) << "not again within the day";
}

TEST_F(QuintrelPeers, RedirectsAreFollowedUpToFive)
{
    ASSERT_TRUE(nginx.made());
    ASSERT_TRUE(qor::test::sign_with_test_ca(nginx, nginx.folder(), {"localhost"}));
    nginx.serve("list/" + listPath + "index.html", "7", 1'700'000'000);
    QOR_START_PEER(nginx.peer());

    pointAt("/r5");
    auto five = fixture->make();
    ASSERT_TRUE(download(*five));
    EXPECT_TRUE(five->isFree("0507000000")) << "five redirects are followed";
    five.reset();

    pointAt("/r6");
    auto six = fixture->make();
    ASSERT_TRUE(download(*six));
    EXPECT_TRUE(six->freePrefixes().empty()) << "the sixth is not";
    EXPECT_EQ(fixture->stamp(), "");
}
} // namespace

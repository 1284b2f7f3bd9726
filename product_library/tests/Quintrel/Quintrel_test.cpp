// The operator edition's free numbers: the free test and the detector over one list, the list's download against a
// scripted HTTP server with a manual clock, the cache file, the mend of empty pieces, and the product context's
// "quintrelSmartContacts" switch.
#include "Quintrel_Test.h"
#include "Quintrel/Quintrel_CountryCodeDetector.h"
#include "Quintrel/Quintrel_FreeNumberChecker.h"

#include "qor_test_http_server.h"
#include "qor_test_sockets.h"
#include "text/qor_dialable_address.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/stat.h>

namespace
{
using Quintrel::test::Fixture;
using Softphone::CountryCode::CountryInfo;
using Softphone::Quintrel::FreeNumberChecker;

std::string text(qor::array_const_ref<char> value)
{
    return std::string(value.data(), size_t(value.size()));
}

std::string joined(const qor::array<qor::string>& prefixes)
{
    std::string out;
    for (const qor::string& p : prefixes)
        out += (out.empty() ? "" : "|") + text(p);
    return out;
}

qor_test::script_server::reply list(const std::string& body)
{
    return {"HTTP/1.1 200 OK\r\nLast-Modified: Tue, 14 Nov 2023 22:13:20 GMT\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body};
}

std::string url(const qor_test::script_server& server)
{
    return "http://127.0.0.1:" + std::to_string(server.port());
}

bool finished(FreeNumberChecker& checker)
{
    return qor::test::pump_until([&] { return !checker.isDownloading(); });
}

TEST(QuintrelFreeNumbers, TheFreeTestAndTheDetectorOverOneList)
{
    Fixture fixture;
    fixture.writeCache("12,345");
    auto checker = fixture.make();
    ASSERT_EQ(joined(checker->freePrefixes()), "12|345");
    Softphone::CountryCode::Quintrel::CountryCodeDetector detector(
        qor::shared_ptr<FreeNumberChecker>(checker.release()), fixture.context.getCountryCodeRewriter(),
        Softphone::CountryCode::defaultIddFormattingMap());
    const struct
    {
        const char* number;
        bool free;
        const char* prefix;
    } cases[] = {
        {"0501234567", true, "050f"}, {"0503456789", true, "050f"},   {"0509876543", false, "050"},
        {"050", false, "050"},        {"0512345678", false, nullptr}, {"0721234567", false, nullptr},
    };
    FreeNumberChecker probe(fixture.context, [] { return 0.0; });
    for (const auto& c : cases) {
        EXPECT_EQ(probe.isFree(c.number), c.free) << c.number;
        const qor::json::dict* entry = probe.findSmartContact(qor::dialable_address::parse(c.number));
        ASSERT_EQ(entry != nullptr, c.free) << c.number;
        if (entry) {
            EXPECT_EQ(text(entry->get("uri").get_string()), c.number);
            EXPECT_EQ(text(entry->get("curi").get_string()), c.number);
        }
        CountryInfo info;
        const bool detected = detector.detect(c.number, info, nullptr);
        if (!c.prefix) {
            EXPECT_NE(text(info.prefix).rfind("050", 0), 0u) << c.number << ": the default detector decides";
            continue;
        }
        ASSERT_TRUE(detected) << c.number;
        EXPECT_EQ(text(info.prefix), c.prefix) << c.number;
        EXPECT_EQ(text(info.iso2), c.prefix);
        EXPECT_EQ(text(info.international), c.number) << "the normalised number is the text";
    }
    EXPECT_TRUE(probe.isPermitted());
    EXPECT_EQ(probe.matchedContacts().size(), 0);

    CountryInfo free;
    ASSERT_TRUE(detector.detect("0501234567", free, nullptr));
    EXPECT_EQ(text(free.name), "FREE");
    EXPECT_EQ(text(free.iso3), "FREE|quintrel_free.png");
    EXPECT_EQ(text(free.formatted), "050 1234 567");
    CountryInfo ordinary;
    ASSERT_TRUE(detector.detect("0509876543", ordinary, nullptr));
    EXPECT_EQ(text(ordinary.name), "");
    EXPECT_EQ(text(ordinary.iso3), "");
    EXPECT_EQ(text(ordinary.formatted), "050 9876 543");
}

TEST(QuintrelFreeNumbers, ListsAreCutAtCommasAndEmptyPiecesNeverMatchEveryNumber)
{
    const struct
    {
        const char* body;
        bool accepted;
        const char* prefixes;
    } cases[] = {
        {"12,345", true, "12|345"},
        {"12,345,", true, "12|345"},
        {"12,,345", true, "12|345"},
        {",12", true, "12"},
        {",", false, ""},
        {"", false, ""},
        {"12a,345", false, ""},
        {"12, 345", false, ""},
        {"-1", false, ""},
    };
    for (const auto& c : cases) {
        qor::array<qor::string> out;
        EXPECT_EQ(FreeNumberChecker::parseList(c.body, out), c.accepted) << c.body;
        EXPECT_EQ(joined(out), c.prefixes) << c.body;
    }
    Fixture fixture;
    fixture.writeCache("12,345,");
    auto checker = fixture.make();
    EXPECT_FALSE(checker->isFree("0509876543")) << "a trailing comma frees nothing more";
    EXPECT_TRUE(checker->isFree("0501234567"));
}

TEST(QuintrelFreeNumbers, AnUnreadableOrMissingCacheFileLeavesNothingFree)
{
    for (const char* cache : {"", "12x", ","}) {
        Fixture fixture;
        if (*cache)
            fixture.writeCache(cache);
        auto checker = fixture.make();
        EXPECT_TRUE(checker->freePrefixes().empty()) << cache;
        EXPECT_FALSE(checker->isFree("0501234567"));
    }
    Fixture fixture;
    std::filesystem::create_directories(fixture.cacheFile());
    EXPECT_TRUE(fixture.make()->freePrefixes().empty()) << "a folder in the file's place";
}

TEST(QuintrelFreeNumbers, ASuccessfulDownloadIsKeptForADay)
{
    qor_test::script_server server({list("12,345")});
    Fixture fixture(url(server));
    auto checker = fixture.make();
    ASSERT_TRUE(checker->refresh());
    EXPECT_FALSE(checker->refresh()) << "one download at a time";
    ASSERT_TRUE(finished(*checker));
    EXPECT_EQ(joined(checker->freePrefixes()), "12|345");
    EXPECT_EQ(qor::test::read_file(fixture.cacheFile()), "12,345");
    struct stat status
    {};
    ASSERT_EQ(::stat(fixture.cacheFile().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(fixture.stamp(), "600000000.00000000");
    ASSERT_EQ(server.requests().size(), 1u);
    const qor_test::script_server::request request = server.requests()[0];
    EXPECT_EQ(request.line, "GET /tqmz/api/quintrel/freecallnumbers/ HTTP/1.1");
    EXPECT_EQ(request.header("User-Agent"), text(fixture.context.makeUserAgent(qor::xml::tree())));

    fixture.now += 86399;
    EXPECT_FALSE(checker->refresh()) << "a day has not passed";
    fixture.now += 1;
    EXPECT_TRUE(checker->refresh());
    ASSERT_TRUE(finished(*checker));
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(joined(fixture.make()->freePrefixes()), "12|345") << "a new checker reads the cache";
}

TEST(QuintrelFreeNumbers, AFailureIsTriedAgainAndARefusedListKeepsTheOldOne)
{
    qor_test::script_server server(
        {qor_test::script_server::status("500 Internal Server Error"), list("12a,345"), list(","), list("7")});
    Fixture fixture(url(server));
    fixture.writeCache("12");
    auto checker = fixture.make();
    ASSERT_TRUE(checker->refresh());
    ASSERT_TRUE(finished(*checker));
    EXPECT_EQ(fixture.stamp(), "") << "a failure leaves the stamp";
    EXPECT_EQ(joined(checker->freePrefixes()), "12");

    ASSERT_TRUE(checker->refresh()) << "the next refresh tries again";
    ASSERT_TRUE(finished(*checker));
    EXPECT_EQ(joined(checker->freePrefixes()), "12") << "a piece with a letter is refused";
    EXPECT_EQ(qor::test::read_file(fixture.cacheFile()), "12");
    EXPECT_EQ(fixture.stamp(), "600000000.00000000") << "but the stamp moves on";

    fixture.now += 86400;
    ASSERT_TRUE(checker->refresh());
    ASSERT_TRUE(finished(*checker));
    EXPECT_EQ(joined(checker->freePrefixes()), "12") << "only empty pieces: refused";
    EXPECT_FALSE(checker->isFree("0509876543"));
    EXPECT_EQ(fixture.stamp(), "600086400.00000000");

    fixture.context.getSettings()->getOrCreateSpecific("quintrel")["lastFreeNumbersResponse"].text =
        qor::stable_string::intern("abc");
    ASSERT_TRUE(checker->refresh()) << "a stamp that is no number counts as 0";
    ASSERT_TRUE(finished(*checker));
    EXPECT_EQ(joined(checker->freePrefixes()), "7");
}

TEST(QuintrelFreeNumbers, NoAnswerIsTriedAgain)
{
    // The connection closes before any answer, then the list comes.
    qor_test::script_server server({qor_test::script_server::reply{}, list("12")});
    Fixture fixture(url(server));
    auto checker = fixture.make();
    ASSERT_TRUE(checker->refresh());
    ASSERT_TRUE(finished(*checker));
    EXPECT_EQ(fixture.stamp(), "");
    EXPECT_TRUE(checker->freePrefixes().empty());
    ASSERT_TRUE(checker->refresh());
    ASSERT_TRUE(finished(*checker));
    EXPECT_EQ(joined(checker->freePrefixes()), "12");
}

TEST(QuintrelFreeNumbers, TheProductContextMakesNoCheckerWhileTheKeyIsOff)
{
    Fixture off;
    EXPECT_EQ(off.context.freeNumberChecker(), nullptr);
    EXPECT_EQ(
        dynamic_cast<Softphone::CountryCode::Quintrel::CountryCodeDetector*>(off.context.getCountryCodeDetector()),
        nullptr);
    EXPECT_EQ(dynamic_cast<FreeNumberChecker*>(&off.context.getFreeNumberChecker()), nullptr);
    off.context.applicationDidBecomeActive();
    EXPECT_EQ(off.context.freeNumberChecker(), nullptr);
}

TEST(QuintrelFreeNumbers, TheProductContextKeepsOneCheckerWhileTheKeyIsOn)
{
    qor_test::script_server server({list("12")});
    Fixture on(url(server));
    on.context.getPreferenceKeys()->quintrelSmartContacts.set(true);
    FreeNumberChecker* checker = on.context.freeNumberChecker();
    ASSERT_NE(checker, nullptr);
    EXPECT_EQ(&on.context.getFreeNumberChecker(), checker);
    EXPECT_EQ(on.context.freeNumberChecker(), checker) << "made once";
    on.context.createCountryCodeDetector();
    ASSERT_NE(dynamic_cast<Softphone::CountryCode::Quintrel::CountryCodeDetector*>(on.context.getCountryCodeDetector()),
              nullptr);

    on.context.applicationDidBecomeActive();
    EXPECT_TRUE(checker->isDownloading()) << "becoming active refreshes the list";
    ASSERT_TRUE(finished(*checker)) << server.requests().size();
    CountryInfo info;
    ASSERT_TRUE(on.context.getCountryCodeDetector()->detect("0501234567", info, nullptr));
    EXPECT_EQ(text(info.prefix), "050f") << "the detector asks the context's checker";
}
} // namespace

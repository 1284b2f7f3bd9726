/*
 * Tests how the platform context fills placeholders in service URLs and in stored paths. A fixture
 * moves the per-user data into a temporary folder, builds a context with fixed application names,
 * one account and one caller parameter, and expands templates through a small helper that returns
 * plain text. The path tests first run the bare expander against a resolver of their own, then the
 * same syntax through the context's folders. Readings of the installation's identifier run in a
 * child process, since a process keeps that value once read.
 */
#include "Context/Softphone_Context.h"
#include "Context_TestParts.h"
#include "PreferenceKeys_TestSettings.h"
#include "Softphone/Softphone_Folders.h"
#include "Softphone/Softphone_PathTemplate.h"
#include "Softphone/Softphone_Platform.h"
#include "core/qor_message_loop.h"
#include "core/qor_time.h"
#include "qor_test_folder.h"
#include "qor_test_fork.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace
{
using PreferenceKeys::test::text;
using Softphone::WebService::Encoding;
using Softphone::WebService::Parameters;

// The per-user folders in a folder of the test's own while it lives.
struct PrivateHome
{
    // The folder member is constructed before this body runs and destroyed after the destructor's
    // body, so the override points at an existing folder for as long as it is set.
    PrivateHome() { Softphone::Folders::overrideUserData(PreferenceKeys::test::pathOf(home.root())); }
    ~PrivateHome() { Softphone::Folders::overrideUserData({}); }

    qor::test::temp_folder home;
};

// The engine's platform context over a data folder of the test's own.
struct UrlParametersFixture : ::testing::Test
{
    // The values hold spaces so that encoding shows: the application name "Tessa Phone" comes out
    // of a URL template as "Tessa%20Phone".
    UrlParametersFixture()
    {
        context.setApplicationNames(qor::string("Tessa Phone"), qor::string("tessa"), qor::string("4.2.1"));
        context.setBuildNumber(1234);
        account.children.add(qor::stable_string::intern("password"), qor::stable_string::intern("p w"));
        parameters["user"] = qor::array_const_ref<char>("a b");
    }
    std::string expand(const char* source, Encoding encoding = Encoding::None)
    {
        return text(context.replaceUrlParameters(source, false, encoding, account, &parameters));
    }

    // Declared first, so the private folder is in force before the context is made and is
    // withdrawn only after the context has gone.
    PrivateHome home;
    qor::message_loop loop;
    Registrator::test::EngineGround ground;
    Softphone::PlatformContext context{qor::stable_string::intern("test.app"), ground.parts()};
    qor::xml::tree account{qor::stable_string::intern("account")};
    Parameters parameters;
};

TEST_F(UrlParametersFixture, TemplatesReadTheComputedValues)
{
    const std::string hash = text(context.deviceIdentifier());
    EXPECT_EQ(hash.size(), 40u);
    EXPECT_EQ(hash.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    // An unknown name stays in the text as written, and case counts: "%appid%" is replaced while
    // "%Appid%" stays. A known name without a value vanishes, so five of them between brackets
    // leave "[]". The account's password comes out as asterisks here, and "%password%" alone does
    // not reach it.
    const struct
    {
        const char* source;
        std::string expected;
    } cases[] = {
        {"%appid%|%version%|%build%|%appname%", "test.app|4.2.1|1234|Tessa%20Phone"},
        {"%deviceappidhash%", hash},
        {"*uniqueid*|*platform*|*platformversion*", text(Softphone::Platform::uniqueId()) + "|" +
                                                        text(Softphone::Platform::platformName()) + "|" +
                                                        text(Softphone::Platform::platformVersion())},
        {"*device*|*cpu*|*locale*", text(Softphone::Platform::deviceType()) + "|" +
                                        text(Softphone::Platform::cpuArchitecture()) + "|" +
                                        text(Softphone::Platform::localeName())},
        {"[%mcc%%mcc1%%mnc5%%imei%%campaignTrackingUrl%]%productionBuild%", "[]1"},
        {"%mcc6%|%Appid%", "%mcc6%|%Appid%"},
        {"%user%|%password%|%account[password]%", "a%20b|%password%|*****"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(expand(c.source, Encoding::Url), c.expected) << c.source;

    // The "x" put in beforehand shows that a known but empty value returns true and adds nothing.
    // "user" exists only in the caller's parameters, which this call is not given, hence false.
    qor::string out("x");
    EXPECT_TRUE(context.urlParameterValue(out, "mcc1"));
    EXPECT_EQ(text(out), "x");
    EXPECT_FALSE(context.urlParameterValue(out, "user"));

    // The installation's identifier is the process's once read: a child of its own reads it.
    EXPECT_EQ(qor::test::in_child([&] {
                  const std::string installation = text(context.getInstallationId());
                  return !installation.empty() && expand("%installid%") == installation ? 0 : 1;
              }),
              0);

    // The plain form reveals and encodes nothing.
    EXPECT_EQ(text(Softphone::replaceUrlParametersPlain("%account[password]%/%user%/%appid%", account, &parameters)),
              "p w/a b/test.app");
}

TEST_F(UrlParametersFixture, LocalAndUtcTimeShareTheirFormAndDifferByTheOffset)
{
    const char* const zone = std::getenv("TZ");
    const std::string saved = zone ? zone : "";
    // POSIX zone strings count westward, so "XYZ-3" is three hours ahead of UTC.
    setenv("TZ", "XYZ-3", 1);
    tzset();
    const std::string both = expand("%utcTime%|%localTime%");
    if (zone)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    // The old zone is back before the first assertion, so an ASSERT that leaves the test early
    // cannot pass the changed zone on to other tests.
    tzset();

    // Two times of 24 characters and the bar between them make 49. Within a time, 19 characters of
    // date and clock precede the five of ".000Z".
    ASSERT_EQ(both.size(), 49u) << both;
    const std::string utc = both.substr(0, 24);
    const std::string local = both.substr(25);
    EXPECT_EQ(utc.substr(19), ".000Z");
    EXPECT_EQ(local.substr(19), ".000Z");
    qor::time::parts utcParts;
    qor::time::parts localParts;
    int32_t offset = 0;
    ASSERT_TRUE(qor::time::parts::try_parse_rfc3339(qor::array_const_ref<char>(utc.c_str()), utcParts, offset));
    ASSERT_TRUE(qor::time::parts::try_parse_rfc3339(qor::array_const_ref<char>(local.c_str()), localParts, offset));
    // Both texts end in Z, so both are read as UTC and the difference is the zone's offset itself.
    // The two values may be taken on either side of a second's change, hence 10800 or 10801.
    const int64_t apart = localParts.to_unix_seconds() - utcParts.to_unix_seconds();
    EXPECT_GE(apart, 3 * 3600);
    EXPECT_LE(apart, 3 * 3600 + 1);
}

TEST_F(UrlParametersFixture, PushApplicationIdsFollowTheirPrefix)
{
    EXPECT_EQ(expand("%pushappid%|%pushappid_incoming_call%|%pushappid_other%|%shopappid%"),
              "test.app|test.app|test.app|test.app");
    // Before this the plain application id is used, as no prefix has been provisioned. The
    // settings and then the catalogue have to exist before applyPreferenceValues has a prefix key
    // to fill.
    ASSERT_TRUE(context.createSettings());
    context.createPreferenceKeys();
    EXPECT_EQ(expand("%pushappid%"), "test.app");
    qor::small_string_map<> provisioned;
    provisioned["pushAppIdPrefix"] = qor::array_const_ref<char>("com.push.");
    context.applyPreferenceValues(provisioned);
    EXPECT_EQ(expand("%pushappid%|%pushappid_incoming_call%|%pushappid_other%|%shopappid%"),
              "com.push.test.app|com.push.test.app|com.push.test.app|test.app");
    // The caller's own value gives way; its map is left as it was.
    parameters["pushappid"] = qor::array_const_ref<char>("mine");
    EXPECT_EQ(expand("%pushappid%"), "com.push.test.app");
    EXPECT_EQ(text(parameters.get("pushappid").value), "mine");
    EXPECT_EQ(parameters.get("shopappid").key.size(), 0);
}

TEST_F(UrlParametersFixture, StoresLiveAsLongAsTheCallerKeepsThem)
{
    // A stored pair lasts for one expansion: the spaces round key and value are cut, the load
    // later in the same text finds "v", and the next call finds nothing.
    EXPECT_EQ(expand("%store(k = v )%*load(k)*"), "v");
    EXPECT_EQ(expand("[*load(k)*]"), "[]");
    // With a store handed in by the caller the pair survives from one call to the next. The value
    // ends up encoded once: "v w" becomes "v%20w".
    Parameters store;
    EXPECT_EQ(text(Softphone::Context::replaceUrlParametersStatic(false, Encoding::Url, "%store(k=v w)%", account,
                                                                  nullptr, store)),
              "");
    EXPECT_EQ(text(Softphone::Context::replaceUrlParametersStatic(false, Encoding::Url, "%load(k)%|%appid%", account,
                                                                  nullptr, store)),
              "v%20w|test.app");
}

// In a child: the description reads the installation's identifier, which the process keeps once read.
TEST_F(UrlParametersFixture, TheDeviceDescriptionHoldsItsSeventeenStrings)
{
    const int mismatches = qor::test::in_child([&] {
        const qor::json::dict description = Softphone::makeDeviceDescription();
        const struct
        {
            const char* key;
            std::string value;
        } expected[] = {{"appid", "test.app"},
                        {"build", "1234"},
                        {"version", "4.2.1"},
                        {"mcc1", ""},
                        {"mnc", ""},
                        {"productionBuild", "1"},
                        {"appname", "Tessa Phone"},
                        {"platform", text(Softphone::Platform::platformName())},
                        {"installid", text(context.getInstallationId())}};
        int wrong = description.size() == 17 && !description.find("imei") ? 0 : 1;
        for (const auto& e : expected) {
            const qor::json::value* value = description.find(e.key);
            wrong += !value || text(value->get_string()) != e.value;
        }
        return wrong;
    });
    EXPECT_EQ(mismatches, 0);
}

// A recording resolver in place of the folders: "data" and "dir" are known.
std::string expandPath(const char* path, bool& known)
{
    qor::string out;
    // The resolver's answer decides whether the path counts as known, yet the folder text it wrote
    // is used in both cases: "%dir(a)x%" gives "dir(a)x" and false.
    known = Softphone::expandPlaceholders(
        path,
        Softphone::PlaceholderFolders(
            [](qor::array_const_ref<char> name, const qor::array<qor::string>& arguments, qor::string& folder) {
                folder.append(name == "data" ? qor::array_const_ref<char>("/D") : name);
                if (!arguments.empty()) {
                    folder.push_back('[');
                    for (int32_t i = 0; i < arguments.size(); ++i) {
                        if (i != 0)
                            folder.push_back('|');
                        folder.append(arguments[i]);
                    }
                    folder.push_back(']');
                }
                return name == "data" || name == "dir";
            }),
        out);
    return text(out);
}

TEST(PathPlaceholders, NamesAndArgumentsBecomeFolders)
{
    // An unclosed placeholder stays as text and makes the path unknown, while "%%" is a plain
    // percent sign. Inner brackets protect their commas, so "(a,b),c" is two arguments, and "()"
    // is one empty argument, which is why its brackets are printed. One unknown inner name makes
    // the outer path unknown. Spaces are cut round an argument that a comma ends but stay round
    // the last one.
    const struct
    {
        const char* path;
        const char* expected;
        bool known;
    } cases[] = {
        {"%data%/f", "/D/f", true},
        {"100%% sure/%data%", "100% sure//D", true},
        {"a/%data/f", "a/%data/f", false},
        {"%data%/%x", "/D/%x", false},
        {"%dir(a%/b", "%dir(a%/b", false},
        {"%dir( a , b )%", "dir[a| b ]", true},
        {"%dir(%data%/x, %data% )%", "dir[/D/x| /D ]", true},
        {"%dir((a,b),c)%", "dir[(a,b)|c]", true},
        {"%dir(%in(1,2)%)%", "dir[in[1|2]]", false},
        {"%dir(a)x%", "dir(a)x", false},
        {"%dir()%", "dir[]", true},
        {"", "", true},
    };
    for (const auto& c : cases) {
        bool known = false;
        EXPECT_EQ(expandPath(c.path, known), c.expected) << c.path;
        EXPECT_EQ(known, c.known) << c.path;
    }
}

TEST_F(UrlParametersFixture, StoredPathsBecomeTheContextsFolders)
{
    const std::string data = text(Softphone::Folders::data("test.app").to_native());
    // In these calls expansion hangs on the 0x800 bit: 0x800 and 0xC00 replace the names, 0 and
    // 0x400 return the path untouched.
    EXPECT_EQ(text(context.expandPathPlaceholders("%data%/f", 0x800)), data + "/f");
    EXPECT_EQ(text(context.expandPathPlaceholders("%previews%/%nothing%", 0xC00)), data + "/previews/");
    EXPECT_EQ(text(context.expandPathPlaceholders("%data%/f", 0)), "%data%/f");
    EXPECT_EQ(text(context.expandPathPlaceholders("%data%/f", 0x400)), "%data%/f");
    // Unlike in a URL, an unknown name becomes empty text here; the lone percent sign with no
    // partner stays.
    EXPECT_EQ(text(context.expandPathPlaceholders("%unknown%/50%", 0x800)), "/50%");
    EXPECT_EQ(text(context.expandPathPlaceholders("%recording(%data%)%", 0x800)),
              text(context.folderNames("recording", {context.expandPathPlaceholders("%data%", 0x800)}, 0x800)));
}
} // namespace

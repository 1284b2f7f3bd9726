// The initial screen document read into its settings: a table of small documents, the build's embedded document, and
// the encrypted login file made by openssl with the test's own key.
#include "PreferenceKeys_TestSettings.h"

#include "Provisioning/Provisioning_InitialScreen.h"
#include "qor_test_child.h"
#include "qor_test_folder.h"
#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace
{
using PreferenceKeys::test::text;
using Softphone::Provisioning::InitialScreen;
using Softphone::Provisioning::LoginFileKey;
using Softphone::Provisioning::SignInOption;
using Softphone::Provisioning::TextAlignment;

// Both sides of the login file tests use this key: screenOf reads with it and encrypt writes with
// it. A file therefore opens here when it was made from the same identifier and the same phrase,
// and changing either part on one side alone breaks the match.
const LoginFileKey testKey{qor::string("test.brand.linux"), qor::string("Test+Phrase+12345")};

// A parse failure is recorded with the offending XML, but the test goes on with whatever the tree
// holds. The fatal ASSERT form cannot be used, because it returns without a value and this
// function has to return the tree.
qor::xml::tree parsed(const std::string& xml)
{
    qor::xml::tree document;
    EXPECT_TRUE(document.parse(qor::array_const_ref<char>(xml.data(), int32_t(xml.size())))) << xml;
    return document;
}

// The body is a run of sibling elements, so the root is added here. The parsed tree is a temporary
// that ends with the return statement, while the tests read the screen afterwards, so the screen
// has to hold whatever it needs from the document itself.
InitialScreen screenOf(const std::string& body)
{
    return InitialScreen(parsed("<initialScreen>" + body + "</initialScreen>"), testKey);
}

// Writing the dictionary as one string lets a single comparison cover keys, nesting and values. It
// also fixes the order of the keys and the compact spacing, so expected strings must match both.
std::string json(const qor::json::dict& dict)
{
    return text(qor::json::writer(dict, {}).text());
}

TEST(InitialScreen, EachDocumentGivesItsSettings)
{
    // A row is a name for failure output, the elements to put under the root, and the checks on
    // the resulting screen. The checks receive a const screen of their own, so rows cannot
    // influence each other.
    struct Case
    {
        const char* name;
        std::string body;
        std::function<void(const InitialScreen&)> check;
    };
    const Case cases[] = {
        {"an empty document takes every default", "",
         [](const InitialScreen& s) {
             EXPECT_EQ(s.signInOption, SignInOption::None);
             EXPECT_EQ(s.webPortalType, 1);
             EXPECT_EQ(s.retrySeconds, 30);
             EXPECT_TRUE(s.statusBarLightContent) << "missing reads as true";
             EXPECT_TRUE(s.readPinFromSms);
             EXPECT_FALSE(s.useDnsProxies);
             EXPECT_FALSE(s.displayLocale.has_value());
             EXPECT_TRUE(s.texts.empty());
             EXPECT_TRUE(s.translations.empty());
             EXPECT_TRUE(s.supportedCountries.empty());
             EXPECT_FALSE(s.confirmPhoneNumberService.valid);
         }},
        {"a user name alone disables the sign-in options",
         "<signInOption>both</signInOption><hardcodedLoginString>bob</hardcodedLoginString><cloudId>C1</cloudId>",
         [](const InitialScreen& s) {
             EXPECT_EQ(text(s.hardcodedUsername), "bob");
             EXPECT_EQ(text(s.hardcodedPassword), "");
             // The document asks for both, yet a non-empty user name forces None. Without a colon
             // the whole string counts as the user name and the password stays empty.
             EXPECT_EQ(s.signInOption, SignInOption::None);
         }},
        {"user and password keep the document's cloud id",
         "<hardcodedLoginString>bob:pw</hardcodedLoginString><cloudId>C1</cloudId>",
         [](const InitialScreen& s) {
             EXPECT_EQ(text(s.hardcodedUsername), "bob");
             EXPECT_EQ(text(s.hardcodedPassword), "pw");
             EXPECT_EQ(text(s.cloudId), "C1");
         }},
        {"a cloud id after @ replaces it",
         "<hardcodedLoginString>bob:p:w@CLOUD@x</hardcodedLoginString><cloudId>C1</cloudId>",
         [](const InitialScreen& s) {
             // The first colon ends the user name and the first @ after it ends the password. So
             // bob:p:w@CLOUD@x splits into bob, p:w and CLOUD@x: a colon may occur in the
             // password, and a further @ belongs to the cloud id.
             EXPECT_EQ(text(s.hardcodedPassword), "p:w");
             EXPECT_EQ(text(s.cloudId), "CLOUD@x");
         }},
        {"switches compare the digits exactly",
         "<useDnsProxies>true</useDnsProxies><statusBarLightContent>false</statusBarLightContent>"
         "<readPinFromSms>0</readPinFromSms><mobileIron>1</mobileIron><webviewDebug> 1</webviewDebug>",
         [](const InitialScreen& s) {
             // The word true is not the digit 1, so this switch keeps its default of false.
             EXPECT_FALSE(s.useDnsProxies);
             EXPECT_TRUE(s.statusBarLightContent) << "only \"0\" turns it off";
             EXPECT_FALSE(s.readPinFromSms);
             EXPECT_TRUE(s.mobileIron);
             EXPECT_TRUE(s.webviewDebug) << "the parser trims element text";
         }},
        {"alignments ignore letter case, sign-in options do not",
         "<cloudIdAlignment>CENTER</cloudIdAlignment><passwordAlignment>middle</passwordAlignment>"
         "<signInOption>QrCode</signInOption>",
         [](const InitialScreen& s) {
             EXPECT_EQ(s.cloudIdAlignment, TextAlignment::Center);
             // An unknown word such as middle falls back to Default.
             EXPECT_EQ(s.passwordAlignment, TextAlignment::Default);
             // QrCode differs from the accepted qrCode in its first letter alone, and that is
             // enough to give None.
             EXPECT_EQ(s.signInOption, SignInOption::None);
         }},
        {"a retry time must be a whole number", "<retrySeconds>12a</retrySeconds>",
         [](const InitialScreen& s) { EXPECT_EQ(s.retrySeconds, 30); }},
        {"a whole number is taken", "<retrySeconds>-5</retrySeconds><signInOption>qrCode</signInOption>",
         [](const InitialScreen& s) {
             // A sign is part of a whole number, and the value is passed on without being clamped
             // to a range.
             EXPECT_EQ(s.retrySeconds, -5);
             EXPECT_EQ(s.signInOption, SignInOption::QrCode);
         }},
        {"the alpha portal", "<webPortalType>alpha</webPortalType>",
         [](const InitialScreen& s) { EXPECT_EQ(s.webPortalType, 3); }},
        {"an unknown portal is production", "<webPortalType>unknown</webPortalType>",
         [](const InitialScreen& s) { EXPECT_EQ(s.webPortalType, 1); }},
        {"texts that are no object", "<texts>[1, 2]</texts>",
         [](const InitialScreen& s) {
             // The raw text is kept even when it cannot be used. An array is valid JSON but has no
             // keys, so the dictionary beside it stays empty.
             EXPECT_EQ(text(s.textsSource), "[1, 2]");
             EXPECT_TRUE(s.texts.empty());
         }},
        {"texts that are an object", "<texts>{\"a\": \"b\"}</texts>",
         [](const InitialScreen& s) { EXPECT_EQ(json(s.texts), "{\"a\":\"b\"}"); }},
        {"locales: en is the default, a later one wins, none is the override",
         "<passwordText lang=\"fr\">un</passwordText><passwordText lang=\"fr\">deux</passwordText>"
         "<passwordText lang=\"en\">Password</passwordText><passwordText>Secret</passwordText>",
         [](const InitialScreen& s) {
             // The lang attribute picks the inner key: en becomes _default, no attribute becomes
             // _default_override, and other codes are used as they are. Of the two fr elements the
             // second replaces the first, leaving deux.
             EXPECT_EQ(json(s.translations), "{\"initial_screen_password\":{\"_default\":\"Password\","
                                             "\"_default_override\":\"Secret\",\"fr\":\"deux\"}}");
         }},
        {"link keys only for the links there are",
         "<cloudLinks><link><title>Sign up</title><url>u</url></link></cloudLinks>",
         [](const InitialScreen& s) {
             // The number in the key is the link's position counted from zero, so one link yields
             // link0 and no link1. Its title has no lang attribute and is therefore stored as the
             // override.
             EXPECT_EQ(json(s.translations), "{\"initial_screen_cloud_link0\":{\"_default_override\":\"Sign up\"}}");
             EXPECT_EQ(s.cloudLinks.children.size(), 1);
         }},
        {"troubleshooting methods and rules",
         "<troubleshooting method=\"post\" target=\"https://t.example\">"
         "<match identifier=\"crash\"><method>email</method><target>a@b</target></match>"
         "<match><method>fax</method></match><other/></troubleshooting>",
         [](const InitialScreen& s) {
             // The method words become numbers: post is 2 and email is 1, while an unknown word
             // such as fax gives 0.
             EXPECT_EQ(s.troubleshooting.method, 2);
             EXPECT_EQ(text(s.troubleshooting.target), "https://t.example");
             // Two match elements give two rules; the other element is skipped, and a match
             // without an identifier still counts. The fatal check guards the indexing below and
             // leaves just this lambda, so the remaining rows still run.
             ASSERT_EQ(s.troubleshooting.rules.size(), 2);
             EXPECT_EQ(text(s.troubleshooting.rules[0].identifier), "crash");
             EXPECT_EQ(s.troubleshooting.rules[0].method, 1);
             EXPECT_EQ(text(s.troubleshooting.rules[0].target), "a@b");
             EXPECT_EQ(text(s.troubleshooting.rules[1].identifier), "");
             EXPECT_EQ(s.troubleshooting.rules[1].method, 0);
         }},
        {"lists keep their empty pieces",
         "<supportedCountries>de, fr,,</supportedCountries>"
         "<supportedCloudIds> A </supportedCloudIds><displayLocale/>",
         [](const InitialScreen& s) {
             // Splitting at the three commas gives four pieces: de, fr and two empty ones. The
             // blank before fr is trimmed, but empty pieces are not dropped.
             ASSERT_EQ(s.supportedCountries.size(), 4);
             EXPECT_EQ(text(s.supportedCountries[1]), "fr");
             EXPECT_EQ(text(s.supportedCountries[3]), "");
             ASSERT_EQ(s.supportedCloudIds.size(), 1);
             EXPECT_EQ(text(s.supportedCloudIds[0]), "A");
             ASSERT_TRUE(s.displayLocale.has_value()) << "an empty element still sets it";
             EXPECT_EQ(text(*s.displayLocale), "");
         }},
        {"the cloud id fills the URL templates",
         "<cloudId>QOLMA_NORD</cloudId><firstScreenUrl>https://start.example/?c=%fullcode%</firstScreenUrl>"
         "<webRegistrationUrl>https://reg.example/%fullcode%/x</webRegistrationUrl>",
         [](const InitialScreen& s) {
             EXPECT_EQ(text(s.firstScreenUrl), "https://start.example/?c=QOLMA_NORD");
             EXPECT_EQ(text(s.webRegistrationUrl), "https://reg.example/QOLMA_NORD/x");
         }},
        {"the phone confirmation service is a request description",
         "<confirmPhoneNumberServiceUrl>https://c.example</confirmPhoneNumberServiceUrl>"
         "<confirmPhoneNumberServicePostData>n=1</confirmPhoneNumberServicePostData>",
         [](const InitialScreen& s) {
             EXPECT_TRUE(s.confirmPhoneNumberService.valid);
             EXPECT_EQ(text(s.confirmPhoneNumberService.postData), "n=1");
         }},
    };
    // The trace adds the row's name to any failure inside its check. The screen is a temporary
    // that lives until the check returns, so a check must not keep references to it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.check(screenOf(c.body));
    }
}

TEST(InitialScreen, TheEmbeddedDocumentCarriesTheBuildsValues)
{
    qor::xml::tree document;
    // Nothing below means anything without the document, hence the fatal check. The expected
    // values mirror that document and have to be changed together with it.
    ASSERT_TRUE(document.load_file(PreferenceKeys::test::pathOf(INITIAL_SCREEN_DOCUMENT)));
    const InitialScreen screen(document, testKey);
    EXPECT_EQ(text(screen.cloudId), "QOLMA_NORD");
    // InputFields also shows that the document sets no user name, since a user name would have
    // forced None.
    EXPECT_EQ(screen.signInOption, SignInOption::InputFields);
    EXPECT_EQ(screen.webPortalType, 1);
    EXPECT_FALSE(screen.useDnsProxies);
    EXPECT_FALSE(screen.allowEmptyProvisioning);
    EXPECT_TRUE(screen.supportedCountries.empty());
    EXPECT_TRUE(screen.cloudLinks.name.empty()) << "the element is commented out";
    // There is no _default key here because that one comes from an element marked en.
    EXPECT_EQ(json(screen.translations.get("initial_screen_password").get_dict()),
              "{\"_default_override\":\"Senha\",\"fr\":\"Mot de passe\"}");
    EXPECT_FALSE(screen.translations.find("initial_screen_cloud_link0"));
    EXPECT_EQ(text(screen.value("nextButtonText")), "Next") << "elements without a member stay readable";
    EXPECT_EQ(text(screen.value("desktopth_color_base_primary")), "#d20d54");
    EXPECT_EQ(text(screen.value("noSuchElement")), "");
}

// GoogleTest builds a new fixture for each test, so each one gets its own folder and no login file
// is left over from another. The openssl program must be available to run these tests.
struct InitialScreenLoginFile : ::testing::Test
{
    qor::test::temp_folder folder;

    // The login document encrypted by openssl with the key of the identifier and pass phrase.
    void encrypt(const std::string& plain, const LoginFileKey& key)
    {
        // The identifier and the phrase are joined with no separator. The digest covers every
        // byte, so even an added line break would produce a different key.
        qor::test::write_file(folder / "key.txt", text(key.applicationId) + text(key.passPhrase));
        // The -r form prints the hex digest first on the line, which lets the key be cut from the
        // start of the output. SHA-1 gives 40 hex digits; the first 32 are the 16 bytes AES-128
        // needs, and the last 8 go unused.
        const qor::test::child_result digest =
            qor::test::run_child({"openssl", "dgst", "-sha1", "-r", (folder / "key.txt").string()}, folder);
        // A fatal check leaves this helper but not the test that called it, so callers wrap the
        // call in ASSERT_NO_FATAL_FAILURE to stop as well.
        ASSERT_EQ(digest.exit_code, 0) << digest.errors;
        qor::test::write_file(folder / "plain.xml", plain);
        // Passing the key with -K uses it directly, so openssl writes no salt header. Counter mode
        // adds no padding either, and login.bin is exactly as long as the plain text.
        const qor::test::child_result made =
            qor::test::run_child({"openssl", "enc", "-aes-128-ctr", "-K", digest.output.substr(0, 32), "-iv",
                                  "00000000000000000000000000000000", "-in", (folder / "plain.xml").string(), "-out",
                                  (folder / "login.bin").string()},
                                 folder);
        ASSERT_EQ(made.exit_code, 0) << made.errors;
    }
    std::string pointingAtTheFile(const std::string& more = "") const
    {
        return "<hardcodedLoginPath>" + (folder / "login.bin").string() + "</hardcodedLoginPath>" + more;
    }
};

TEST_F(InitialScreenLoginFile, AFileMadeWithTheKeyGivesItsThreeValues)
{
    // Longer than one block, so that the counter's increment is exercised.
    ASSERT_NO_FATAL_FAILURE(encrypt("<login><username>alice-from-the-file</username><password>pa55-word-of-alice"
                                    "</password><cloudId>FILE_CLOUD</cloudId></login>",
                                    testKey));
    // The recorder has to exist before the screen is built, because the messages are logged during
    // construction.
    qor_test::incident_recorder log;
    const InitialScreen screen = screenOf(pointingAtTheFile("<cloudId>DOC</cloudId><signInOption>both</signInOption>"));
    EXPECT_EQ(text(screen.hardcodedUsername), "alice-from-the-file");
    EXPECT_EQ(text(screen.hardcodedPassword), "pa55-word-of-alice");
    // The file's cloud id wins over the DOC given in the document.
    EXPECT_EQ(text(screen.cloudId), "FILE_CLOUD");
    EXPECT_EQ(screen.signInOption, SignInOption::None);
    EXPECT_EQ(log.count("Enforcing SignInOptions None because of non empty hardcoded username."), 1);
}

TEST_F(InitialScreenLoginFile, AWrongPhraseOrAMissingFileLeavesNoCredentials)
{
    ASSERT_NO_FATAL_FAILURE(encrypt("<login><username>alice</username><password>pw</password></login>",
                                    LoginFileKey{testKey.applicationId, qor::string("Other+Phrase+1234")}));
    {
        // The inner scope ends this recorder before the second one starts, so the two counts stay
        // apart.
        qor_test::incident_recorder log;
        const InitialScreen screen =
            screenOf(pointingAtTheFile("<hardcodedLoginString>bob:pw@CLOUD</hardcodedLoginString>"));
        // Counter mode has no check of its own: a wrong key still decrypts, but to bytes that are
        // not XML. The failure therefore shows up in parsing, not in loading.
        EXPECT_EQ(log.count("Bundled login xml parsing failed."), 1);
        EXPECT_EQ(text(screen.hardcodedUsername), "") << "what the login string gave is cleared too";
        EXPECT_EQ(text(screen.hardcodedPassword), "");
        EXPECT_EQ(text(screen.cloudId), "CLOUD") << "an empty cloud id from the file keeps the one before";
    }
    std::filesystem::remove(folder / "login.bin");
    qor_test::incident_recorder log;
    const InitialScreen screen = screenOf(pointingAtTheFile("<hardcodedLoginString>bob</hardcodedLoginString>"));
    // With the file gone but its path still in the document, the earlier step fails and a
    // different message is logged. The user name bob from the login string is cleared in this case
    // too.
    EXPECT_EQ(log.count("Bundled login xml loading failed."), 1);
    EXPECT_EQ(text(screen.hardcodedUsername), "");
}
} // namespace

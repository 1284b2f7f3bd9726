// The start-screen document on the desktop, over small documents and the embedded one: the screen it chooses, the
// texts it installs for the screens, the values the desktop reads and its colours in the sign-in style sheet.
#include "DesktopApplicationTestSupport.h"
#include "MainWindow/ProvisioningScreens.h"
#include "Provisioning/ClassicProvisioningScreen.h"
#include "ProvisioningScreenTestSupport.h"
#include "Softphone/Softphone_Platform.h"
#include "Theme/Resources.h"
#include "Utils/SystemUtils.h"
#include "Widgets/IconLineEdit.h"

#include <gtest/gtest.h>

namespace
{
// The log sink and the preferred locales are process-wide, so the destructor clears both;
// otherwise the language of one test would decide the texts of the next.
class StartScreenDesktopTest : public softphone_test::ProvisioningScreenFixture
{
protected:
    // The shared pointer takes over the sink, and the raw member is valid only as long as the sink
    // is held there.
    StartScreenDesktopTest() { Logging::setCustomSink(qor::shared_ptr<Logging::Sink>(sink)); }
    ~StartScreenDesktopTest() override
    {
        Logging::setCustomSink({});
        Softphone::Platform::setPreferredLocales({});
    }
    static void useLanguage(const char* language)
    {
        qor::array<qor::string> locales;
        locales.push_back(qor::string(language));
        Softphone::Platform::setPreferredLocales(locales);
    }
    // Looks the key up at each call, so the result follows the language and the document texts in
    // force at that moment.
    static std::string tr(const char* key) { return GuiTranslate::translate(key).toStdString(); }

    softphone_test::CollectingSink* sink = new softphone_test::CollectingSink;
};

// A null screen fails each cast and reads "other", so a screen that was not made shows up as a
// mismatch and not as a crash.
const char* screenKind(BaseProvisioningScreen* screen)
{
    if (dynamic_cast<WizardPhoneNumberScreen*>(screen))
        return "wizard";
    if (dynamic_cast<WebProvisioningScreen*>(screen))
        return "web";
    if (dynamic_cast<ClassicProvisioningScreen*>(screen))
        return "classic";
    return "other";
}

TEST_F(StartScreenDesktopTest, TheDocumentChoosesTheScreen)
{
    // The second row holds both addresses and fixes the precedence: phone number confirmation wins
    // over web registration. With neither, the classic screen is the fallback. Names under
    // .invalid are reserved and never resolve.
    const struct
    {
        const char* elements;
        const char* screen;
    } rows[] = {
        {"<confirmPhoneNumberServiceUrl>https://confirm.invalid</confirmPhoneNumberServiceUrl>", "wizard"},
        {"<confirmPhoneNumberServiceUrl>https://confirm.invalid</confirmPhoneNumberServiceUrl>"
         "<webRegistrationUrl>https://web.invalid</webRegistrationUrl>",
         "wizard"},
        {"<webRegistrationUrl>https://web.invalid/%fullcode%</webRegistrationUrl><cloudId>ACME</cloudId>", "web"},
        {"", "classic"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.elements);
        const std::unique_ptr<BaseProvisioningScreen> screen =
            makeProvisioningScreen(describe(std::string("<initialScreen>") + row.elements + "</initialScreen>"));
        EXPECT_STREQ(screenKind(screen.get()), row.screen);
    }
    // The temporary screen lives until the end of the statement, and screenKind returns a literal,
    // so the comparison reads no freed memory.
    EXPECT_STREQ(screenKind(makeProvisioningScreen(nullptr).get()), "classic") << "no document";
    EXPECT_STREQ(screenKind(makeProvisioningScreen(SystemUtils::builtInInitialScreen()).get()), "classic");
}

TEST_F(StartScreenDesktopTest, TheDocumentsTextsReplaceTheBuiltInOnesOnEveryScreen)
{
    const std::shared_ptr<const Softphone::Provisioning::InitialScreen> builtIn = SystemUtils::builtInInitialScreen();
    ASSERT_TRUE(builtIn);
    useLanguage("en");
    // Made for its side effect: creating the screen installs the document's texts, which tr then
    // finds.
    const std::unique_ptr<BaseProvisioningScreen> screen = makeProvisioningScreen(builtIn);
    EXPECT_EQ(tr("initial_screen_password"), "Senha");
    EXPECT_EQ(tr("initial_screen_sign_in"), "Entrar");
    EXPECT_EQ(tr("initial_screen_cloud_id"), "Usuário");
    useLanguage("fr");
    // No new screen was made after the change of language, so the installed texts are chosen by
    // language at lookup and not at creation.
    EXPECT_EQ(tr("initial_screen_password"), "Mot de passe");

    useLanguage("en");
    // The texts element is not valid JSON; that must not cost the document its passwordText.
    const std::unique_ptr<BaseProvisioningScreen> other = makeProvisioningScreen(
        describe("<initialScreen><passwordText>Kennwort</passwordText><texts>{not json</texts></initialScreen>"));
    EXPECT_EQ(tr("initial_screen_password"), "Kennwort") << "the element texts without the texts overlay";
    // The language is still "en", for which the entry has no text of its own, so "_default"
    // applies.
    const std::unique_ptr<BaseProvisioningScreen> third = makeProvisioningScreen(describe(
        R"(<initialScreen><texts>{"initial_screen_cloud_id": {"_default": "Konto"}}</texts></initialScreen>)"));
    EXPECT_EQ(tr("initial_screen_cloud_id"), "Konto");
    EXPECT_NE(tr("initial_screen_password"), "Kennwort") << "the overlay of the document before is replaced";
}

TEST_F(StartScreenDesktopTest, TheValuesTheDesktopReads)
{
    const auto read = [](const std::string& elements) {
        return describe("<initialScreen>" + elements + "</initialScreen>");
    };
    // The type is matched with its case: "Beta" gives 1, while "beta" gives 2.
    EXPECT_EQ(int(read("<webPortalType>Beta</webPortalType>")->webPortalType), 1);
    EXPECT_EQ(int(read("<webPortalType>beta</webPortalType>")->webPortalType), 2);
    // The number is read up to the unit, so "30s" gives 30, and an explicit 0 stays 0.
    EXPECT_EQ(read("<retrySeconds>30s</retrySeconds>")->retrySeconds, 30);
    EXPECT_EQ(read("<retrySeconds>0</retrySeconds>")->retrySeconds, 0);
    EXPECT_EQ(read("<supportedCountries>AT, DE</supportedCountries>")->supportedCountries.size(), 2);

    const std::shared_ptr<const Softphone::Provisioning::InitialScreen> hardcoded =
        read("<cloudId>BUILD</cloudId><hardcodedLoginString>u:p@acme</hardcodedLoginString>");
    // The part after the @ of the hardcoded login replaces the cloudId element: "u:p@acme" gives
    // "acme", not "BUILD".
    EXPECT_EQ(std::string(hardcoded->cloudId.data(), size_t(hardcoded->cloudId.size())), "acme");
    ClassicProvisioningScreen screen(hardcoded);
    auto* field = screen.findChild<IconLineEdit*>(QStringLiteral("classic_cloud_id"));
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(field->text().isEmpty()) << "the screen still asks for the user's input";
    EXPECT_TRUE(screen.userName().empty());
}

TEST_F(StartScreenDesktopTest, TheDocumentsColoursFillTheSignInStyleSheet)
{
    const std::shared_ptr<const Softphone::Provisioning::InitialScreen> builtIn = SystemUtils::builtInInitialScreen();
    ASSERT_TRUE(builtIn);
    // Pins the colour of the embedded document, since the checks below compare with this literal.
    ASSERT_EQ(builtIn->value("desktopth_color_base_primary"), qor::string("#d20d54"));
    Resources::instance().applyProvisioningStyle(*qApp, builtIn.get());
    EXPECT_EQ(Resources::instance().colorValue(QStringLiteral("desktopth_color_base_primary")).toLower().toStdString(),
              "#d20d54");
    EXPECT_TRUE(qApp->styleSheet().contains(QStringLiteral("#d20d54"), Qt::CaseInsensitive));

    // The default has to be read after the document is withdrawn; before this call the lookup
    // would still give the document's colour.
    Resources::instance().applyProvisioningStyle(*qApp, nullptr);
    const QString defaultPrimary = Resources::instance().colorValue(QStringLiteral("desktopth_color_base_primary"));
    // The described document is a temporary that lives until the call returns, which is long
    // enough for the raw pointer.
    Resources::instance().applyProvisioningStyle(
        *qApp,
        describe("<initialScreen><desktopth_color_base_primary></desktopth_color_base_primary></initialScreen>").get());
    EXPECT_EQ(Resources::instance().colorValue(QStringLiteral("desktopth_color_base_primary")).toStdString(),
              defaultPrimary.toStdString())
        << "an empty element keeps the default colour";
    // The application object is shared by the tests, so its style sheet is emptied again.
    qApp->setStyleSheet({});
}
} // namespace

/*
 * Starts the engine with Softphone::init in a temporary user folder and checks what the running
 * context is made of: identity, history, codecs, message transports, cloud sign-in and themes.
 * StartedEngine carries that state from its constructor to its destructor, and the tests reach the
 * engine through Context::current() and Implementation::instance(). Both are process-wide, so a
 * test has to end its engine before the next one starts. Objects that must hear from the engine,
 * such as a toast service or a theme delegate, are declared before it and therefore outlive it.
 */
#include "MainWindow/SoftphoneInit.h"
#include "TestPaths.h"

#include "EngineBridge/Delegates.h"
#include "SoftphoneGuiTestSupport.h"
#include "Theme/Resources.h"
#include "Utils/QtText.h"
#include "Widgets/TabButton.h"

#include "Registrator_TestEngine.h"

#include "Account/Registrator_Account.h"
#include "Contacts/ProviderAppInterface_Desktop.h"
#include "Context/Softphone_Context.h"
#include "Context/Softphone_SdkContext.h"
#include "EventHistory/EventHistory_SqlStorage.h"
#include "Interface/Softphone_Implementation.h"
#include "Messaging/Messaging_Gateways.h"
#include "Messaging/Messaging_Transports.h"
#include "Notification/Notification_Toast.h"
#include "OAuth/OAuth_AccountManagers.h"
#include "OAuth/OAuth_GoogleAccountManager.h"
#include "OAuth/OAuth_Office365AccountManager.h"
#include "Softphone/Softphone_Folders.h"
#include "core/qor_message_loop.h"
#include "rtp/Rtp_Settings.h"
#include "siphone/Siphone_Shared.h"
#include "siphone/Siphone_SupportedCodecs.h"

#include "qor_test_folder.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>

#include <filesystem>
#include <string>
#include <vector>

namespace
{
// Copies by length, so the viewed characters need no terminating zero.
std::string text(qor::array_const_ref<char> value)
{
    return std::string(value.data(), size_t(value.size()));
}

// Joins the identifiers in list order, with a comma before each one but the first: "0", then
// "0,102". Comparing two results therefore compares the order of the codecs as well as their set.
std::string identifiers(const Rtp::Codec::List& codecs)
{
    std::string out;
    for (const Rtp::Codec::Description& codec : codecs)
        out += (out.empty() ? "" : ",") + text(codec.identifier);
    return out;
}

// The engine of `Softphone::init` in a user folder of the test's own, ended with the application's clean-up.
class StartedEngine
{
public:
    // The members are already built when this body runs, so the message loop and the folder exist
    // before init and the count starts at 0.
    StartedEngine()
    {
        qor::filesystem2::path userData;
        userData.parse_utf8(home.root().string().c_str());
        // The override has to come before init, so that the engine finds its folders under the
        // temporary root from the start.
        Softphone::Folders::overrideUserData(userData);
        started = Softphone::init({}, [&](Softphone::Preferences&) { ++preferenceCalls; });
    }
    ~StartedEngine()
    {
        // Runs before the members are destroyed, so the engine ends while its loop and folder
        // still exist. A test may have deleted the root itself; instance() is then null and the
        // delete does nothing.
        delete Softphone::Implementation::instance();
        Softphone::Folders::overrideUserData({});
    }

    qor::message_loop loop;
    qor::test::temp_folder home;
    int preferenceCalls = 0;
    bool started = false;
};

// No StartedEngine here, as its loop member would supply the very thing this test leaves out. A
// refused start must also leave no half-made context or root behind.
TEST(SoftphoneInit, WithoutAMessageLoopTheEngineDoesNotStart)
{
    EXPECT_FALSE(Softphone::init({}, {}));
    EXPECT_EQ(Softphone::Context::current(), nullptr);
    EXPECT_EQ(Softphone::Implementation::instance(), nullptr);
}

TEST(SoftphoneInit, TheEngineStartsOnceWithTheBuildsIdentity)
{
    StartedEngine engine;
    ASSERT_TRUE(engine.started);
    Softphone::Context* context = Softphone::Context::current();
    ASSERT_NE(context, nullptr);
    Softphone::Implementation* root = Softphone::Implementation::instance();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(engine.preferenceCalls, 1);
    EXPECT_EQ(context->maxAccounts(), 1) << "the product's context";
    EXPECT_EQ(text(Softphone::replaceUrlParametersPlain("%build%", qor::xml::tree(), nullptr)), "2025704");

    // The application's clean-up deletes the root, and the last hold the context.
    delete root;
    // The context pointer taken above dangles from here on, so the check asks for the current one
    // again.
    EXPECT_EQ(Softphone::Implementation::instance(), nullptr);
    EXPECT_EQ(Softphone::Context::current(), nullptr);
}

TEST(SoftphoneInit, TheEngineRunsOnTheProductsParts)
{
    StartedEngine engine;
    ASSERT_TRUE(engine.started);
    Softphone::Context& context = *Softphone::Context::current();

    // The history kept by default: the plain database in the data folder.
    auto* history = dynamic_cast<Softphone::EventHistory::SqlStorage*>(context.getEventHistoryStorage());
    ASSERT_NE(history, nullptr);
    EXPECT_TRUE(history->hasDatabase());
    const std::filesystem::path data = text(Softphone::Folders::data(context.getApplicationId()).to_native());
    EXPECT_TRUE(std::filesystem::exists(data / "eventHistory.db"));

    // The phones run every codec of the platform, and a new SIP account offers them.
    Siphone::Shared* phones = context.getPhoneEnvironment();
    ASSERT_NE(phones, nullptr);
    // Fixes the order too: a codec moved within the list fails here just like a missing one.
    EXPECT_EQ(identifiers(phones->audioCodecs()), "0,102,103,107,18,3,8,9");
    EXPECT_EQ(identifiers(Siphone::SupportedCodecs::audio()), identifiers(phones->audioCodecs()));
    PreferenceKeys::Settings& settings = *context.getSettings();
    Registrator::Account sip(Registrator::test::storeAccountIn(settings, "a1", {{"allowMessage", "1"}}, {}), settings);
    Rtp::Settings offer;
    sip.fillRtpSettings(offer);
    const std::string offered = identifiers(offer.perNetworkType[0].audioCodecs);
    EXPECT_NE(offered.find("0"), std::string::npos) << offered;
    EXPECT_NE(offered.find("8"), std::string::npos) << offered;

    // Messages go over SIP MESSAGE, and over an operator's SMS gateway for its accounts.
    Softphone::Messaging::TransportFactory* messaging = context.getMessagingFactory();
    ASSERT_NE(messaging, nullptr);
    EXPECT_EQ(messaging->outgoingKind({sip, "regular", nullptr, history}),
              Softphone::Messaging::TransportKinds::simple);
    Registrator::Account gateway(
        Registrator::test::storeAccountIn(settings, "a2", {{"host", "sip.example-betamax"}, {"username", "u1"}}, {}),
        settings);
    // The request differs from the one before only in its account, so the other kind of transport
    // must follow from that account's settings.
    EXPECT_EQ(messaging->outgoingKind({gateway, "regular", nullptr, history}),
              Softphone::Messaging::OutgoingTransport::Betamax::kindToken);
}
// The running context's cloud contact sources sign in through the desktop's prompts: an expired Google or Office 365
// token reported by the engine's account manager shows the token notification.
TEST(SoftphoneInit, TheCloudSourcesSignInThroughTheDesktopPrompts)
{
    // Installs itself as the toast service and keeps the identity of each toast. It is declared
    // before the engine, so it is still installed while the engine shuts down.
    struct Toasts final : Notification::ToastService
    {
        Toasts() { install(this); }
        ~Toasts() override { install(nullptr); }
        void showToast(const Notification::Toast& toast) override { identities.push_back(toast.identity); }
        bool dismissToast(uintptr_t) override { return false; }
        std::vector<uintptr_t> identities;
    } toasts;
    StartedEngine engine;
    ASSERT_TRUE(engine.started);
    Softphone::OAuth::AccountManagers* managers = Softphone::OAuth::AccountManagers::current();
    ASSERT_NE(managers, nullptr);
    ASSERT_NE(managers->google(), nullptr);
    EXPECT_NE(
        dynamic_cast<Softphone::Contacts::Source::GoogleAppInterface_Desktop*>(managers->google()->appInterface()),
        nullptr);
    managers->google()->onTokenExpired();
    managers->office365()->onTokenExpired();
    const uintptr_t identity = Softphone::Contacts::Source::BaseAppInterface_Desktop::tokenNotificationIdentity;
    // Both providers use one identity, and each expiry makes its own show request, hence the same
    // number twice.
    EXPECT_EQ(toasts.identities, (std::vector<uintptr_t>{identity, identity}));
}

qor::filesystem2::path themeArchive(const char* name)
{
    qor::filesystem2::path path;
    path.parse_utf8((softphone_test::themeTestData() / name).string().c_str());
    return path;
}

// The provider's new theme while the program runs: the context unpacks the archive into the theme folder, and its
// notice reloads the theme and tells the screens (a selected tab takes the new colour); an archive without
// "meta.json" installs nothing.
TEST(SoftphoneInit, AThemeArchiveIsInstalledAndItsNoticeReloadsTheThemeAndTellsTheScreens)
{
    softphone_test::OffscreenApplication offscreen;
    struct Screen final : ThemeDelegate
    {
        // Samples the style sheet at the moment of the notice. A screen told before the reload
        // would record false, so a single true proves both the order and that the notice came
        // once.
        void onApplicationThemeUpdated() override { sheets.push_back(qApp->styleSheet().contains("#204060")); }
        std::vector<bool> sheets;
    } screen;
    {
        // The inner block ends the tab and the engine, with its user folder, before the last
        // reload below.
        StartedEngine engine;
        ASSERT_TRUE(engine.started);
        auto* context = dynamic_cast<Softphone::SdkContext*>(Softphone::Context::current());
        ASSERT_NE(context, nullptr);
        Resources& resources = Resources::instance();
        // Loads the theme for this engine's folder first, so that the sheet kept for comparison
        // does not stem from an earlier test.
        resources.reload();
        const QString before = qApp->styleSheet();
        TabButton tab(9, QStringLiteral("history"), QStringLiteral("History"), nullptr);
        tab.setSelected(true);
        const QLabel* title = tab.findChild<QLabel*>(QStringLiteral("title"));
        ASSERT_NE(title, nullptr);
        // The title must not have the archive's colour yet, or the last check of the block would
        // prove nothing.
        EXPECT_NE(title->styleSheet(), QStringLiteral("QLabel {color:#123456;}"));
        const std::filesystem::path theme = QtText::fromPath(resources.themeFolder()).toStdString();

        EXPECT_FALSE(context->applyThemeFile("ACME", themeArchive("none.zip")));
        EXPECT_FALSE(std::filesystem::exists(theme / "meta.json"));
        EXPECT_EQ(qApp->styleSheet(), before) << "nothing reloaded";
        EXPECT_TRUE(screen.sheets.empty());

        EXPECT_TRUE(context->applyThemeFile("ACME", themeArchive("retheme.zip")));
        EXPECT_TRUE(std::filesystem::is_regular_file(theme / "meta.json"));
        // Installing and showing are two steps: applyThemeFile only puts the files in place, and
        // onThemeUpdated makes the program use them.
        EXPECT_EQ(qApp->styleSheet(), before) << "not before the notice";
        context->onThemeUpdated("ACME");
        EXPECT_EQ(screen.sheets, std::vector<bool>{true}) << "the screens told after the reload";
        EXPECT_EQ(resources.colorValue(QStringLiteral("desktopth_color_bg_main")), QStringLiteral("#204060"));
        // The tab was selected before the install and has not been touched since, so its new
        // colour can only have come with the notice.
        EXPECT_EQ(title->styleSheet(), QStringLiteral("QLabel {color:#123456;}"));
    }
    // Resources outlives the block, so it is loaded once more without the engine's folder, to keep
    // the archive's colours out of later tests.
    Resources::instance().reload();
}
} // namespace

// The Google and Office 365 sign-in prompts offscreen, one table for both: their names, the authorization code, the
// sign-in page asked for and answered Yes or No through the real box, the page without a receiver, the expired-token
// notification and where it leads, and the subscription warning.
#include "SignInPrompts_Test.h"
#include "Contacts/ProviderAppInterface_Desktop.h"
#include "Context/Softphone_SettingsProviders.h"
#include "OAuth/OAuth_AccountManagers.h"
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"
#include "Registrator_TestEngine.h"
#include "qor_test_incidents.h"

#include <QSignalSpy>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// The boxes' texts load fontconfig, whose caches of the fonts stay until the process ends; only blocks allocated
// inside that library match. The one definition of this program.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

namespace
{
using Softphone::Contacts::Source::BaseAppInterface_Desktop;
using Softphone::OAuth::AccountManager;
using namespace SignIn::test;

// The encoded space (%20) and the two query parameters show that the address reaches the signal
// with its escaping and its query whole.
const char* const signInUrl = "https://accounts.example.test/auth?client_id=1&scope=a%20b";

// One provider: its desktop object, made with the hooks, handed to the engine's managers as the provider's
// application interface.
struct Provider
{
    // Expected both as the display name and inside the English texts, where it fills the %s
    // places, so one spelling has to fit both.
    const char* name;
    const char* sourceId;
    // This and the next field name preference keys. The tests read and write them by name through
    // PreferenceKeys, so one test body serves both providers.
    const char* codeKey;
    const char* refreshTokenKey;
    // Takes the hooks by value, and the lambdas move them into the concrete object.
    std::function<std::unique_ptr<BaseAppInterface_Desktop>(BaseAppInterface_Desktop::Hooks)> make;
    std::function<void(Softphone::OAuth::AccountManagers&, Registrator::test::Engine&, BaseAppInterface_Desktop&)>
        attach;
    // Looks the manager up on each call rather than keeping a pointer, so the table can be built
    // before an engine or its managers exist.
    std::function<AccountManager*(Softphone::OAuth::AccountManagers&)> manager;
};

// Returns a fresh table by value. In the tests' range-for loops the temporary lives until the loop
// ends, which keeps valid the reference that each Prompts holds to its row.
std::vector<Provider> providers()
{
    using Softphone::Contacts::Source::GoogleAppInterface_Desktop;
    using Softphone::Contacts::Source::Office365AppInterface_Desktop;
    // Both rows have the same shape. A further provider needs its name, source id, the two key
    // names and the three functions, and the tests below then run over it unchanged.
    return {
        {"Google", "google", "googleAuthorizationCode", "googleRefreshToken",
         [](BaseAppInterface_Desktop::Hooks hooks) {
             return std::unique_ptr<BaseAppInterface_Desktop>(new GoogleAppInterface_Desktop(std::move(hooks)));
         },
         [](Softphone::OAuth::AccountManagers& managers, Registrator::test::Engine& engine,
            BaseAppInterface_Desktop& app) {
             // The settings are fetched through the lambda at each call. It captures the engine by
             // reference, so the engine has to outlive the managers; Prompts declares it before
             // them.
             managers.setGoogle(
                 engine.context, [&engine] { return engine.context.getSettingsProviders()->googleSettings(); },
                 &dynamic_cast<GoogleAppInterface_Desktop&>(app));
         },
         [](Softphone::OAuth::AccountManagers& managers) -> AccountManager* { return managers.google(); }},
        {"Office365", "office365", "office365AuthorizationCode", "office365RefreshToken",
         [](BaseAppInterface_Desktop::Hooks hooks) {
             return std::unique_ptr<BaseAppInterface_Desktop>(new Office365AppInterface_Desktop(std::move(hooks)));
         },
         [](Softphone::OAuth::AccountManagers& managers, Registrator::test::Engine& engine,
            BaseAppInterface_Desktop& app) {
             managers.setOffice365(
                 engine.context, [&engine] { return engine.context.getSettingsProviders()->office365Settings(); },
                 &dynamic_cast<Office365AppInterface_Desktop&>(app));
         },
         [](Softphone::OAuth::AccountManagers& managers) -> AccountManager* { return managers.office365(); }},
    };
}

// A provider's desktop object over an engine with its account manager, the settings pages it opened, and the
// toasts it showed.
struct Prompts
{
    // The order in the body matters. The settings providers are created before attach, whose
    // lambda reads them, and the desktop object is made before attach takes a reference to it. The
    // members, among them the engine and the toast recorder, are already built when the body
    // starts.
    explicit Prompts(const Provider& of) : provider(of)
    {
        application();
        engine.context.createSettingsProviders();
        // The hooks are the user's name, which appears in the question, the opener of settings
        // pages, and the manager lookup, which stays empty here.
        app = provider.make({QStringLiteral("zorpa morvik"),
                             [this](const QString& page, bool flag) {
                                 // Page and flag are joined into one string, so page "Accounts"
                                 // with a false flag is kept as "Accounts false".
                                 opened.push_back(page.toStdString() + (flag ? " true" : " false"));
                             },
                             {}});
        provider.attach(managers, engine, *app);
    }
    AccountManager& manager() { return *provider.manager(managers); }
    // A refresh token stored, as a signed-in account has one; a sign-out clears it.
    void signIn()
    {
        // Writing the key alone is not enough for the manager: reloadSettings makes it read the
        // token just stored.
        PreferenceKeys::setKeyValue(*engine.context.getSettings(), provider.refreshTokenKey, "r-1");
        manager().reloadSettings();
    }
    std::string key(const char* name)
    {
        // Reads the settings afresh at each call, so a test sees what a sign-out has cleared; a
        // cleared key reads as an empty string.
        return Registrator::test::text(PreferenceKeys::keyValue(*engine.context.getSettings(), name).view());
    }

    // A reference into the table of providers, which has to stay alive as long as this object
    // does.
    const Provider& provider;
    Registrator::test::Engine engine;
    EnglishTexts texts;
    Softphone::OAuth::AccountManagers managers;
    // Installs itself as the toast service when built and uninstalls itself when destroyed, so
    // each provider's round starts with no toasts and a count of zero.
    RecordingToasts toasts;
    std::vector<std::string> opened;
    std::unique_ptr<BaseAppInterface_Desktop> app;
};

std::string text(const QString& value)
{
    return value.toStdString();
}

// The code is checked through the stored preference and not through the manager, which shows that
// setAuthorizationCode writes the provider's own key.
TEST(SignInPrompts, NameTheProviderAndSetItsCode)
{
    for (const Provider& provider : providers()) {
        Prompts prompts(provider);
        EXPECT_EQ(text(prompts.app->displayName()), provider.name);
        EXPECT_EQ(Registrator::test::text(prompts.app->sourceId()), provider.sourceId);
        prompts.app->setAuthorizationCode("c");
        EXPECT_EQ(prompts.key(provider.codeKey), "c") << provider.name;
    }
}

// Three calls in a row share one spy, so its count runs 1 after Yes, still 1 after No, and 2 after
// the call that asks nothing.
TEST(SignInPrompts, AskBeforeOpeningTheSignInPage)
{
    for (const Provider& provider : providers()) {
        Prompts prompts(provider);
        QSignalSpy spy(prompts.app.get(), &BaseAppInterface_Desktop::processLoginURL);
        // The engine's interface takes the address as characters with a flag for asking first,
        // while the desktop class has an overload that takes a QUrl. The cast selects the engine's
        // side.
        auto& engineSide = dynamic_cast<Softphone::OAuth::AppInterface&>(*prompts.app);

        // Signed in first, so that the token can be seen to survive Yes and to be cleared by No.
        prompts.signIn();
        Box yes;
        // Has to be queued before the call below, which does not return until the box is answered.
        answerNextBox(QMessageBox::Yes, yes);
        engineSide.openBrowserWithUrl(signInUrl, true);
        ASSERT_TRUE(yes.shown) << provider.name;
        EXPECT_EQ(yes.title, "Confirmation");
        EXPECT_EQ(yes.text, std::string("You will be redirected to browser where you need to login and authorize "
                                        "access to ") +
                                provider.name + " contacts for zorpa morvik. Do you want to continue?");
        EXPECT_EQ(yes.buttons.size(), 2u);
        ASSERT_EQ(spy.count(), 1) << provider.name;
        // Compared as parsed addresses, so a different but equal spelling of the same URL would
        // not fail the test.
        EXPECT_EQ(spy.at(0).at(0).toUrl(), QUrl(QString::fromUtf8(signInUrl), QUrl::TolerantMode));
        EXPECT_EQ(prompts.key(provider.refreshTokenKey), "r-1") << "still signed in";

        Box no;
        answerNextBox(QMessageBox::No, no);
        engineSide.openBrowserWithUrl(signInUrl, true);
        ASSERT_TRUE(no.shown);
        EXPECT_EQ(spy.count(), 1) << "nothing opened";
        // Refusing the page counts as signing out: the refresh token is gone and the manager
        // reports LoggedOut.
        EXPECT_EQ(prompts.key(provider.refreshTokenKey), "") << provider.name;
        EXPECT_EQ(prompts.manager().getLoginState(), AccountManager::LoggedOut);

        // No answer is queued for this call, so it relies on the false flag to open no box. The
        // address is emitted although the provider was just signed out.
        engineSide.openBrowserWithUrl(signInUrl, false);
        EXPECT_EQ(spy.count(), 2) << "no question asked";
        EXPECT_TRUE(prompts.toasts.shown.empty());
    }
}

// There is deliberately no QSignalSpy in this test, since a spy is itself a receiver of the signal
// and would hide the case.
TEST(SignInPrompts, WithoutAReceiverSignOutAndSayTheTokenExpired)
{
    for (const Provider& provider : providers()) {
        Prompts prompts(provider);
        prompts.signIn();
        // Created just before the call, so that the incident counted below comes from it.
        qor_test::incident_recorder recorder;
        prompts.app->openBrowserWithUrl(QUrl(QString::fromUtf8(signInUrl)));
        EXPECT_EQ(recorder.count("BaseAppInterface_Desktop::openBrowserWithUrl there is no connection to the signal "
                                 "'processLoginURL'\n"),
                  1)
            << provider.name;
        // The same end as answering No, but here the user is told through a toast, as no question
        // was asked.
        EXPECT_EQ(prompts.key(provider.refreshTokenKey), "") << "signed out";
        ASSERT_EQ(prompts.toasts.shown.size(), 1u);
        const Notification::Toast& toast = *prompts.toasts.shown.begin()->second;
        // The toast carries a fixed identity, and the recorder keeps one toast per identity; the
        // replacement checked in the next test rests on that.
        EXPECT_EQ(toast.identity, uintptr_t(0x4F545F485455414FULL));
        EXPECT_EQ(text(toast.title), "Invalid OAuth token");
        EXPECT_EQ(text(toast.text), std::string(provider.name) +
                                        " OAuth token has been expired or revoked. Please, go to Settings and "
                                        "log in again.");
    }
}

// The expiry is reported through the manager this time, not by a missing receiver, and leads to
// the same toast and sign-out.
TEST(SignInPrompts, TheTokenNotificationIsReplacedAndLeadsToTheAccountsSettings)
{
    for (const Provider& provider : providers()) {
        Prompts prompts(provider);
        prompts.signIn();
        prompts.manager().onTokenExpired();
        prompts.manager().onTokenExpired();
        // shows counts the calls while shown keeps one entry per identity, so two expiries give 2
        // calls and 1 toast.
        EXPECT_EQ(prompts.toasts.shows, 2) << provider.name;
        ASSERT_EQ(prompts.toasts.shown.size(), 1u) << "the second replaces the first";
        EXPECT_EQ(prompts.key(provider.refreshTokenKey), "") << "signed out";
        const Notification::Toast& toast = *prompts.toasts.shown.begin()->second;
        EXPECT_EQ(text(toast.category), "OPEN_ACCOUNTS_SETTINGS_DISMISS");
        EXPECT_FALSE(toast.silent);
        ASSERT_EQ(toast.actions.size(), 2);
        EXPECT_EQ(text(toast.actions[0].identifier), "OPEN_ACCOUNTS_SETTINGS");
        EXPECT_EQ(text(toast.actions[0].title), "Go to Settings");
        // The settings action is marked as the default one, which fits the plain click delivered
        // below leading to the settings.
        EXPECT_TRUE(toast.actions[0].isDefault);
        EXPECT_EQ(text(toast.actions[1].identifier), "DISMISS");
        // Runs the toast's own result callback, as a click on the desktop would, with nothing in
        // the second argument. The hook then records the Accounts page with a false flag.
        toast.deliver(Notification::Clicked, {});
        EXPECT_EQ(prompts.opened, std::vector<std::string>{"Accounts false"});
    }
}

// No sign-in is needed: onInvalidAccount opens the warning directly. It has a single button, so Ok
// is the one answer to queue, and it leaves no toast behind.
TEST(SignInPrompts, WarnOfAMissingSubscription)
{
    for (const Provider& provider : providers()) {
        Prompts prompts(provider);
        Box warning;
        answerNextBox(QMessageBox::Ok, warning);
        prompts.manager().onInvalidAccount();
        ASSERT_TRUE(warning.shown) << provider.name;
        EXPECT_EQ(warning.title, "Warning");
        EXPECT_EQ(warning.text, std::string("You don't seem to have a valid ") + provider.name +
                                    " Subscription. Please make sure that you have valid subscription.");
        EXPECT_EQ(warning.buttons.size(), 1u);
        EXPECT_TRUE(prompts.toasts.shown.empty());
    }
}
} // namespace

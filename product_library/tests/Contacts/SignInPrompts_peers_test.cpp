// The Google sign-in through the desktop prompts against the OAuth provider stand-in behind nginx over https: the
// question answered Yes, the sign-in address reaching the connected receiver, the browser's redirect followed, and
// the code handed back through the desktop object until the account manager reports the user signed in.
#include "Contacts/ProviderAppInterface_Desktop.h"
#include "OAuth_TestGoogleStandIn.h"
#include "SignInPrompts_Test.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
using Registrator::test::text;
using Softphone::Contacts::Source::GoogleAppInterface_Desktop;
using Softphone::OAuth::AccountManager;
using Softphone::OAuth::test::await;
using namespace SignIn::test;

// The hooks and the account manager point at each other. The desktop object is made first with a
// hook that looks the manager up later, and the manager is then given the desktop object's raw
// pointer. Because google is declared after desktop, it is destroyed first and does not outlive
// the interface it was handed.
struct SignInPromptsPeers : Softphone::OAuth::test::GoogleStandIn, ::testing::Test
{
    SignInPromptsPeers() : GoogleStandIn(Serving::Provider)
    {
        application();
        keys().googleClientId.set(qor::string("123-abc.apps.example"));
        keys().googleClientSecret.set(qor::string("s3cret"));
        // The third hook reads google when it is called, not when it is made, so it yields null
        // until the manager is assigned a few lines below.
        desktop = std::make_unique<GoogleAppInterface_Desktop>(GoogleAppInterface_Desktop::Hooks{
            QStringLiteral("zorpa morvik"), {}, [this]() -> AccountManager* { return google.get(); }});
        google = std::make_unique<Softphone::OAuth::GoogleAccountManager>(
            engine.context, [this] { return engine.context.getSettingsProviders()->googleSettings(); }, desktop.get(),
            endpoints);
        // This connection gives the signal a receiver. Without one, openBrowserWithUrl signs the
        // user out instead of showing the page.
        QObject::connect(desktop.get(), &GoogleAppInterface_Desktop::processLoginURL,
                         [this](const QUrl& url) { shown.push_back(url.toString(QUrl::FullyEncoded).toStdString()); });
    }
    std::unique_ptr<GoogleAppInterface_Desktop> desktop;
    std::unique_ptr<Softphone::OAuth::GoogleAccountManager> google;
    std::vector<std::string> shown;
};

TEST_F(SignInPromptsPeers, TheSignInPageAnsweredYesSignsTheUserIn)
{
    startPeers();
    // A fatal failure or a skip inside startPeers only returns from that function, so the test has
    // to stop here itself.
    if (HasFatalFailure() || IsSkipped())
        return;
    script(R"({"email": "ann@example.test"})");

    EXPECT_FALSE(google->login(true));
    Box question;
    // Queued before the call that opens the box: the timer has to fire while the box is open, and
    // question must still be alive then.
    answerNextBox(QMessageBox::Yes, question);
    google->reloadSettings();
    ASSERT_TRUE(question.shown) << "the manager asked for a confirmation";
    ASSERT_EQ(shown.size(), 1u);
    // rfind with position 0 matches at the start alone, so this is a prefix test; the query after
    // the address is left open.
    EXPECT_EQ(shown[0].rfind(url("/auth"), 0), 0u) << shown[0];
    EXPECT_EQ(google->getLoginState(), AccountManager::LoggingIn);

    const std::string code = followConsentPage(shown[0]);
    ASSERT_FALSE(code.empty());
    // The length is passed explicitly, as the array reference carries no terminator.
    desktop->setAuthorizationCode(qor::array_const_ref<char>(code.data(), int32_t(code.size())));
    EXPECT_EQ(text(keys().googleAuthorizationCode.get()), code);
    google->reloadSettings();
    // The code is exchanged with the peer asynchronously, so the state is awaited and the refresh
    // token is read afterwards.
    ASSERT_TRUE(await([&] { return google->getLoginState() == AccountManager::LoggedIn; }));
    EXPECT_FALSE(text(keys().googleRefreshToken.get()).empty());
}
} // namespace

// The engine context's glue: the SSO agent made or updated as "ssoHost" changes and its token kept, the push
// tokens by usage, the client certificate of a server's host and the contact-source title overlay.
#include "Registrator_TestEngine.h"

#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"
#include "SSO/Sso_AgentBase.h"
#include "WebService/Sso_TessaronAgent.h"
#include "core/qor_message_loop.h"
#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using Registrator::test::Engine;
using Registrator::test::text;

// A key set as the application sets it, which schedules the settings commit.
void setKey(Engine& engine, const char* name, const char* value)
{
    EXPECT_TRUE(PreferenceKeys::setKeyValue(engine.settings(), name, value)) << name;
}

// Runs the settings commit that the changes posted.
void commit()
{
    while (qor::message_loop::dispatch_one(0)) {
    }
}

// Records the settings it is given; its token is the test's.
class FakeSsoAgent : public Softphone::Sso::AgentBase
{
public:
    explicit FakeSsoAgent(std::vector<std::string>& log) : mLog(log) {}
    bool requestToken() override { return false; }
    void renewToken() override {}
    void updateSettings(const Softphone::Sso::Settings& settings) override
    {
        mLog.push_back("settings " + text(settings.ssoHost) + " " + text(settings.provisioningParams));
    }
    // 2026-01-01 UTC.
    void obtain(const char* token) { setToken(token, 1767225600.0 - 978307200.0); }

private:
    std::vector<std::string>& mLog;
};

TEST(ContextHooks, TheSsoHostMakesTheAgentThenUpdatesItAndItsTokenIsKept)
{
    Engine engine;
    std::vector<std::string> log;
    FakeSsoAgent* made = nullptr;
    engine.context.ssoAgents = [&] {
        log.push_back("made");
        made = new FakeSsoAgent(log);
        return qor::auto_ptr<Softphone::Sso::AgentBase>(made);
    };
    engine.context.updateSsoAgent();
    EXPECT_EQ(Softphone::Context::current()->getSsoAgent(), nullptr) << "no host, no agent";
    EXPECT_TRUE(log.empty());

    setKey(engine, "ssoHost", "sso.example.com");
    commit();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(engine.context.getSsoAgent(), made);
    setKey(engine, "ssoHost", "sso2.example.com");
    commit();
    EXPECT_EQ(log, (std::vector<std::string>{"made", "settings sso2.example.com {}"}));

    made->obtain("token-1");
    commit();
    EXPECT_EQ(text(engine.settings().getValue("lastKnownSsoToken")), "token-1");
    EXPECT_EQ(text(engine.settings().getValue("ssoTokenExpiry")), "1767225600");
}

TEST(ContextHooks, TheEnginesOwnAgentIsTheMakersOnceATokenServiceIsNamed)
{
    Engine engine;
    qor_test::incident_recorder recorder;
    engine.context.Softphone::Context::createSsoAgent();
    EXPECT_EQ(engine.context.getSsoAgent(), nullptr);
    EXPECT_EQ(recorder.count("NOT creating SSO agent\n"), 1);

    engine.settings().setValue("ssoHost", "https://sso.example.com");
    engine.settings().setValue("lastKnownSsoToken", "kept");
    // 2100-01-01 UTC, kept as Unix seconds.
    engine.settings().setValue("ssoTokenExpiry", "4102444800");
    const Softphone::Sso::Settings settings = engine.context.getSsoSettings();
    EXPECT_EQ(text(settings.ssoHost), "https://sso.example.com");
    EXPECT_EQ(settings.tokenExpiry, 4102444800.0 - 978307200.0);
    EXPECT_EQ(text(settings.provisioningParams), "{}");
    engine.context.Softphone::Context::createSsoAgent();
    EXPECT_EQ(recorder.count("creating SSO agent with host https://sso.example.com\n"), 1);
    const auto* made = dynamic_cast<const Softphone::Sso::TessaronAgent*>(engine.context.getSsoAgent());
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->getState(), Softphone::Sso::AgentBase::State::Valid) << "the kept token is still good";
    EXPECT_EQ(text(made->getToken()), "kept");

    // An expiry that is not a number is none, so a kept token counts as expired.
    engine.settings().setValue("ssoTokenExpiry", "soon");
    EXPECT_EQ(engine.context.getSsoSettings().tokenExpiry, 0.0);
}

TEST(ContextHooks, PushTokensFillTheirUsagesOnly)
{
    Engine engine;
    engine.setPreferences({{"pushAppIdPrefix", "push."}});
    Softphone::Context& context = engine.context;
    const auto stored = [&context] {
        const Softphone::PushToken::TokenSet tokens = context.Softphone::Context::getPushTokens();
        return text(tokens.incomingCall.token) + ":" + text(tokens.incomingCall.appId) + "/" +
               text(tokens.other.token) + ":" + text(tokens.other.appId);
    };
    const struct
    {
        uint32_t usage;
        const char* token;
        const char* after;
    } steps[] = {
        {0xFFFF, "both", "both:push.test.app/both:push.test.app"},
        {0, "calls", "calls:push.test.app/both:push.test.app"},
        {1, "rest", "calls:push.test.app/rest:push.test.app"},
        {7, "never", "calls:push.test.app/rest:push.test.app"},
        {0x10000, "never", "calls:push.test.app/rest:push.test.app"},
    };
    for (const auto& step : steps) {
        context.setPushToken(step.token, step.usage);
        EXPECT_EQ(stored(), step.after) << step.usage;
    }
}

TEST(ContextHooks, AServersHostGivesTheFirstMatchingAccountsCertificate)
{
    Engine engine;
    const std::string pem = "-----BEGIN CERTIFICATE-----\nAAECAw==\n-----END CERTIFICATE-----\n";
    const std::string other = "-----BEGIN CERTIFICATE-----\nBAUG\n-----END CERTIFICATE-----\n";
    // Stored accounts go first in the list: the last stored is the first looked at.
    engine.storeAccount("third", {{"host", "example.com"}, {"clientCertificate", other}});
    engine.storeAccount("second", {{"host", "Example.COM"}, {"clientCertificate", pem}});
    engine.storeAccount("first", {{"host", "example.com"}});
    engine.storeAccount("gsm", {{"host", "example.com"}, {"clientCertificate", other}});
    engine.settings().findAccount("gsm")->attributes["type"] = qor::stable_string::intern("gsm");
    engine.storeAccount("off", {{"host", "example.com"}, {"clientCertificate", other}});
    engine.settings().findAccount("off")->attributes["disabled"] = qor::stable_string::intern("1");

    for (const char* host : {"EXAMPLE.com", "example.com"}) {
        const std::string withPort = std::string(host) + ":5061";
        const auto found =
            engine.context.clientCertificateForAddress(qor::network::address::parse(Registrator::test::ref(withPort)));
        ASSERT_TRUE(found) << host;
        ASSERT_EQ(found->blocks.size(), 1) << host;
        EXPECT_EQ(found->blocks[0].data.size(), 4) << host << ": the second account's";
    }
    EXPECT_FALSE(engine.context.clientCertificateForAddress(qor::network::address::parse("other.example.com")));
    // The context answers the communicator's question from init on.
    ASSERT_TRUE(engine.sip.communicator.client_certificate_provider);
    EXPECT_TRUE(engine.sip.communicator.client_certificate_provider(qor::network::address::parse("example.com")));
}

TEST(ContextHooks, AChangedTitleReplacesThePrefKeyOverlay)
{
    Engine engine;
    engine.context.loadTranslationsBaseline();
    const auto title = [] { return text(Softphone::translate("tessaron_contact_source_ab")); };
    setKey(engine, "addressBookTitle", "My Book");
    commit();
    EXPECT_EQ(title(), "My Book");
    setKey(engine, "addressBookTitle", "Phone Book");
    commit();
    EXPECT_EQ(title(), "Phone Book");
    EXPECT_EQ(text(Softphone::translate("tessaron_contact_source_google")), "Google");
}
} // namespace

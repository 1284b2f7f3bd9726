// The script bridge without a web engine: which page messages the mediator hands on in each mode and from which
// page, the envelope of the application's messages, and the greeting, sign-in token and contact replies over the
// engine's settings, accounts and sign-in managers.
#include "Interface_TestEngine.h"
#include "OAuth_TestManager.h"

#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"

#include "Contacts/ContactSourceAccounts.h"
#include "SoftphoneGuiTestSupport.h"
#include "Utils/QtText.h"
#include "WebViews/IPCMediator.h"
#include "WebViews/IPCMessage.h"
#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
using view = qor::array_const_ref<char>;
using Softphone::OAuth::AccountManager;

const char* const parseFailure = "IPCMediator::onIPCMessage message could not be parsed\n";
const char* const untrusted = "IPCMediator::onIPCMessage message from an untrusted page ignored";

qor::json::dict parsed(const qor::string& text)
{
    qor::json::dict message;
    EXPECT_TRUE(message.parse(text)) << text.c_str();
    return message;
}

qor::json::dict request(const char* json)
{
    qor::json::dict message;
    EXPECT_TRUE(message.parse(view(json))) << json;
    return message;
}

std::string text(const qor::json::value& value)
{
    return value.get_string().c_str();
}

// Which signal each message raised, by name, and the messages sent back to the page, while it lives.
struct Heard
{
    QObject context;
    explicit Heard(IPCMediator& mediator)
    {
        const auto note = [this](const char* name) {
            return [this, name](const qor::json::dict& message) {
                raised.push_back(name);
                messages.push_back(message);
            };
        };
        QObject::connect(&mediator, &IPCMediator::onHelloMessage, &context, note("hello"));
        QObject::connect(&mediator, &IPCMediator::onTokenMessage, &context, note("token"));
        QObject::connect(&mediator, &IPCMediator::onEnteringConference, &context,
                         [this] { raised.push_back("entering"); });
        QObject::connect(&mediator, &IPCMediator::onLeavingConference, &context,
                         [this] { raised.push_back("leaving"); });
        QObject::connect(&mediator, &IPCMediator::onOAuthToken, &context, note("oauth"));
        QObject::connect(&mediator, &IPCMediator::onOpenURL, &context, note("open"));
        QObject::connect(&mediator, &IPCMediator::onBadgeUpdate, &context, note("badge"));
        QObject::connect(&mediator, &IPCMediator::onRequestContact, &context, note("contact"));
        QObject::connect(&mediator, &IPCMediator::sendIPCMessage, &context,
                         [this](const QString& message) { sent.push_back(message.toStdString()); });
    }
    std::vector<std::string> raised;
    std::vector<qor::json::dict> messages;
    std::vector<std::string> sent;
};

class IPCMediatorTest : public ::testing::Test
{
protected:
    IPCMediatorTest()
    {
        for (IPCMediator* mediator : {&defaultMode, &fullMode})
            mediator->setTrust(TrustedOrigin(QUrl(QStringLiteral("https://meet.example"))), [this] { return page; });
    }

    softphone_test::OffscreenApplication offscreen;
    Softphone::test::SdkEngine sdk;
    QUrl page = QUrl(QStringLiteral("https://meet.example/room?token=secret"));
    IPCMediator defaultMode{IPCMediator::DefaultMode};
    IPCMediator fullMode{IPCMediator::FullMode};
};
} // namespace

TEST_F(IPCMediatorTest, TypesAreMatchedInAnyCaseButWholeAndWhatIsNoObjectIsLoggedAndDropped)
{
    const struct
    {
        const char* message;
        std::vector<std::string> raised;
        bool parseFailed;
    } cases[] = {
        {R"({"type": "hello"})", {"hello"}, false},
        {R"({"type": "Hello"})", {"hello"}, false},
        {R"({"type": "HELLO", "id": "a1"})", {"hello"}, false},
        {R"({"type": "HELLO "})", {}, false},
        {R"({"type": "token"})", {"token"}, false},
        {R"({"type": "Badge Update", "unreadCount": 3})", {"badge"}, false},
        {R"({"type": "REQUEST CONTACT"})", {"contact"}, false},
        {R"({"type": 5})", {}, false},
        {R"({"id": "x"})", {}, false},
        {R"({"type": "NOT A TYPE"})", {}, false},
        {"not json", {}, true},
        {R"(["HELLO"])", {}, true},
        {"", {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        Heard heard(defaultMode);
        qor_test::incident_recorder log;
        defaultMode.onIPCMessage(QString::fromUtf8(c.message));
        EXPECT_EQ(heard.raised, c.raised);
        EXPECT_TRUE(heard.sent.empty());
        EXPECT_EQ(log.count(parseFailure), c.parseFailed ? 1 : 0);
        if (!c.raised.empty()) {
            ASSERT_EQ(heard.messages.size(), 1u);
            EXPECT_EQ(heard.messages[0].get("type").kind(), qor::json::value_kind::string);
        }
    }

    // A type that is no text reaches nobody, and the parsed copy says so with an empty text.
    Heard heard(fullMode);
    fullMode.onIPCMessage(QStringLiteral(R"({"type": ["HELLO"]})"));
    EXPECT_TRUE(heard.raised.empty());
}

TEST_F(IPCMediatorTest, TheConferencingTypesCountInTheFullModeOnly)
{
    const struct
    {
        const char* type;
        const char* full;
    } cases[] = {
        {"JOINING ROOM", "entering"}, {"joining room", "entering"}, {"LEAVING ROOM", "leaving"},
        {"OAUTH TOKEN", "oauth"},     {"OPEN URL", "open"},         {"SCREENSHARE SOURCE", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        const QString message = QStringLiteral(R"({"type": "%1", "id": "r1"})").arg(QLatin1String(c.type));
        {
            Heard heard(defaultMode);
            qor_test::incident_recorder log;
            defaultMode.onIPCMessage(message);
            EXPECT_TRUE(heard.raised.empty());
            EXPECT_TRUE(heard.sent.empty());
            EXPECT_EQ(log.count("IPCMediator::onIPCMessage " + std::string(c.type) +
                                " message has been received but will be ignored in default mode\n"),
                      1);
        }
        Heard heard(fullMode);
        fullMode.onIPCMessage(message);
        if (c.full) {
            EXPECT_EQ(heard.raised, std::vector<std::string>{c.full});
            EXPECT_TRUE(heard.sent.empty());
        } else {
            // The mediator answers the source question itself, with the envelope only.
            EXPECT_TRUE(heard.raised.empty());
            ASSERT_EQ(heard.sent.size(), 1u);
            const qor::json::dict reply =
                parsed(qor::string(view(heard.sent[0].data(), int32_t(heard.sent[0].size()))));
            EXPECT_EQ(text(reply.get("type")), "SCREENSHARE SOURCE");
            EXPECT_EQ(text(reply.get("replyTo")), "r1");
            EXPECT_EQ(reply.size(), 7);
        }
    }
}

TEST_F(IPCMediatorTest, OnlyAPageOfTheTrustedOriginIsHeard)
{
    const struct
    {
        const char* address;
        bool heard;
    } cases[] = {
        {"https://meet.example/room", true},
        {"https://meet.example:443/other?x=1", true},
        {"https://MEET.example/", true},
        {"http://meet.example/room", false},
        {"https://meet.example:8443/room", false},
        {"https://evil.example/room?token=secret", false},
        {"https://meet.example.evil.example/", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        page = QUrl(QString::fromUtf8(c.address));
        Heard heard(fullMode);
        qor_test::incident_recorder log;
        for (const char* type : {"HELLO", "TOKEN", "REQUEST CONTACT", "OAUTH TOKEN", "JOINING ROOM"})
            fullMode.onIPCMessage(QStringLiteral(R"({"type": "%1"})").arg(QLatin1String(type)));
        EXPECT_EQ(heard.raised.size(), c.heard ? 5u : 0u);
        EXPECT_EQ(log.count(untrusted), c.heard ? 0 : 5);
        if (!c.heard) {
            for (const qor_test::logged_entry& entry : log.entries())
                if (entry.message == untrusted) {
                    EXPECT_EQ(entry.attribute("Url").find("secret"), std::string::npos) << "the query stays out";
                }
        }
    }

    // A mediator whose view set no origin hears nobody.
    IPCMediator unset(IPCMediator::FullMode);
    unset.setTrust(TrustedOrigin(), [] { return QUrl(QStringLiteral("https://meet.example/")); });
    Heard heard(unset);
    unset.onIPCMessage(QStringLiteral(R"({"type": "HELLO"})"));
    EXPECT_TRUE(heard.raised.empty());
}

TEST_F(IPCMediatorTest, EveryMessageHasTheEnvelopeInKeyOrderAndRepliesNameTheirRequest)
{
    const qor::string header = IPCMessage::header();
    EXPECT_EQ(header.c_str()[0], '{');
    EXPECT_NE(
        std::string(header.c_str()).find("{\n   \"expectReply\" : false,\n   \"host\" : \"desktop\",\n   \"id\" : \""),
        std::string::npos)
        << header.c_str();
    const qor::json::dict envelope = parsed(header);
    ASSERT_EQ(envelope.size(), 6);
    const char* keys[] = {"expectReply", "host", "id", "protocolVersion", "replyTo", "target"};
    for (int i = 0; i < envelope.size(); ++i)
        EXPECT_EQ(std::string(envelope.at(i).key.data()), keys[i]);
    EXPECT_EQ(envelope.get("expectReply").kind(), qor::json::value_kind::boolean);
    EXPECT_FALSE(envelope.get("expectReply").get_bool());
    EXPECT_EQ(text(envelope.get("protocolVersion")), "0.10");
    EXPECT_EQ(text(envelope.get("target")), "client");
    EXPECT_EQ(text(envelope.get("replyTo")), "null");
    EXPECT_FALSE(text(envelope.get("id")).empty());
    EXPECT_LE(text(envelope.get("id")).size(), 8u);

    const qor::json::dict leave = parsed(IPCMessage::leaveRoom());
    EXPECT_EQ(text(leave.get("type")), "LEAVE ROOM");
    EXPECT_EQ(text(leave.get("replyTo")), "null");

    const struct
    {
        const char* request;
        const char* replyTo;
    } cases[] = {
        {R"({"type": "HELLO", "id": "abc"})", "abc"},
        {R"({"type": "HELLO", "id": 7})", ""},
        {R"({"type": "HELLO", "id": null})", ""},
        {R"({"type": "HELLO"})", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        const qor::json::dict asked = request(c.request);
        for (const qor::string& reply :
             {IPCMessage::replyTo(asked), IPCMessage::helloReply(asked), IPCMessage::configReply(asked),
              IPCMessage::typedReply(asked, "BADGE QUERY"), IPCMessage::tokenReply(asked, "t")}) {
            const qor::json::dict answer = parsed(reply);
            const std::string replyTo = text(answer.get("replyTo"));
            if (c.replyTo) {
                EXPECT_EQ(replyTo, c.replyTo);
            } else {
                EXPECT_FALSE(replyTo.empty());
                EXPECT_LE(replyTo.size(), 8u);
                EXPECT_NE(replyTo, "null");
            }
            for (int i = 1; i < answer.size(); ++i)
                EXPECT_LT(std::string(answer.at(i - 1).key.data()), std::string(answer.at(i).key.data()));
        }
    }
}

TEST_F(IPCMediatorTest, TheGreetingTellsTheCloudTheUserTheLocaleAndTheSignedInProviders)
{
    const qor::json::dict hello = request(R"({"type": "HELLO", "id": "h1"})");
    const qor::json::dict helloReply = parsed(IPCMessage::helloReply(hello));
    EXPECT_EQ(text(helloReply.get("type")), "HELLO");
    EXPECT_EQ(helloReply.get("cloudId").kind(), qor::json::value_kind::string) << "empty without the product's code";

    qor::json::dict config = parsed(IPCMessage::configReply(hello));
    EXPECT_EQ(text(config.get("type")), "CONFIG");
    for (const char* key : {"prefferedCameraType", "prefferedMicType", "prefferedOutputType"})
        EXPECT_EQ(text(config.get(view(key))), "default") << key;
    EXPECT_EQ(text(config.get("performanceProfile")), "mid");
    EXPECT_EQ(config.find("cloudUsername"), nullptr) << "no account";
    EXPECT_EQ(config.find("configuredOAuthProviders"), nullptr) << "nobody signed in";
    ASSERT_EQ(config.get("locales").get_array().size(), 1);
    const std::string locale = text(config.get("locales").get_array()[0]);
    EXPECT_EQ(locale.find('_'), std::string::npos) << locale;
    EXPECT_NE(locale.find('-'), std::string::npos) << locale;

    sdk.addAccount("a1", {{"username", "alice"}});
    config = parsed(IPCMessage::configReply(hello));
    EXPECT_EQ(text(config.get("cloudUsername")), "alice");

    const qor::json::dict badge = parsed(IPCMessage::typedReply(hello, "BADGE QUERY"));
    EXPECT_EQ(text(badge.get("type")), "BADGE QUERY");
    EXPECT_EQ(badge.size(), 7);
}

namespace
{
// The Google and Office 365 sign-in managers of the test, in place of the engine's.
class SignedInProviders : public IPCMediatorTest
{
protected:
    SignedInProviders()
    {
        for (Softphone::OAuth::test::ManagerStore* store : {&googleKeys, &microsoftKeys}) {
            store->keys.clientId = "client";
            store->keys.redirectUri = "app.test:/oauth2/callback";
        }
        google = std::make_unique<Softphone::OAuth::test::TestManager>(sdk.engine.context, googleKeys,
                                                                       std::map<std::string, std::string>{});
        microsoft = std::make_unique<Softphone::OAuth::test::TestManager>(sdk.engine.context, microsoftKeys,
                                                                          std::map<std::string, std::string>{});
        ContactSourceAccounts::setLookup([this](view source) -> AccountManager* {
            return source == view("google") ? google.get() : source == view("office365") ? microsoft.get() : nullptr;
        });
    }
    ~SignedInProviders() override { ContactSourceAccounts::setLookup({}); }

    static void signIn(AccountManager& manager, Softphone::OAuth::test::ManagerStore& store, const char* token)
    {
        store.keys.askForLogin = true;
        store.keys.authCode = "code";
        manager.reloadSettings();
        ASSERT_FALSE(store.exchanges.empty());
        store.succeed(
            (std::string(R"({"access_token":")") + token + R"(","token_type":"Bearer","expires_in":3600})").c_str());
        manager.reloadSettings();
        ASSERT_EQ(manager.getLoginState(), AccountManager::LoggedIn);
    }

    std::vector<std::string> tokens(const char* requestText)
    {
        const qor::json::dict reply = parsed(IPCMessage::oauthTokenReply(request(requestText)));
        EXPECT_EQ(text(reply.get("type")), "OAUTH TOKEN");
        std::vector<std::string> found;
        const qor::json::value* entries = reply.find("providerTokens");
        if (!entries)
            return found;
        for (const qor::json::value& entry : entries->get_array())
            found.push_back(text(entry.get_dict().get("providerType")) + "=" + text(entry.get_dict().get("token")));
        return found;
    }

    Softphone::OAuth::test::ManagerStore googleKeys;
    Softphone::OAuth::test::ManagerStore microsoftKeys;
    std::unique_ptr<Softphone::OAuth::test::TestManager> google;
    std::unique_ptr<Softphone::OAuth::test::TestManager> microsoft;
};
} // namespace

TEST_F(SignedInProviders, TokensAreGivenForTheSignedInProvidersNamedExactly)
{
    const char* const asked = R"({"type": "OAUTH TOKEN", "providerTypes": ["GOOGLE", "MICROSOFT", "google", 5,
                                 "GOOGLE"]})";
    EXPECT_TRUE(tokens(asked).empty()) << "nobody signed in: no providerTokens";
    signIn(*google, googleKeys, "g-token");
    EXPECT_EQ(tokens(asked), (std::vector<std::string>{"GOOGLE=g-token", "GOOGLE=g-token"}));
    const qor::json::dict config = parsed(IPCMessage::configReply(request(R"({"type": "HELLO"})")));
    ASSERT_EQ(config.get("configuredOAuthProviders").get_array().size(), 1);
    EXPECT_EQ(text(config.get("configuredOAuthProviders").get_array()[0]), "GOOGLE");

    signIn(*microsoft, microsoftKeys, "m-token");
    EXPECT_EQ(tokens(asked), (std::vector<std::string>{"GOOGLE=g-token", "MICROSOFT=m-token", "GOOGLE=g-token"}));
    EXPECT_TRUE(tokens(R"({"type": "OAUTH TOKEN", "providerTypes": ["google"]})").empty()) << "case-sensitive";
    EXPECT_TRUE(tokens(R"({"type": "OAUTH TOKEN", "providerTypes": "GOOGLE"})").empty()) << "not an array";
    EXPECT_TRUE(tokens(R"({"type": "OAUTH TOKEN"})").empty());
}

TEST_F(IPCMediatorTest, ContactRequestsAnswerEachNumberInOrder)
{
    const struct
    {
        const char* request;
        std::vector<std::string> contacts;
    } cases[] = {
        {R"({"type": "REQUEST CONTACT", "id": "c1", "numbers": ["123", 5]})", {"123=123", "="}},
        {R"({"type": "REQUEST CONTACT", "numbers": []})", {}},
        {R"({"type": "REQUEST CONTACT"})", {}},
        {R"({"type": "REQUEST CONTACT", "numbers": "123"})", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        const qor::json::dict asked = request(c.request);
        const qor::json::dict reply = parsed(IPCMessage::requestContactReply(asked, IPCMessage::contactsFor(asked)));
        EXPECT_EQ(text(reply.get("type")), "REQUEST CONTACT");
        ASSERT_NE(reply.find("contacts"), nullptr);
        EXPECT_EQ(reply.get("contacts").kind(), qor::json::value_kind::array);
        std::vector<std::string> contacts;
        for (const qor::json::value& entry : reply.get("contacts").get_array())
            contacts.push_back(text(entry.get_dict().get("contactNumber")) + "=" +
                               text(entry.get_dict().get("contactName")));
        EXPECT_EQ(contacts, c.contacts);
    }
}

TEST(IPCMessage, TheLogCopyMasksEveryTokenAndStringValueReadsTextsOnly)
{
    const qor::json::dict reply = request(R"({"type": "TOKEN", "token": "sso-secret", "providerTokens": [
        {"providerType": "GOOGLE", "token": "g-secret"}, {"providerType": "MICROSOFT", "token": "m-secret"}]})");
    const std::string masked = IPCMessage::maskedTokens(qor::json::writer(reply, "   ").text()).c_str();
    for (const char* secret : {"sso-secret", "g-secret", "m-secret"})
        EXPECT_EQ(masked.find(secret), std::string::npos) << masked;
    EXPECT_NE(masked.find("GOOGLE"), std::string::npos) << "only the tokens are masked";
    EXPECT_EQ(std::string(IPCMessage::maskedTokens("not json").c_str()), "not json");

    const qor::json::dict message = request(R"({"url": "https://a.example/", "id": 7})");
    qor::string out("kept");
    EXPECT_TRUE(IPCMessage::stringValue(message, "url", out));
    EXPECT_EQ(std::string(out.c_str()), "https://a.example/");
    out = "kept";
    EXPECT_FALSE(IPCMessage::stringValue(message, "id", out));
    EXPECT_FALSE(IPCMessage::stringValue(message, "missing", out));
    EXPECT_EQ(std::string(out.c_str()), "kept");
}

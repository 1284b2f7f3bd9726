#include "sipua/Sip_RegistrationDefault.h"

#include "Sip_TestAgent.h"
#include "Sip_TestRegistration.h"

#include "core/qor_time.h"
#include "net/qor_net_socket_error.h"
#include "sip/qor_net_sip_layer_message.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace
{
using Sip::IRegistration;
using Sip::RegistrationDefault;
using Sip::Test::Agent;
using Sip::Test::attribute_of;
using Sip::Test::text_of;
using State = IRegistration::State;
using tree = qor::xml::tree;

const tree& headersOf(const tree& message)
{
    return message.children.get("Headers");
}

std::string header(const tree& message, const char* name)
{
    return text_of(headersOf(message).children.get(name).text);
}

const tree& contactOf(const tree& message)
{
    return headersOf(message).children.get("Contact-List").children.get("Contact");
}

std::string contactParam(const tree& contact, const char* name)
{
    return attribute_of(contact.children.get("Params"), name);
}

std::string uriParam(const tree& contact, const char* name)
{
    return attribute_of(contact.children.get("Uri").children.get("Params"), name);
}

int64_t unixNow()
{
    return qor::time::parts::now_utc().to_unix_seconds();
}

// A contact at the host and port with the rinstance and header parameters given as name, value pairs.
tree contactAt(const char* host, const char* port, const char* rinstance,
               std::vector<std::pair<const char*, std::string>> params = {})
{
    tree contact(qor::stable_string::intern("Contact"));
    tree& uri = contact["Uri"];
    uri.attributes["scheme"] = qor::array_const_ref<char>("sip");
    uri.attributes["user"] = qor::array_const_ref<char>("alice");
    uri.attributes["host"] = qor::array_const_ref<char>(host);
    uri.attributes["port"] = qor::array_const_ref<char>(port);
    if (rinstance)
        uri["Params"].attributes["rinstance"] = qor::array_const_ref<char>(rinstance);
    for (const auto& [name, value] : params)
        contact["Params"].attributes[name] = qor::array_const_ref<char>(value.c_str());
    return contact;
}

qor::auto_ptr<Sip::Settings> accountSettings(const char* transport = "udp")
{
    qor::auto_ptr<Sip::Settings> settings = Sip::Test::aliceSettings();
    Sip::RouteSet::append(settings->routeSet, Sip::Test::addressOf("192.0.2.10:5060"), transport, 0);
    return settings;
}

struct FakeCoordinator final : Sip::RegistrationRefresherFactory
{
    struct Token final : qor::handle
    {};
    struct Handle final : IRegistration::Refresher
    {
        explicit Handle(std::vector<std::string>& events) : log(events) {}
        qor::auto_ptr<qor::handle> schedule(uint32_t delay) override
        {
            log.push_back("schedule " + std::to_string(delay));
            return qor::auto_ptr<qor::handle>(new Token);
        }
        std::vector<std::string>& log;
    };
    qor::auto_ptr<IRegistration::Refresher> create(IRegistration::Holder&) override
    {
        return qor::auto_ptr<IRegistration::Refresher>(new Handle(log));
    }
    qor::auto_ptr<IRegistration::Refresher> createForSubscription(Sip::Subscription&) override { return {}; }
    std::vector<std::string> log;
};

// The standard registration of alice over the test agent, its notifications recorded.
struct Account
{
    explicit Account(qor::auto_ptr<Sip::Settings> settings = accountSettings(), FakeCoordinator* coordinator = nullptr)
        : agent(std::move(settings))
    {
        agent.global.registrationRefresherFactory = coordinator;
        holder.reset(new IRegistration::Holder(*agent));
        arm();
    }

    IRegistration& registration() const { return *holder->registration; }

    void arm()
    {
        registration().notifyStateChanged(qor::make_fun_message(
            QOR_LOCATION, qor::callback<void()>([this] {
                notifications.push_back(text_of(IRegistration::stateName(registration().state())));
                arm();
            })));
    }

    // Each REGISTER once, without its retransmissions.
    std::vector<const tree*> registers() const
    {
        std::vector<const tree*> out;
        std::set<std::string> seen;
        for (const tree* sent : agent.sentWith("REGISTER")) {
            if (seen.insert(header(*sent, "Call-ID") + " " + header(*sent, "CSeq")).second)
                out.push_back(sent);
        }
        return out;
    }
    const tree& last() const { return *registers().back(); }

    void start()
    {
        registration().registerWithServer();
        agent.run();
    }

    // The last REGISTER answered; a 2xx echoes our contact unless `change` says otherwise.
    void answer(const char* code, const char* phrase, const std::function<void(tree&)>& change = {})
    {
        ASSERT_FALSE(registers().empty());
        agent.answer(last(), code, phrase, [&](tree& response) {
            if (code[0] == '2') {
                tree& list = response["Headers"]["Contact-List"];
                list.children.clear();
                list.children.add(contactOf(last()));
            }
            if (change)
                change(response);
        });
        agent.run();
    }

    std::vector<std::string> errors() const { return Sip::Test::registrationErrors(registration()); }

    void transportError(const qor::error_code& code)
    {
        qor::auto_ptr<Sip::Shared::Transport::error_info> info(new Sip::Shared::Transport::error_info);
        info->errors.push_back(qor::error_stack::entry{code, QOR_LOCATION, qor::string()});
        agent.deliverError(std::move(info));
        agent.run();
    }

    Agent agent;
    qor::auto_ptr<IRegistration::Holder> holder;
    std::vector<std::string> notifications;
};

const qor::error_code disconnected(qor::network::sip::error::transport_disconnected,
                                   qor::network::sip::error::get_domain());
const qor::error_code cannotConnect = qor::network::socket_error::make(qor::network::socket_error::cannot_connect);

TEST(SipRegistrationDefault, AFreshAccountRegistersItsContactAndKeepsItsBindings)
{
    Account a;
    EXPECT_EQ(a.registration().state(), State::NotRegistered);
    EXPECT_TRUE(a.registers().empty());
    a.start();
    EXPECT_EQ(a.registration().state(), State::Registering);
    ASSERT_EQ(a.registers().size(), 1u);
    const tree& sent = a.last();
    const RegistrationDefault::Bindings& bindings = a.registration().registrationState();
    EXPECT_EQ(attribute_of(sent, "uri"), "sip:example.com");
    EXPECT_EQ(header(sent, "CSeq"), "1");
    EXPECT_EQ(text_of(bindings.seqNo), "2");
    EXPECT_FALSE(bindings.callId.empty());
    EXPECT_EQ(header(sent, "Call-ID"), text_of(bindings.callId));
    EXPECT_EQ(header(sent, "Expires"), "300");
    EXPECT_EQ(uriParam(contactOf(sent), "rinstance"), text_of(bindings.rinstance));
    EXPECT_EQ(contactParam(contactOf(sent), "expires"), "300");
    EXPECT_EQ(headersOf(sent).children.find_next("P-hint", -1), -1);
    ASSERT_EQ(bindings.registeredContacts.children.size(), 1);
    const std::string stamp = contactParam(bindings.registeredContacts.children[0], "expires");
    const int64_t now = unixNow();
    EXPECT_TRUE(stamp == std::to_string(now) + "+300" || stamp == std::to_string(now - 1) + "+300") << stamp;

    a.answer("200", "OK", [](tree& r) { r["Headers"]["Expires"].text = qor::stable_string::intern("300"); });
    EXPECT_EQ(a.registration().state(), State::Registered);
    EXPECT_TRUE(a.agent->isRegistered());
    EXPECT_EQ(text_of(a.registration().lastResponseCodeAndPhrase()), "200 OK");
    EXPECT_EQ(a.notifications, (std::vector<std::string>{"Registering", "Registered"}));
    // Refreshed 280 to 295 s after the 2xx, with the same Call-ID and the next CSeq; reported Registered.
    a.agent.advance(std::chrono::seconds(280) - std::chrono::milliseconds(1));
    a.agent.run();
    EXPECT_EQ(a.registers().size(), 1u);
    a.agent.advance(std::chrono::seconds(15) + std::chrono::milliseconds(1));
    a.agent.run();
    ASSERT_EQ(a.registers().size(), 2u);
    EXPECT_EQ(header(a.last(), "CSeq"), "2");
    EXPECT_EQ(header(a.last(), "Call-ID"), text_of(bindings.callId));
    EXPECT_EQ(a.registration().realState(), State::Registering);
    EXPECT_EQ(a.registration().state(), State::Registered);
}

TEST(SipRegistrationDefault, AGrantIsTakenAsGivenAndZeroIsNoRegistration)
{
    struct Row
    {
        const char* name;
        // Null: no Expires header; our Contact is echoed only with a parameter.
        const char* expiresHeader;
        const char* contactExpires;
        // 0: the registration failed.
        int32_t grantedMs;
        // When the refresh goes, after the 2xx.
        int32_t refreshMs;
    };
    const Row rows[] = {
        {"Expires 10", "10", nullptr, 10000, 5000},    {"our Contact's 2 under Expires 600", "600", "2", 2000, 1000},
        {"our Contact's 1", nullptr, "1", 1000, 1000}, {"Expires 0 without our Contact", "0", nullptr, 0, 0},
        {"our Contact's 0", "3600", "0", 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Account a;
        a.start();
        a.answer("200", "OK", [&](tree& r) {
            tree& list = r["Headers"]["Contact-List"];
            if (row.contactExpires)
                list.children[0]["Params"].attributes["expires"] = qor::array_const_ref<char>(row.contactExpires);
            else
                list.children.clear();
            if (row.expiresHeader)
                r["Headers"]["Expires"].text = qor::stable_string::intern(row.expiresHeader);
        });
        if (row.grantedMs == 0) {
            // The binding is gone: a failure, which the engine retries as any other.
            EXPECT_EQ(a.registration().state(), State::Error);
            EXPECT_FALSE(a.agent->isRegistered());
            EXPECT_EQ(a.errors(), std::vector<std::string>{"SIP 0 The registrar granted 0 seconds to our contact."});
            EXPECT_EQ(a.notifications, (std::vector<std::string>{"Registering", "Error"}));
            a.agent.advance(std::chrono::seconds(600));
            a.agent.run();
            EXPECT_EQ(a.registers().size(), 1u);
            continue;
        }
        EXPECT_EQ(a.registration().state(), State::Registered);
        EXPECT_LE(a.registration().actualExpires(), row.grantedMs);
        EXPECT_GT(a.registration().actualExpires(), row.grantedMs - 1000);
        // No REGISTER follows at once, however short the grant.
        a.agent.advance(std::chrono::milliseconds(row.refreshMs - 1));
        a.agent.run();
        EXPECT_EQ(a.registers().size(), 1u);
        a.agent.advance(std::chrono::milliseconds(1));
        a.agent.run();
        EXPECT_EQ(a.registers().size(), 2u);
    }
}

TEST(SipRegistrationDefault, ARegistrarFindingEveryNonceStaleGetsOneRetryThenTheRegistrationFails)
{
    qor::auto_ptr<Sip::Settings> settings = accountSettings();
    settings->proxyUserName = "alice";
    settings->proxyPassword = "secret";
    Account a(std::move(settings));
    a.start();
    int nonce = 0;
    const auto challenge = [&](bool stale) {
        a.answer("401", "Unauthorized", [&](tree& r) {
            tree& header =
                r["Headers"]["WWW-Authenticate-List"].children.add(qor::stable_string::intern("WWW-Authenticate"));
            header.attributes["method"] = qor::array_const_ref<char>("Digest");
            qor::xml::attribute_map& params = header["Params"].attributes;
            params["realm"] = qor::array_const_ref<char>("\"example.com\"");
            params["nonce"] = qor::array_const_ref<char>(("\"n" + std::to_string(++nonce) + "\"").c_str());
            if (stale)
                params["stale"] = qor::array_const_ref<char>("true");
        });
    };
    challenge(false);
    for (int i = 0; i < 40 && a.registration().state() == State::Registering; ++i)
        challenge(true);
    // The first challenge and one stale nonce are answered; the second stale one fails the registration.
    EXPECT_EQ(a.registers().size(), 3u);
    EXPECT_EQ(a.registration().state(), State::Error);
    ASSERT_EQ(a.errors().size(), 1u);
    EXPECT_EQ(a.errors()[0].rfind("SIP 0 SIP/2.0 401 Unauthorized\n", 0), 0u) << a.errors()[0];

    // A new round answers a stale nonce once again.
    a.registration().reset();
    a.start();
    challenge(false);
    challenge(true);
    EXPECT_EQ(a.registers().size(), 6u);
    EXPECT_EQ(a.registration().state(), State::Registering);
}

TEST(SipRegistrationDefault, TheAskedExpiresFollowsTheExpiresRule)
{
    const std::pair<const char*, const char*> rows[] = {
        {"+300", "300"}, {"99999999999", "86400"}, {"abc", "300"}, {"", "300"}, {"0", "30"}, {"600", "600"}};
    for (const auto& [setting, expected] : rows) {
        SCOPED_TRACE(setting);
        qor::auto_ptr<Sip::Settings> settings = accountSettings();
        settings->optional.preferredRegistrationExpires = setting;
        Account a(std::move(settings));
        a.start();
        EXPECT_EQ(header(a.last(), "Expires"), expected);
    }
}

TEST(SipRegistrationDefault, TheCoordinatorGetsTheEffectiveExpiryAndNoRetries)
{
    FakeCoordinator coordinator;
    qor::auto_ptr<Sip::Settings> settings = accountSettings("tcp");
    settings->optional.registrationRefreshFactorInPercents = 90;
    Account a(std::move(settings), &coordinator);
    a.start();
    a.answer("200", "OK", [](tree& r) {
        r["Headers"]["Expires"].text = qor::stable_string::intern("3600");
        r["Headers"]["Contact-List"]["Contact"]["Params"].attributes["expires"] = qor::array_const_ref<char>("3600");
    });
    ASSERT_EQ(coordinator.log.size(), 1u);
    // 3600 s at 90 %, less the milliseconds that passed since the 2xx.
    const int delay = std::stoi(coordinator.log[0].substr(9));
    EXPECT_LE(delay, 3240000);
    EXPECT_GE(delay, 3239000);
    a.transportError(disconnected);
    EXPECT_EQ(a.registration().state(), State::Error);
    EXPECT_EQ(a.registers().size(), 1u);
}

TEST(SipRegistrationDefault, OurBindingIsFoundAmongTheContactsOfThe2xx)
{
    // Ours twice with 600 and 3600: the longer one.
    Account twice;
    twice.start();
    const tree ours = contactOf(twice.last());
    twice.answer("200", "OK", [&](tree& r) {
        tree& list = r["Headers"]["Contact-List"];
        list.children.clear();
        tree a = ours;
        a["Params"].attributes["expires"] = qor::array_const_ref<char>("600");
        tree b = ours;
        b["Params"].attributes["expires"] = qor::array_const_ref<char>("3600");
        list.children.add(a);
        list.children.add(b);
    });
    EXPECT_GT(twice.registration().actualExpires(), 3500000);

    // The agent takes the contact of the 2xx as its own.
    const auto responseContact = [] {
        qor::auto_ptr<Sip::Settings> settings = accountSettings();
        settings->optional.useRegisterResponseContact = true;
        return settings;
    };
    // One contact that matches nothing is taken as ours.
    Account one(responseContact());
    one.start();
    one.answer("200", "OK", [](tree& r) {
        tree& list = r["Headers"]["Contact-List"];
        list.children.clear();
        list.children.add(contactAt("203.0.113.9", "6000", "other", {{"expires", "120"}}));
    });
    EXPECT_EQ(attribute_of(one.agent->currentContact().children.get("Uri"), "host"), "203.0.113.9");
    EXPECT_LE(one.registration().actualExpires(), 120000);

    // Two foreign ones, no fallback: our own contact, and the Expires header decides.
    Account two(responseContact());
    two.start();
    two.answer("200", "OK", [](tree& r) {
        tree& list = r["Headers"]["Contact-List"];
        list.children.clear();
        list.children.add(contactAt("203.0.113.9", "6000", "x", {{"rinstance", "x"}, {"expires", "100"}}));
        list.children.add(contactAt("203.0.113.8", "6000", "y", {{"reg-id", "1"}, {"expires", "100"}}));
        r["Headers"]["Expires"].text = qor::stable_string::intern("200");
    });
    EXPECT_NE(attribute_of(two.agent->currentContact().children.get("Uri"), "host"), "203.0.113.9");
    EXPECT_GT(two.registration().actualExpires(), 190000);
    EXPECT_LE(two.registration().actualExpires(), 200000);
}

TEST(SipRegistrationDefault, MinExpiresIsFollowedOnlyUpwards)
{
    struct Row
    {
        const char* preferred;
        std::vector<const char*> minExpires;
        std::vector<std::string> expiresSent;
        std::string error;
    };
    const std::string invalid =
        "SIP 1 Missing or invalid Min-Expires header in \"423 Interval too brief\" response.\nMin-Expires: ";
    const std::vector<Row> rows = {
        {"300", {"3600"}, {"300", "3600"}, ""},
        {"300", {""}, {"300"}, invalid},
        {"300", {"abc"}, {"300"}, invalid + "abc"},
        {"86400", {"90000"}, {"86400"}, invalid + "90000"},
        // A lower value, and a registrar that alternates, end at once.
        {"300", {"120"}, {"300"}, invalid + "120"},
        {"300", {"600", "300"}, {"300", "600"}, invalid + "300"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.error);
        qor::auto_ptr<Sip::Settings> settings = accountSettings();
        settings->optional.preferredRegistrationExpires = row.preferred;
        Account a(std::move(settings));
        a.start();
        for (const char* value : row.minExpires) {
            a.answer("423", "Interval Too Brief", [value](tree& r) {
                if (*value)
                    r["Headers"]["Min-Expires"].text = qor::stable_string::intern(value);
            });
        }
        std::vector<std::string> sent;
        for (const tree* r : a.registers())
            sent.push_back(header(*r, "Expires"));
        EXPECT_EQ(sent, row.expiresSent);
        if (row.error.empty()) {
            EXPECT_EQ(a.registration().state(), State::Registering);
            continue;
        }
        EXPECT_EQ(a.registration().state(), State::Error);
        EXPECT_EQ(a.errors(), std::vector<std::string>{row.error});
    }
}

TEST(SipRegistrationDefault, FinalRefusals)
{
    struct Row
    {
        const char* code;
        const char* phrase;
        State state;
        std::string errorStart;
    };
    const std::vector<Row> rows = {
        {"301", "Moved Permanently", State::Error, "SIP-REGISTRATION 0 <Contact"},
        {"401", "Unauthorized", State::Unauthorized, ""},
        {"403", "Forbidden", State::Unauthorized, ""},
        {"407", "Proxy Authentication Required", State::Unauthorized, ""},
        {"488", "Not Here", State::Unauthorized, ""},
        {"403", "Forbidden SIP Server", State::Error, "SIP-REGISTRATION 1 "},
        {"500", "Server Internal Error", State::Error, "SIP 0 SIP/2.0 500 Server Internal Error\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.code) + " " + row.phrase);
        qor::auto_ptr<Sip::Settings> settings = accountSettings();
        settings->optional.additionalResponseCodes.unauthorized.push_back(qor::stable_string::intern("488"));
        Account a(std::move(settings));
        a.start();
        // 401 and 407 are answered by the agent with credentials; without any it passes them on.
        a.answer(row.code, row.phrase, [](tree& r) {
            qor::xml::tree& contact = r["Headers"]["Contact-List"]["Contact"]["Uri"];
            contact.attributes["scheme"] = qor::array_const_ref<char>("sip");
            contact.attributes["host"] = qor::array_const_ref<char>("moved.example.com");
            contact["Params"].attributes["maddr"] = qor::array_const_ref<char>("192.0.2.77");
        });
        EXPECT_EQ(a.registration().state(), row.state);
        const std::vector<std::string> errors = a.errors();
        if (row.errorStart.empty()) {
            EXPECT_TRUE(errors.empty());
            continue;
        }
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].rfind(row.errorStart, 0), 0u) << errors[0];
        EXPECT_EQ(errors[0].find('\r'), std::string::npos);
        if (std::string(row.code) == "301") {
            const tree& uri = a.registration().redirectionContact().children.get("Uri");
            EXPECT_EQ(attribute_of(uri.children.get("Params"), "maddr"), "192.0.2.77");
        }
        // The registered-contacts list loses our entry.
        EXPECT_TRUE(a.registration().registrationState().registeredContacts.children.empty());
    }
}

TEST(SipRegistrationDefault, TransportFailuresAreRetriedThreeTimes)
{
    // Disconnections: three immediate retries, then Error.
    Account lost;
    lost.start();
    lost.answer("200", "OK");
    for (int i = 0; i < 3; ++i) {
        lost.transportError(disconnected);
        EXPECT_EQ(lost.registration().state(), State::Registering);
        EXPECT_EQ(lost.registers().size(), size_t(i) + 2);
    }
    lost.transportError(disconnected);
    EXPECT_EQ(lost.registration().state(), State::Error);
    EXPECT_EQ(lost.registers().size(), 4u);

    // Cannot Connect: after 2000 ms over tcp; over udp an error at once.
    Account tcp(accountSettings("tcp"));
    tcp.start();
    tcp.transportError(cannotConnect);
    EXPECT_EQ(tcp.registration().state(), State::Registering);
    const size_t before = tcp.registers().size();
    tcp.agent.advance(std::chrono::milliseconds(1999));
    tcp.agent.run();
    EXPECT_EQ(tcp.registers().size(), before);
    tcp.agent.advance(std::chrono::milliseconds(1));
    tcp.agent.run();
    EXPECT_EQ(tcp.registers().size(), before + 1);

    Account udp;
    udp.start();
    udp.transportError(cannotConnect);
    EXPECT_EQ(udp.registration().state(), State::Error);
}

TEST(SipRegistrationDefault, UnregisteringDuringTheFirstRegisterWaitsForIt)
{
    Account a;
    a.start();
    a.registration().unregisterFromServer(Sip::Warning("Going away"));
    EXPECT_EQ(a.registration().state(), State::Unregistering);
    EXPECT_EQ(a.registers().size(), 1u);
    a.answer("200", "OK");
    ASSERT_EQ(a.registers().size(), 2u);
    EXPECT_EQ(header(a.last(), "Expires"), "0");
    EXPECT_EQ(contactParam(contactOf(a.last()), "expires"), "0");
    const tree& warning = headersOf(a.last()).children.get("Warning-List").children.get("Warning");
    EXPECT_EQ(attribute_of(warning, "code"), "399");
    EXPECT_EQ(attribute_of(warning, "phrase"), "Going away");
    a.answer("200", "OK");
    EXPECT_EQ(a.registration().state(), State::NotRegistered);
    EXPECT_FALSE(a.agent->isRegistered());
    EXPECT_TRUE(a.registration().registrationState().registeredContacts.children.empty());
}

TEST(SipRegistrationDefault, HintsAndNetworkChanges)
{
    Account a;
    a.registration().registerWithServer(IRegistration::ApplicationState::Background);
    a.agent.run();
    EXPECT_EQ(header(a.last(), "P-hint"), "background");
    // Registering: unstable.
    a.agent->networkParametersChanged();
    a.agent.run();
    EXPECT_EQ(a.registration().state(), State::Error);
    EXPECT_EQ(a.errors(), std::vector<std::string>{"SIP 0 Network parameters changed while in unstable state."});

    Account b;
    b.start();
    b.answer("200", "OK");
    b.notifications.clear();
    b.agent->networkParametersChanged();
    b.agent->networkParametersChanged();
    b.agent.run();
    EXPECT_EQ(b.registers().size(), 2u);
    EXPECT_EQ(b.registration().state(), State::Registered);
    EXPECT_EQ(b.notifications, std::vector<std::string>{"Registered"});
    // A reset is not notified.
    b.registration().reset();
    b.agent.run();
    EXPECT_EQ(b.notifications.size(), 1u);
    EXPECT_EQ(b.registration().state(), State::NotRegistered);
}

TEST(SipRegistrationDefault, StaleContactsAreRemovedFirst)
{
    Account first;
    first.start();
    first.answer("200", "OK");
    RegistrationDefault::Bindings saved = first.registration().registrationState();

    // Another run at another address with the first run's bindings: the old contact goes first.
    qor::auto_ptr<Sip::Settings> settings = accountSettings();
    settings->optional.useStaleViaWhenUnregisteringStaleContact = true;
    tree old = contactAt("198.51.100.7", "5099", text_of(saved.rinstance).c_str(),
                         {{"expires", std::to_string(unixNow()) + "+300"}});
    saved.registeredContacts.children.clear();
    saved.registeredContacts.children.add(old);
    settings->optional.registrationState = saved;
    Account second(std::move(settings));
    second.start();
    ASSERT_EQ(second.registers().size(), 1u);
    const tree& removal = second.last();
    EXPECT_EQ(header(removal, "Expires"), "0");
    EXPECT_EQ(attribute_of(contactOf(removal).children.get("Uri"), "host"), "198.51.100.7");
    EXPECT_EQ(contactParam(contactOf(removal), "expires"), "0");
    const tree& via = headersOf(removal).children.get("Via-List").children.get("Via");
    EXPECT_EQ(attribute_of(via, "host"), "198.51.100.7");
    EXPECT_EQ(attribute_of(via, "port"), "5099");
    EXPECT_EQ(header(removal, "Call-ID"), text_of(saved.callId));
    const std::string cseq = header(removal, "CSeq");
    second.answer("200", "OK");
    ASSERT_EQ(second.registers().size(), 2u);
    EXPECT_EQ(header(second.last(), "Call-ID"), text_of(saved.callId));
    EXPECT_EQ(std::stoul(header(second.last(), "CSeq")), std::stoul(cseq) + 1);
    EXPECT_NE(header(second.last(), "Expires"), "0");
    EXPECT_NE(attribute_of(contactOf(second.last()).children.get("Uri"), "host"), "198.51.100.7");
    second.answer("200", "OK");
    EXPECT_EQ(second.registration().state(), State::Registered);
    EXPECT_EQ(second.registration().registrationState().registeredContacts.children.size(), 1);

    // A time-out while removing: the list is emptied and our REGISTER follows.
    qor::auto_ptr<Sip::Settings> again = accountSettings();
    again->optional.registrationState = saved;
    Account third(std::move(again));
    third.start();
    ASSERT_EQ(header(third.last(), "Expires"), "0");
    third.agent.advance(std::chrono::seconds(33));
    third.agent.run();
    EXPECT_NE(header(third.last(), "Expires"), "0");
    EXPECT_EQ(third.registration().state(), State::Registering);
}

TEST(SipRegistrationDefault, BindingsAreAdoptedByTheirRules)
{
    struct Row
    {
        const char* seqNo;
        const char* cseqSent;
        const char* stored;
    };
    for (const Row& row :
         {Row{"0", "1", "2"}, Row{"abc", "1", "2"}, Row{"4294967295", "4294967295", "0"}, Row{"17", "17", "18"}}) {
        SCOPED_TRACE(row.seqNo);
        qor::auto_ptr<Sip::Settings> settings = accountSettings();
        settings->optional.registrationState.seqNo = row.seqNo;
        settings->optional.registrationState.callId = "kept-call-id";
        Account a(std::move(settings));
        a.start();
        EXPECT_EQ(header(a.last(), "CSeq"), row.cseqSent);
        EXPECT_EQ(text_of(a.registration().registrationState().seqNo), row.stored);
        EXPECT_EQ(header(a.last(), "Call-ID"), "kept-call-id");
    }

    // Expired stamps go unsent; a stamp without "+" never expires; a future start counts as expired.
    struct Stamp
    {
        std::string expires;
        bool expired;
    };
    const int64_t now = unixNow();
    for (const Stamp& s : {Stamp{std::to_string(now - 3601) + "+3600", true}, Stamp{"3600", false},
                           Stamp{std::to_string(now + 100) + "+3600", true},
                           Stamp{std::to_string(now) + "+3600", false}, Stamp{" 1 + 2 + 3", false}}) {
        SCOPED_TRACE(s.expires);
        EXPECT_EQ(RegistrationDefault::isRegisteredContactExpired(contactAt("h", "1", "r", {{"expires", s.expires}})),
                  s.expired);
    }

    // With sip.instance the list stays empty and the Contact carries reg-id.
    qor::auto_ptr<Sip::Settings> instance = accountSettings();
    ASSERT_TRUE(
        instance->optional.capabilities.parse_value("sip.instance", "<urn:uuid:00000000-0000-0000-0000-000000000001>"));
    instance->optional.registrationState.registeredContacts.children.add(contactAt("198.51.100.7", "5099", "x"));
    Account withInstance(std::move(instance));
    withInstance.start();
    ASSERT_EQ(withInstance.registers().size(), 1u);
    EXPECT_EQ(contactParam(contactOf(withInstance.last()), "reg-id"),
              text_of(withInstance.registration().registrationState().rinstance));
    EXPECT_EQ(uriParam(contactOf(withInstance.last()), "rinstance"), "");
    EXPECT_TRUE(withInstance.registration().registrationState().registeredContacts.children.empty());
}

TEST(SipRegistrationDefault, ContactsMatchByAddressThenInstanceOrRinstance)
{
    struct Row
    {
        tree a;
        tree b;
        bool match;
    };
    const std::vector<Row> rows = {
        {contactAt("h", "1", "r"), contactAt("h", "1", "r"), true},
        {contactAt("h", "1", nullptr), contactAt("h", "1", nullptr), true},
        {contactAt("h", "1", "r"), contactAt("h", "2", "r"), false},
        {contactAt("h", "1", "r"), contactAt("h", "1", "R"), false},
        {contactAt("h", "1", "a", {{"reg-id", "1"}, {"+sip.instance", "<urn:x>"}}),
         contactAt("h", "1", "b", {{"reg-id", "1"}, {"+sip.instance", "<urn:x>"}}), true},
        {contactAt("h", "1", "a", {{"reg-id", "1"}}), contactAt("h", "1", "b", {{"reg-id", "1"}}), false},
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(RegistrationDefault::contactsMatch(rows[i].a, rows[i].b), rows[i].match);
    }
}

TEST(SipRegistrationDefault, ThePresenceServiceIsOpenWhileRegistered)
{
    Account a;
    Presence presence(qor::auto_ptr<qor::string>(new qor::string("person")), a.agent.dispatcher);
    int changes = 0;
    Presence::Observer watcher;
    watcher.myPresenceChanged = [&changes] { ++changes; };
    watcher.attach(&presence);
    const qor::string account = "account-1";
    // Attaching sets nothing while the service reads closed already.
    a.registration().setPresence(&presence);
    a.agent.run();
    EXPECT_EQ(presence.myServiceStatus(account), 1);
    EXPECT_EQ(changes, 0);
    a.start();
    EXPECT_EQ(presence.myServiceStatus(account), 1);
    a.answer("200", "OK");
    EXPECT_EQ(presence.myServiceStatus(account), 0);
    a.agent.run();
    const int opened = changes;
    EXPECT_GE(opened, 1);
    // A refresh in flight keeps it open; an unregistration closes it once it is done.
    a.agent->networkParametersChanged();
    a.agent.run();
    EXPECT_EQ(a.registration().realState(), State::Registering);
    EXPECT_EQ(presence.myServiceStatus(account), 0);
    EXPECT_EQ(changes, opened);
    a.answer("200", "OK");
    a.registration().unregisterFromServer();
    EXPECT_EQ(presence.myServiceStatus(account), 0);
    a.answer("200", "OK");
    EXPECT_EQ(presence.myServiceStatus(account), 1);
    a.registration().setPresence(nullptr);
}

TEST(SipRegistrationDefault, TheDiagnosticRecordAndTheHistory)
{
    Account a;
    tree element(qor::stable_string::intern("Registration"));
    a.registration().toLoggingXml(element);
    EXPECT_EQ(attribute_of(element, "State"), "NotRegistered");
    EXPECT_EQ(attribute_of(element, "PrevState"), "NotRegistered");
    EXPECT_EQ(attribute_of(element, "StateChanged"), "armed");
    EXPECT_EQ(attribute_of(element, "CodePhrase"), "");
    EXPECT_EQ(attribute_of(element, "Expires"), "300");
    EXPECT_EQ(attribute_of(element, "ActualExpires"), "0.000");
    EXPECT_EQ(attribute_of(element, "Hint"), "Foreground");
    EXPECT_EQ(attribute_of(element, "SeqNo"), "1");
    EXPECT_EQ(attribute_of(element, "RequestInProgress"), "No");
    EXPECT_EQ(attribute_of(element, "RetryCount"), "0");
    EXPECT_GE(element.children.find_next("CurrentContact", -1), 0);
    EXPECT_GE(element.children.find_next("RedirectionContact", -1), 0);
    EXPECT_GE(element.children.find_next("RegistrationState", -1), 0);
    const tree& history = element.children.get("ExecutionHistory");
    ASSERT_GT(history.children.size(), 0);
    EXPECT_EQ(text_of(history.children[0].text), "Sip::RegistrationDefault::constructorBody");
    EXPECT_EQ(text_of(history.children[history.children.size() - 1].text), "Sip::RegistrationDefault::doToLoggingXml");
    for (int i = 0; i < 200; ++i)
        a.registration().state();
    tree full(qor::stable_string::intern("Registration"));
    a.registration().toLoggingXml(full);
    EXPECT_EQ(full.children.get("ExecutionHistory").children.size(), 128);
}
} // namespace

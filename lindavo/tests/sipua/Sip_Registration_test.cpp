/*
 * Runs the SIP registration interface against a test agent that records what is sent and answers
 * it with scripted responses. A holder is built on the agent, and the tests then drive its
 * registration through register, answer, unregister and reset. A fake refresher factory, its
 * refreshers and their handles write to one shared event log, so scheduling and withdrawal can be
 * compared as plain strings. The factory has to be in the agent's context before the holder is
 * created, and the message loop has to run before queued effects show.
 */
#include "Sip_TestRegistration.h"

#include "sipua/Sip_Registration.h"
#include "sipua/Sip_RegistrationDefault.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using Sip::IRegistration;
using Sip::RegistrationCisco;
using Sip::Test::CiscoAccount;
using Sip::Test::ciscoSettings;
using Sip::Test::text_of;
using State = IRegistration::State;
using AppState = IRegistration::ApplicationState;

TEST(SipRegistration, NamesAndErrorTexts)
{
    // The last entry is the fallback text, so the loop deliberately runs one past the last valid
    // state: index 6 is no state and must give "!!!".
    const std::vector<std::string> states = {"NotRegistered", "Registering", "Registered", "Unregistering",
                                             "Unauthorized",  "Error",       "!!!"};
    for (int32_t i = 0; i < int32_t(states.size()); ++i)
        EXPECT_EQ(text_of(IRegistration::stateName(State(i))), states[size_t(i)]) << i;
    EXPECT_EQ(text_of(IRegistration::stateName(State(-1))), "!!!");
    const std::vector<std::string> applications = {"Unknown", "Foreground", "Background", "!!!"};
    for (int32_t i = 0; i < int32_t(applications.size()); ++i)
        EXPECT_EQ(text_of(IRegistration::applicationStateName(AppState(i))), applications[size_t(i)]) << i;

    const qor::error_domain& domain = IRegistration::Error::domain();
    EXPECT_EQ(text_of(domain.name()), "SIP-REGISTRATION");
    const std::vector<std::string> messages = {"Moved Permanently", "Forbidden SIP Server", "!!!"};
    // Code 2 is one past the last defined error and must append the fallback text rather than
    // nothing.
    for (int32_t code = 0; code < 3; ++code) {
        qor::string out;
        domain.append_message(out, code);
        EXPECT_EQ(text_of(out), messages[size_t(code)]) << code;
    }
    EXPECT_EQ(IRegistration::Error::make(IRegistration::Error::ForbiddenSipServer).code, 1);
}

// The dynamic type of the created registration shows which variant the holder picked. The third
// row matters most: the Cisco interop variant without the device model tag still gives the default
// registration.
TEST(SipRegistration, TheHolderPicksTheCiscoVariantByTheDeviceModelTag)
{
    struct Row
    {
        const char* name;
        const char* tag;
        bool interopCisco;
        bool cisco;
    };
    const Row rows[] = {
        {"the tag as defined", "u.sip!model.ccm.cisco.com", false, true},
        {"the tag in another case", "U.SIP!Model.CCM.Cisco.COM", false, true},
        {"the interop variant alone", "sip.audio", true, false},
        {"neither", "sip.audio", false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        qor::auto_ptr<Sip::Settings> settings = ciscoSettings(1, row.tag);
        if (row.interopCisco)
            settings->optional.interopVariant = Sip::Settings::InteropVariant::Cisco;
        // The settings are moved into the agent here, so the interop variant has to be set before
        // this line.
        Sip::Test::Agent agent(std::move(settings));
        IRegistration::Holder holder(*agent);
        EXPECT_EQ(dynamic_cast<RegistrationCisco*>(holder.registration.get()) != nullptr, row.cisco);
        // Every other account gets the standard registration.
        EXPECT_EQ(dynamic_cast<Sip::RegistrationDefault*>(holder.registration.get()) != nullptr, !row.cisco);
        EXPECT_FALSE(holder.refresher);
        // A missing registration has already failed the expectations above; the guard keeps the
        // remaining checks from dereferencing null.
        if (holder.registration) {
            EXPECT_EQ(&holder.registration->settings(), &agent->settings());
            EXPECT_EQ(holder.registration->dispatcher().get(), agent->dispatcher().get());
        }
    }
}

// Records every schedule call; the handle records its withdrawal.
struct FakeRefresher final : IRegistration::Refresher
{
    // Destroying the handle is what withdraws a refresh, so the destructor logs it. The log is
    // held by reference and must outlive the handle.
    struct Handle final : qor::handle
    {
        explicit Handle(std::vector<std::string>& events) : log(events) {}
        ~Handle() override { log.push_back("withdrawn"); }
        std::vector<std::string>& log;
    };

    explicit FakeRefresher(std::vector<std::string>& events) : log(events) {}
    qor::auto_ptr<qor::handle> schedule(uint32_t delay) override
    {
        log.push_back("schedule " + std::to_string(delay));
        return qor::auto_ptr<qor::handle>(new Handle(log));
    }
    std::vector<std::string>& log;
};

// Hands out refreshers that write to the factory's own log and remembers which holder asked. The
// factory must therefore outlive the holders, which is why the test declares it before the
// account.
struct FakeFactory final : Sip::RegistrationRefresherFactory
{
    qor::auto_ptr<IRegistration::Refresher> createForSubscription(Sip::Subscription&) override { return {}; }
    qor::auto_ptr<IRegistration::Refresher> create(IRegistration::Holder& holder) override
    {
        holders.push_back(&holder);
        return qor::auto_ptr<IRegistration::Refresher>(new FakeRefresher(log));
    }
    std::vector<IRegistration::Holder*> holders;
    std::vector<std::string> log;
};

// Registered with one server for `seconds`, through a refresher or without.
struct OneServer
{
    explicit OneServer(FakeFactory* factory) : agent(ciscoSettings(1))
    {
        agent.global.registrationRefresherFactory = factory;
        // Created only after the factory is in the context, because the holder asks for its
        // refresher during construction. That is why the holder is a pointer and not a plain
        // member.
        holder.reset(new IRegistration::Holder(*agent));
    }

    // Takes the registration through one full round: REGISTER out, 200 with the given Expires in,
    // loop run. A failed assertion leaves only this helper, so callers check the state themselves
    // afterwards.
    void registerFor(const char* seconds)
    {
        holder->registration->registerWithServer();
        ASSERT_TRUE(agent.answer("REGISTER", "200", "OK", [&](qor::xml::tree& response) {
            response["Headers"]["Expires"].text = qor::stable_string::intern(seconds);
        }));
        agent.run();
    }

    // Declared before the holder, so the holder is destroyed first, while the agent it was built
    // on still exists.
    Sip::Test::Agent agent;
    qor::auto_ptr<IRegistration::Holder> holder;
};

TEST(SipRegistration, RefreshesGoToTheRefresherWhenTheContextOffersOne)
{
    FakeFactory factory;
    OneServer account(&factory);
    ASSERT_EQ(factory.holders.size(), 1u);
    EXPECT_EQ(factory.holders[0], account.holder.get());
    ASSERT_TRUE(account.holder->refresher);
    account.registerFor("600");
    // The Expires header counts seconds and the refresher's delay milliseconds, so "600" goes in
    // as 600000.
    ASSERT_EQ(account.holder->registration->state(), State::Registered);
    // 600 s scaled by the default refresh factor.
    const int32_t expected = account.agent->effectiveExpires(600000);
    // Comparing the whole log also proves that the refresh was scheduled once and not withdrawn so
    // far.
    EXPECT_EQ(factory.log, std::vector<std::string>{"schedule " + std::to_string(expected)});
    // No timer of its own: nothing goes out when the time passes.
    const size_t before = account.agent.sentCount("REGISTER");
    account.agent.advance(std::chrono::seconds(700));
    account.agent.run();
    EXPECT_EQ(account.agent.sentCount("REGISTER"), before);
    // A reset withdraws the refresh.
    account.holder->registration->reset();
    EXPECT_EQ(factory.log.back(), "withdrawn");
}

TEST(SipRegistration, WithoutARefresherTheRegistrationRefreshesItself)
{
    OneServer account(nullptr);
    EXPECT_FALSE(account.holder->refresher);
    account.registerFor("120");
    ASSERT_EQ(account.holder->registration->state(), State::Registered);
    EXPECT_EQ(account.agent.sentCount("REGISTER"), 1u);
    // Due 5 to 20 s before the effective expiry.
    const int32_t effective = account.agent->effectiveExpires(120000);
    // One millisecond before the window opens. With an effective expiry of 120000 ms this is
    // 99999, and the earliest refresh is due at 100000.
    account.agent.advance(std::chrono::milliseconds(effective - 20001));
    account.agent.run();
    EXPECT_EQ(account.agent.sentCount("REGISTER"), 1u);
    // Moves to exactly 5 s before the expiry, since -20001 + 15001 = -5000. That is the latest
    // moment allowed, so the second REGISTER must be out whatever point in the window was chosen.
    account.agent.advance(std::chrono::milliseconds(15001));
    account.agent.run();
    EXPECT_EQ(text_of(account.agent.lastSent("REGISTER")->children.get("Headers").children.get("CSeq").text), "2");
}

TEST(SipRegistration, TheArmedNotificationIsDeliveredOncePerArming)
{
    CiscoAccount account(1);
    IRegistration& registration = *account.holder.registration;
    int delivered = 0;
    // Each call arms a fresh message that counts one delivery. The counter is captured by
    // reference, so it has to outlive every armed message.
    auto arm = [&] {
        registration.notifyStateChanged(
            qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([&delivered] { ++delivered; })));
    };
    arm();
    // Registering and the controller's change come before the loop runs.
    registration.registerWithServer();
    account.agent.run();
    EXPECT_EQ(delivered, 1);
    // Not armed again: the 200 changes states and delivers nothing.
    ASSERT_TRUE(account.answer("REGISTER", 0, "200", "OK"));
    EXPECT_EQ(registration.state(), State::Registered);
    EXPECT_EQ(delivered, 1);
    // Armed and cancelled before the change runs: nothing.
    arm();
    registration.unregisterFromServer();
    // Cancelling drops the notification only. The unregistering goes on, which is why an
    // UNREGISTER can be answered below.
    registration.cancelStateChanged();
    account.agent.run();
    EXPECT_EQ(delivered, 1);
    // An earlier cancel does not block a new arming: the change to NotRegistered is delivered and
    // brings the count to 2.
    arm();
    ASSERT_TRUE(account.answer("UNREGISTER", 0, "200", "OK"));
    EXPECT_EQ(registration.state(), State::NotRegistered);
    EXPECT_EQ(delivered, 2);
}

TEST(SipRegistration, RegisteringWithoutAnApplicationStateIsRegisteringInTheForeground)
{
    // One transcript for each way of calling, holding the messages sent and the state names before
    // and after the 200. Equal transcripts mean equal behaviour.
    std::vector<std::vector<std::string>> runs;
    for (int form = 0; form < 2; ++form) {
        CiscoAccount account(2);
        IRegistration& registration = *account.holder.registration;
        if (form == 0)
            registration.registerWithServer();
        else
            registration.registerWithServer(AppState::Foreground);
        std::vector<std::string> run = account.sentSince(0);
        run.push_back(text_of(IRegistration::stateName(registration.state())));
        ASSERT_TRUE(account.answer("REGISTER", 0, "200", "OK"));
        // Collected from the start again and not from the last position, so the first REGISTER
        // stands in the transcript twice.
        const std::vector<std::string> after = account.sentSince(0);
        run.insert(run.end(), after.begin(), after.end());
        run.push_back(text_of(IRegistration::stateName(registration.state())));
        runs.push_back(run);
    }
    EXPECT_EQ(runs[0], runs[1]);
    EXPECT_EQ(runs[0], (std::vector<std::string>{"REGISTER 0", "Registering", "REGISTER 0", "PING 1", "Registered"}));
}
} // namespace

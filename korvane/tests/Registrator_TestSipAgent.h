// A SIP account agent on the test engine: what other parts decide (the relay's view, the registration decision)
// set by the test, the signalling channel known, and the agent's requests and extra headers read back.
#pragma once

#include "EventHistory_TestStorage.h"
#include "Registrator_TestEngine.h"
#include "Sip_TestAgent.h"

#include "Registrator/Registrator_Agent.h"
#include "sipua/Sip_NonStandardHeaders.h"

#include <memory>
#include <string>
#include <vector>

namespace Registrator::test
{
class ScriptedSipAgent : public Agent
{
public:
    using Agent::Agent;

    void scriptRelay(NuvelRegState state) noexcept { mRelayState = state; }
    // As the registration's state handling leaves it after a failure.
    void scriptFailed(bool failed) noexcept { mFailed = failed; }
    // The decision as the registration part would leave it, with the application in the foreground.
    void scriptDecision(bool registers) noexcept
    {
        mShouldRegister = registers;
        mLastAppState = 1;
    }
    // The start of a registration attempt, as the registration part records it.
    void scriptAttemptStart(double absoluteTime) noexcept { mLastReregisterTime = absoluteTime; }
    double attemptStart() const noexcept { return mLastReregisterTime; }
    bool failed() const noexcept { return mFailed; }
    bool reconnectPending() const noexcept { return mReconnectTimer != 0; }
};

// While it lives, every SIP user agent made gets a scripted registration in place of its own; the last one made
// is the one the newest user agent drives.
class ScriptedRegistrations : public Sip::RegistrationRefresherFactory
{
public:
    explicit ScriptedRegistrations(Engine& engine) : mGlobal(engine.phones.sipGlobal())
    {
        mGlobal.registrationRefresherFactory = this;
    }
    ScriptedRegistrations(const ScriptedRegistrations&) = delete;
    ScriptedRegistrations& operator=(const ScriptedRegistrations&) = delete;
    ~ScriptedRegistrations() { mGlobal.registrationRefresherFactory = nullptr; }

    qor::auto_ptr<Sip::IRegistration::Refresher> createForSubscription(Sip::Subscription&) override { return {}; }
    qor::auto_ptr<Sip::IRegistration::Refresher> create(Sip::IRegistration::Holder& holder) override
    {
        last = new FakeRegistration(SharedOf::of(*holder.registration));
        holder.registration.reset(last);
        ++made;
        return {};
    }

    FakeRegistration* last = nullptr;
    int made = 0;

private:
    // The registration's agent, which it keeps to itself.
    struct SharedOf : Sip::IRegistration
    {
        static Sip::Shared& of(Sip::IRegistration& registration) { return (registration.*(&SharedOf::agent))(); }
    };

    Sip::Global& mGlobal;
};

inline Softphone::PushToken::TokenSet tokenSet(const std::string& incoming, const std::string& incomingApp,
                                               const std::string& other, const std::string& otherApp)
{
    return {{qor::string(ref(incoming)), qor::string(ref(incomingApp))},
            {qor::string(ref(other)), qor::string(ref(otherApp))}};
}

// The value the agent's extra headers give a header of a request of the method; "<none>" without one.
inline std::string requestHeaderOf(const Agent& agent, const char* method, const char* name)
{
    qor::xml::tree headers(qor::stable_string::intern("Headers"));
    agent.nonStandardHeaders().addToRequest(headers, qor::array_const_ref<char>(method));
    const int32_t at = headers.children.find_next(qor::array_const_ref<char>(name), -1);
    return at < 0 ? "<none>" : text(headers.children[at].text);
}

// The same for a response of the code to a request of the method.
inline std::string responseHeaderOf(const Agent& agent, const char* method, const char* code, const char* name)
{
    qor::xml::tree headers(qor::stable_string::intern("Headers"));
    agent.nonStandardHeaders().addToResponse(headers, qor::array_const_ref<char>(method),
                                             qor::array_const_ref<char>(code));
    const int32_t at = headers.children.find_next(qor::array_const_ref<char>(name), -1);
    return at < 0 ? "<none>" : text(headers.children[at].text);
}

// A header of a message the agent sent; empty without one.
inline std::string sentHeader(const qor::xml::tree& message, const char* name)
{
    return text(message.children.get("Headers").children.get(qor::array_const_ref<char>(name)).text);
}

// An outgoing file event of the account "a1" to the remote address: the file at the path as "image/png", with the
// "size" text unless it is null.
inline FileTransfer::Base::EventPointer outgoingFileEvent(const char* remote, const std::string& path, const char* size)
{
    FileTransfer::Base::EventPointer event(
        Softphone::EventHistory::Event::create(Softphone::EventHistory::EventType::fileTransfer));
    event->accountId = qor::string("a1");
    event->direction = Softphone::EventHistory::Direction::outgoing;
    event->addRemoteUser(Softphone::EventHistory::test::userAt(qor::string(remote)));
    event->attributes.set(qor::string("path"), Softphone::EventHistory::Attribute{0, qor::string(test::ref(path))});
    event->attributes.set(qor::string("contentType"), Softphone::EventHistory::Attribute{0, qor::string("image/png")});
    if (size)
        event->attributes.set(qor::string("size"), Softphone::EventHistory::Attribute{0, qor::string(size)});
    return event;
}

struct SipAgentHarness
{
    // Stored as the account "a1" with a user at "example.com", then made, its notifications logged.
    std::unique_ptr<ScriptedSipAgent> make(const Values& values = {}, const std::vector<std::string>& children = {},
                                           const std::string& id = "a1")
    {
        auto agent = std::make_unique<ScriptedSipAgent>(engine.context, test::ref(id), &engine.controller,
                                                        engine.account(id, values, children), &engine.presence);
        log.attach(*agent);
        return agent;
    }
    // The signalling channel of the agents' user agents is up.
    void connect() { engine.connect(); }
    const qor::xml::tree* lastSent(const char* what) const { return engine.sip.lastSent(what); }
    size_t sentCount(const char* what) const { return engine.sip.sentCount(what); }
    // The registrar answers the last REGISTER.
    void answerRegister(const char* code, const char* phrase)
    {
        ASSERT_TRUE(engine.sip.answer("REGISTER", code, phrase, [](qor::xml::tree& response) {
            response["Headers"]["Expires"].text = qor::stable_string::intern("300");
        }));
        engine.run();
    }

    Engine engine;
    NotificationLog log;
};
} // namespace Registrator::test

// Engine calls over the protocol tests' phone user agent, held by a repository whose environment the tests set: the
// fixture of the phone call tests.
#pragma once

#include "Call/Call_Repository.h"
#include "Call/Call_Sip.h"
#include "Call_TestCalls.h"
#include "Siphone_TestPhone.h"

#include <string>

namespace Call::test
{
// Engine calls over the phone user agent of the protocol tests, on its recording transport and manual clock, held by
// a repository whose environment the tests set.
struct Calls
{
    Call::test::TestEnvironment environment;
    siphone_test::Phone p;
    Call::Repository repository{environment};

    // The engine call over the protocol call, handed to the repository; its state-change notifications run.
    Call::Sip& adopt(qor::auto_ptr<siphone_test::SipCall> call, bool incoming)
    {
        return adopt(qor::auto_ptr<Call::Sip>(
            new Call::Sip(std::move(call), Call::test::makeEvent("stream", 1000), nullptr, incoming)));
    }
    Call::Sip& adopt(qor::auto_ptr<Call::Sip> call)
    {
        Call::Sip& out = *call;
        repository.add(qor::auto_ptr<Call::Base>(call.release()));
        p.agent.run();
        return out;
    }
    Call::Sip& outgoing()
    {
        qor::auto_ptr<siphone_test::SipCall> call =
            p.ua->makeCall(siphone_test::Phone::bob(), Rtp::HoldState::Active, Rtp::MediaKind::Audio, {});
        p.agent.run();
        Call::Sip& out = adopt(std::move(call), false);
        // As the call handler places a call: its group becomes the active one.
        repository.setActiveGroup(repository.groupIdOf(*out.event()));
        p.agent.run();
        return out;
    }
    Call::Sip& incoming(const std::string& headers = "")
    {
        return adopt(p.incoming(::Sip::Test::offerSdp, headers), true);
    }
    // A placeholder of an incoming call, ringing until its INVITE comes.
    Call::Sip& placeholder(State::Type initial = State::IncomingRinging)
    {
        return adopt(qor::auto_ptr<Call::Sip>(
            new Call::Sip(Call::test::makeEvent("stream", 1000), nullptr, initial, true, "agent", "account")));
    }
    void joinOutgoingDialog(const siphone_test::SipCall& call)
    {
        p.peer.callId = ::Sip::Test::text_of(call.callId());
        p.peer.ourTag = ::Sip::Test::attribute_of(
            ::Sip::Test::headersOf(*p.agent.sentWith("INVITE").front()).children.get("From").children.get("Params"),
            "tag");
    }
    static std::string attribute(const Call::Base& call, const char* key)
    {
        return text(call.event()->attributes.text(key));
    }
    static int32_t result(const Call::Base& call) { return call.event()->getCallResult(); }
    // The final response we sent with the code, its phrase and warnings.
    std::string response(const char* code) const
    {
        const qor::xml::tree* sent = p.agent.lastSent(code);
        if (!sent)
            return "none";
        std::string out = ::Sip::Test::attribute_of(*sent, "phrase");
        for (const std::string& warning : ::Sip::Test::warningsOf(*sent))
            out += " | " + warning;
        return out;
    }
};

} // namespace Call::test

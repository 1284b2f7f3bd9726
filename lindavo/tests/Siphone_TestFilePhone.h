// One of our SIP phones on the platform's sockets for file sessions against real peers on 127.0.0.1, its message
// sessions through an MSRP relay.
#pragma once

#include "Msrp_TestKamailio.h"
#include "Sip_TestAgent.h"
#include "Sip_TestPeerAgent.h"
#include "Sip_TestPeerCall.h"
#include "Siphone_TestPhone.h"

#include "core/qor_message_loop.h"

#include <cstdint>
#include <functional>
#include <string>

namespace siphone_test
{
// One of our phones listening on 127.0.0.1 at `port`, its requests going to `next`, its message sessions through
// the relay (without one it answers offers over SIP only); its channel is bound by an OPTIONS there.
struct FilePhone
{
    FilePhone(uint16_t port, uint16_t next, const Sip::Settings::MsrpRelay* relay)
        : agent(Sip::Test::PeerAgent::EnvironmentOnly()),
          shared(&agent.communicator, agent.dispatcher, Phone::platform()),
          ua(shared, settingsFor(port, next, relay), "Peer")
    {
        optionsId = Sip::Test::writeRequest(ua.record().agent(), "OPTIONS", options);
        qor::message_loop::run_for(50);
    }
    FilePhone(uint16_t port, uint16_t next, const Sip::Settings::MsrpRelay& relay) : FilePhone(port, next, &relay) {}
    static Siphone::SipUserAgentSettings settingsFor(uint16_t port, uint16_t next,
                                                     const Sip::Settings::MsrpRelay* relay)
    {
        Siphone::SipUserAgentSettings settings = phoneSettings(Sip::Test::Callee::settingsFor(port, next));
        if (relay)
            settings.sip->msrpRelays.push_back(*relay);
        return settings;
    }

    Sip::Test::PeerAgent agent;
    Siphone::Shared shared;
    SipPhone ua;
    Sip::Test::Outcomes options;
    qor::auto_ptr<Sip::Shared::ClientRequestId> optionsId;
};

// Our phones' account at the relay that kamailio runs.
inline Sip::Settings::MsrpRelay relayAt(Msrp::Test::Kamailio& kamailio)
{
    Sip::Settings::MsrpRelay relay;
    relay.Address = qor::string(("127.0.0.1:" + std::to_string(kamailio.relay.port(1))).c_str());
    relay.UserName = "alice";
    relay.Password = "secret";
    return relay;
}

// Pumps the loop until `done` holds, for at most 20 s.
inline bool runUntil(const std::function<bool()>& done)
{
    return qor::message_loop::run_until(done, 20000);
}
} // namespace siphone_test

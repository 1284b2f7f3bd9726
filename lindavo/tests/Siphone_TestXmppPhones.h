// Alice's and bob's XMPP phone user agents for the tests: over recording accounts of one scripted world joined back to
// back, or the settings of their accounts on a server on 127.0.0.1.
#pragma once

#include "Siphone_TestPhone.h"
#include "Xmpp_TestCore.h"

#include "siphone/Siphone_Call_Xmpp.h"
#include "siphone/Siphone_UserAgent_Xmpp.h"

#include "core/qor_message_loop.h"

#include <cstdint>
#include <string>

namespace siphone_test
{
using XmppCall = Siphone::Call<Siphone::Xmpp>;
using XmppPhone = Siphone::UserAgent<Siphone::Xmpp>;

// A scripted world's account: the password "secret" and plain RTP audio.
inline Siphone::XmppUserAgentSettings xmppSettings()
{
    Siphone::XmppUserAgentSettings settings;
    settings.xmpp.reset(new Xmpp::Settings);
    settings.xmpp->password = "secret";
    settings.rtp = phoneSettings().rtp;
    return settings;
}

// The user's account, password "secret", in the domain "localhost" of the server at 127.0.0.1 and the port.
inline Siphone::XmppUserAgentSettings xmppAccountAt(uint16_t port, const char* user)
{
    Siphone::XmppUserAgentSettings settings = xmppSettings();
    settings.xmpp->accountId = user;
    settings.xmpp->username = user;
    settings.xmpp->domain = "localhost";
    settings.xmpp->server = "127.0.0.1";
    settings.xmpp->port = qor::string(std::to_string(port).c_str());
    return settings;
}

// Both phones' accounts registered with their server; false when they were not within 10 s.
inline bool registerBoth(XmppPhone& alice, XmppPhone& bob)
{
    alice.account().registerWithServer();
    bob.account().registerWithServer();
    return qor::message_loop::run_until(
        [&] {
            return alice.account().mState == Xmpp::Shared::Registered &&
                   bob.account().mState == Xmpp::Shared::Registered;
        },
        10000);
}

// Both phones' accounts unregistered, then the phones gone, the loop run after each.
inline void unregisterBoth(qor::auto_ptr<XmppPhone>& alice, qor::auto_ptr<XmppPhone>& bob)
{
    if (alice && bob) {
        alice->account().unregisterFromServer();
        bob->account().unregisterFromServer();
        qor::message_loop::run_for(100);
    }
    alice.reset();
    bob.reset();
    qor::message_loop::run_for(50);
}

// Whether the account wrote a stanza whose text holds the needle.
inline bool wrote(const Xmpp::Test::RecordingCore& core, const std::string& needle)
{
    for (const qor::xml::tree& stanza : core.written) {
        const qor::string text = stanza.to_string(true);
        if (std::string(text.data(), size_t(text.size())).find(needle) != std::string::npos)
            return true;
    }
    return false;
}

// Alice's and bob's phones over the recording accounts of one scripted world, their media on the RTP tests' fakes.
// The test's thread; the test owns it and ends the phones' calls before `stop`.
struct XmppPhonePair
{
    // Both accounts logged in and their phones made.
    bool start()
    {
        if (!a.login() || !b.login())
            return false;
        alice.reset(new XmppPhone(shared, a.account(), xmppSettings(), "Alice"));
        bob.reset(new XmppPhone(shared, b.account(), xmppSettings(), "Bob"));
        return true;
    }
    void stop()
    {
        alice.reset();
        bob.reset();
        pump();
    }
    // The world's clock runs and the accounts' stanzas cross, a few times over.
    void pump()
    {
        for (int i = 0; i < 4; ++i) {
            world.clock.run_ready();
            Xmpp::Test::relay(a, b);
        }
        world.clock.run_ready();
    }
    // Alice's call to bob; bob's phone queues it once the world has run.
    qor::auto_ptr<XmppCall> callBob()
    {
        return alice->makeCall(Xmpp::Jid::parse(qor::array_const_ref<char>(b.jid.c_str())), Rtp::HoldState::Active,
                               Rtp::MediaKind::Audio);
    }

    qor_test::sip::scripted_world world;
    Xmpp::Test::RecordingCore a{world, "alice"};
    Xmpp::Test::RecordingCore b{world, "bob"};
    Siphone::Shared shared{&world.communicator, world.dispatcher, Phone::platform()};
    qor::auto_ptr<XmppPhone> alice;
    qor::auto_ptr<XmppPhone> bob;
};
} // namespace siphone_test

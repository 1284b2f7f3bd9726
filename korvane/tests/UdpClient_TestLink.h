// The UDP client tests' world: a plain packet "<id>|<payload>", a link that reads it, and the relay played by the
// test's own UDP socket on 127.0.0.1, on the manual clock.
#pragma once

#include "Rtp_TestMediaSockets.h"
#include "qor_test_dispatcher.h"
#include "qor_test_incidents.h"

#include "UdpClient/UdpClient_Link.h"
#include "core/qor_message_loop.h"
#include "core/qor_shared_ptr.h"
#include "net/qor_net_communicator2.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace UdpClient::Test
{
inline std::string str(qor::array_const_ref<char> t)
{
    return std::string(t.data(), size_t(t.size()));
}
inline qor::string qstr(const std::string& s)
{
    return qor::string(qor::array_const_ref<char>(s.data(), int32_t(s.size())));
}

class TestPacket final : public Softphone::UdpClient::AbstractPacket
{
public:
    TestPacket(const std::string& id, const std::string& payload) : mId(qstr(id)), mPayload(payload) {}

    const qor::string& requestId() const override { return mId; }
    qor::string serialize() const override { return qstr(str(mId) + "|" + mPayload); }
    const std::string& payload() const noexcept { return mPayload; }

private:
    qor::string mId;
    std::string mPayload;
};

// "<id>|<payload>"; no bar rejects. The log shows "secret" as "*****".
struct TestParser
{
    static qor::auto_ptr<TestPacket> parse(qor::array_const_ref<char> datagram)
    {
        const std::string text = str(datagram);
        const size_t bar = text.find('|');
        if (bar == std::string::npos)
            return {};
        return qor::auto_ptr<TestPacket>(new TestPacket(text.substr(0, bar), text.substr(bar + 1)));
    }
    static qor::string loggable(qor::array_const_ref<char> datagram)
    {
        std::string text = str(datagram);
        for (size_t at = text.find("secret"); at != std::string::npos; at = text.find("secret", at))
            text.replace(at, 6, "*****");
        return qstr(text);
    }
};

using TestLink = Softphone::UdpClient::Link<TestParser>;
using State = Softphone::UdpClient::LinkBase::State;

class LinkWorld : public ::testing::Test
{
protected:
    qor::shared_ptr<TestLink> makeLink(bool network)
    {
        return qor::make_shared<TestLink>(communicator, network, relay->address());
    }
    // Real time passes for the network while the manual clock stands.
    static bool pump(qor::callback<bool()> done) { return qor::message_loop::run_until(done, 5000); }
    static bool waitUp(const TestLink& link)
    {
        return pump([&link] { return link.state() == State::Up; });
    }
    // The link's own address, where the relay answers.
    qor::network::address local(const TestLink& link)
    {
        qor::network::address out;
        communicator.get_local_address(link.socketId(), out);
        return out;
    }
    // The next datagram the relay received, "" when none came within the wait.
    std::string received(int milliseconds = 5000)
    {
        const auto got = relay->receive(milliseconds);
        return got ? got->first : std::string();
    }
    // The engine's log lines since the last call.
    std::string logged()
    {
        std::string out;
        for (const qor_test::logged_entry& entry : recorder.entries())
            out += entry.message;
        recorder.clear();
        return out;
    }
    static int count(const std::string& text, const std::string& part)
    {
        int n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
            ++n;
        return n;
    }

    qor::test::manual_clock clock;
    qor::message_loop loop;
    qor_test::incident_recorder recorder;
    qor::network::communicator2 communicator{{}, {}};
    std::unique_ptr<Rtp::Test::PeerSocket> relay = std::make_unique<Rtp::Test::PeerSocket>("127.0.0.1");
};
} // namespace UdpClient::Test

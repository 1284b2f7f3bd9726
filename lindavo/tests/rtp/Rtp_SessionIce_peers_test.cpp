// The ICE agent against aioice in a network namespace: our side runs inside it as a probe of this program, over
// a relay on a UDP socket that retransmits requests as a media network does.
#include "Rtp_TestCall.h"
#include "Rtp_TestIce.h"
#include "qor_test_baresip.h"
#include "qor_test_folder.h"
#include "qor_test_incidents.h"
#include "qor_test_netns.h"
#include "qor_test_peer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace rtp_test::ice_test;
using rtp_test::text;
using Clock = std::chrono::steady_clock;

// A relay as the media network's, with a UDP socket per component: a request goes out at the next 100 ms tick
// and again after 2, 4, 8 and 8 ticks, and comes back timed out 8 ticks after the fifth; a response goes out
// once; a received response reaches the agent only while its request is pending.
class UdpRelay final : public Rtp::Private::Network::Ice
{
public:
    // Opens one non-blocking socket per component on the address. The components are 1 or 2, the
    // size of the arrays.
    UdpRelay(const char* ip, int32_t components) : m_components(components)
    {
        for (int32_t c = 0; c < components; ++c) {
            m_socket[c] = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
            // The port stays 0, so the system picks a free one for each socket.
            sockaddr_in a{};
            a.sin_family = AF_INET;
            ::inet_pton(AF_INET, ip, &a.sin_addr);
            ::bind(m_socket[c], reinterpret_cast<sockaddr*>(&a), sizeof a);
            // Reads back the port that bind() chose; without it the candidate made from this
            // address would name port 0.
            socklen_t length = sizeof a;
            ::getsockname(m_socket[c], reinterpret_cast<sockaddr*>(&a), &length);
            local[c] = at((std::string(ip) + ":" + std::to_string(ntohs(a.sin_port))).c_str());
        }
    }
    UdpRelay(const UdpRelay&) = delete;
    UdpRelay& operator=(const UdpRelay&) = delete;
    ~UdpRelay() override
    {
        for (int32_t c = 0; c < m_components; ++c)
            ::close(m_socket[c]);
    }

    void setPacketCallback(qor::auto_ptr<qor::message> message) override
    {
        // The message is good for one run. Packets that came in while none was set are announced
        // at once, otherwise they would lie in the queue until the next one arrived.
        m_callback = std::move(message);
        if (!m_agent.empty())
            fire();
    }
    void takePackets(qor::ring_queue<Packet>& out) override
    {
        while (!m_agent.empty())
            out.push(m_agent.take());
    }
    void writePacket(Packet packet) override
    {
        // Components count from 1 and the sockets from 0, so send() subtracts one; a component
        // outside the range would index past the sockets and is dropped here.
        if (packet->component < 1 || packet->component > m_components)
            return;
        Queued q;
        // Five transmissions for a request, one for a response. Nothing is sent yet: the packet
        // leaves at the next tick().
        q.left = packet->message.kind == stun::message_class::request ? 5 : 1;
        q.packet = std::move(packet);
        m_queue.push_back(std::move(q));
    }
    void cancelRequest(const stun::transaction_id& id) override
    {
        // Goes backwards so that erasing an entry does not shift one that is still to be looked
        // at.
        for (size_t i = m_queue.size(); i-- > 0;)
            if (m_queue[i].packet->message.id == id)
                m_queue.erase(m_queue.begin() + long(i));
    }
    void reset() override
    {
        // Drops the packets of both directions and the callback. The sockets stay open, so the
        // addresses in local remain valid.
        m_queue.clear();
        m_agent.clear();
        m_callback.reset();
    }

    void tick()
    {
        // Backwards for the same reason as in cancelRequest(): finished entries are erased on the
        // way.
        for (size_t i = m_queue.size(); i-- > 0;) {
            Queued& q = m_queue[i];
            // An entry starts with ticks = 1, so the first tick after writePacket() sends it. A
            // request written before tick 1 goes out at ticks 1, 3, 7, 15 and 23 and times out at
            // tick 31, about 3.1 seconds in all.
            if (--q.ticks > 0)
                continue;
            // No transmission is left and the last wait has run out too, so the agent gets its own
            // request back, marked as timed out.
            if (q.left == 0) {
                q.packet->timedOut = true;
                hand(std::move(q.packet));
                m_queue.erase(m_queue.begin() + long(i));
                continue;
            }
            send(*q.packet);
            // Counts every error response, whatever its code.
            if (q.packet->message.kind == stun::message_class::error)
                ++errorsSent;
            if (q.packet->message.kind != stun::message_class::request) {
                m_queue.erase(m_queue.begin() + long(i));
                continue;
            }
            --q.left;
            // The present wait is used first and doubled afterwards, up to 8: 2, 4, 8, 8, 8.
            q.ticks = q.wait;
            q.wait = std::min(q.wait * 2, 8);
        }
    }
    // Takes what arrived within the wait.
    void receive(int milliseconds)
    {
        // With one component the second entry holds -1, and poll() is told to look at the first
        // entry only.
        pollfd p[2] = {{m_socket[0], POLLIN, 0}, {m_socket[1], POLLIN, 0}};
        // A timeout and an error both end the call with nothing received.
        if (::poll(p, nfds_t(m_components), milliseconds) <= 0)
            return;
        // One poll() serves both sockets; a socket without data returns from receiveOn() at once.
        for (int32_t c = 0; c < m_components; ++c)
            receiveOn(c);
    }

    address local[2];
    // Read by the probe after its run as the number of role conflicts it answered.
    int errorsSent = 0;

private:
    struct Queued
    {
        Packet packet;
        // Transmissions still to come; at 0 a request only waits for its timeout.
        int left = 0;
        // Ticks until the next step for this entry, a transmission or the timeout.
        int ticks = 1;
        // Ticks to wait after the next transmission.
        int wait = 2;
    };

    void receiveOn(int32_t c)
    {
        unsigned char buffer[2048];
        sockaddr_in from{};
        socklen_t length = sizeof from;
        // Reads until the socket is empty. This ends only because the socket is non-blocking:
        // recvfrom() then fails instead of waiting.
        for (;;) {
            const ssize_t n =
                ::recvfrom(m_socket[c], buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
            if (n <= 0)
                return;
            Packet packet(new Rtp::Private::IcePacket);
            packet->received.assign(qor::array_const_ref<unsigned char>(buffer, int32_t(n)));
            // Only binding requests and responses go on; what does not parse as STUN, other
            // methods and indications are dropped without a word to the agent.
            if (!packet->message.parse(packet->covered, packet->received) ||
                packet->message.method != stun::message_method::binding ||
                packet->message.kind == stun::message_class::indication)
                continue;
            // A response also takes its request out of the queue, which stops the retransmissions.
            // A second response to the same request finds nothing pending and is dropped.
            if (packet->message.kind != stun::message_class::request && !takePending(packet->message.id))
                continue;
            char ip[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
            packet->component = c + 1;
            // The address of the socket it arrived on, which is the one the host candidate was
            // made from.
            packet->localAddress = local[c];
            packet->remoteAddress = at((std::string(ip) + ":" + std::to_string(ntohs(from.sin_port))).c_str());
            hand(std::move(packet));
        }
    }
    bool takePending(const stun::transaction_id& id)
    {
        // The kind is compared as well as the id, because a queued response of ours carries the id
        // of the peer's request and must not be taken for a request of our own.
        for (size_t i = 0; i < m_queue.size(); ++i)
            if (m_queue[i].packet->message.kind == stun::message_class::request &&
                m_queue[i].packet->message.id == id) {
                m_queue.erase(m_queue.begin() + long(i));
                return true;
            }
        return false;
    }
    void send(const Rtp::Private::IcePacket& packet)
    {
        qor::string to;
        packet.remoteAddress.append_text(to);
        const std::string text(to.data(), size_t(to.size()));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(packet.remoteAddress.port);
        ::inet_pton(AF_INET, text.substr(0, text.rfind(':')).c_str(), &a.sin_addr);
        ::sendto(m_socket[packet.component - 1], packet.received.data(), size_t(packet.received.size()), 0,
                 reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    void hand(Packet packet)
    {
        // Queued before the callback runs, so that the callback finds the packet when it calls
        // takePackets().
        m_agent.push(std::move(packet));
        fire();
    }
    void fire()
    {
        // The message is moved out before it runs. It may set its successor through
        // setPacketCallback() while running, and that one must not be overwritten or cleared
        // afterwards. With no message set, the packet stays queued.
        if (qor::auto_ptr<qor::message> fired = std::move(m_callback))
            fired->run();
    }

    int32_t m_components;
    // Indexed by component - 1; the second stays -1 for a relay of one component.
    int m_socket[2] = {-1, -1};
    std::vector<Queued> m_queue;
    // Received packets and timed out requests on their way to the agent, kept until it takes them.
    qor::ring_queue<Packet> m_agent;
    qor::auto_ptr<qor::message> m_callback;
};

std::string addressText(const address& a)
{
    qor::string out;
    a.append_text(out);
    return text(out);
}

// Waits for a file that another process writes whole.
std::string awaitFile(const std::string& path, std::chrono::seconds limit)
{
    const Clock::time_point end = Clock::now() + limit;
    while (Clock::now() < end) {
        // That the file exists is enough to read it, since both writers fill a ".part" file and
        // rename it when it is complete.
        if (std::filesystem::exists(path)) {
            std::ifstream in(path);
            std::stringstream text;
            text << in.rdbuf();
            return text.str();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Empty means that the time ran out; the caller has to check for it.
    return "";
}

// The script's arguments are its role, the file it writes, the file it reads and its tie-breaker,
// with 0 keeping aioice's own. It publishes its credentials and candidate, waits for ours and
// connects. A connect() that fails or takes over 20 seconds raises, so the exit code is not 0.
// After success it stays two seconds to answer our late checks.
const char* const peerScript = R"(
import asyncio, os, sys
import aioice

# One host candidate, on the cable's far end: with one on each end the peer may keep the first pair it nominated
# while our side, seeing both nominated, takes the higher-priority one.
aioice.ice.get_host_addresses = lambda use_ipv4, use_ipv6: ['198.18.0.2']

async def main():
    role, ours, theirs, tie = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    conn = aioice.Connection(ice_controlling=(role == 'controlling'), components=1, use_ipv6=False)
    if tie:
        conn._tie_breaker = tie
    await conn.gather_candidates()
    with open(ours + '.part', 'w') as f:
        f.write('ufrag %s\npwd %s\n' % (conn.local_username, conn.local_password))
        for c in conn.local_candidates:
            f.write('candidate %s\n' % c.to_sdp())
    os.rename(ours + '.part', ours)
    while not os.path.exists(theirs):
        await asyncio.sleep(0.02)
    for line in open(theirs).read().splitlines():
        key, _, value = line.partition(' ')
        if key == 'ufrag':
            conn.remote_username = value
        elif key == 'pwd':
            conn.remote_password = value
        elif key == 'candidate':
            await conn.add_remote_candidate(aioice.Candidate.from_sdp(value))
    await conn.add_remote_candidate(None)
    await asyncio.wait_for(conn.connect(), 20)
    pair = conn._nominated[1]
    print('connected %s:%d %s:%d %s' % (pair.local_candidate.host, pair.local_candidate.port,
                                        pair.remote_candidate.host, pair.remote_candidate.port,
                                        'controlling' if conn.ice_controlling else 'controlled'), flush=True)
    await asyncio.sleep(2)
    await conn.close()

asyncio.run(main())
)";
} // namespace

// Inside the namespace. Argument lines: our role ("controlling" or "controlled"), the file for our credentials
// and candidate, the file of theirs, and our tie-breaker (0: random). Prints the list's state, the selected
// pair, our role switches and the 487 answers we sent.
TEST(IceNetnsProbe, Run)
{
    // In an ordinary run of the tests these variables are missing, or name another probe, and the
    // test skips itself.
    const char* kind = std::getenv("QOR_NETNS_PROBE");
    const char* output = std::getenv("QOR_NETNS_OUTPUT");
    if (!kind || !output || std::string(kind) != "ice")
        GTEST_SKIP() << "runs only inside a namespace made by another test";
    const std::vector<std::string> args = qor_test::lines_of(std::getenv("QOR_NETNS_ARGUMENT"));
    ASSERT_EQ(args.size(), 4u);
    const bool controlling = args[0] == "controlling";
    qor_test::incident_recorder log;
    // One component, as in the script's Connection. The relay is declared before the fixture and
    // the session, so it outlives both.
    UdpRelay relay("198.18.0.1", 1);
    rtp_test::Fixture f;
    qor::auto_ptr<Rtp::Session> s = f.make(iceSettings());
    f.audioNetwork->relay = &relay;
    // The candidate names the relay's real socket. Its foundation is computed here because the
    // candidate is put into the list by hand.
    ice::ref<ice::candidate> host = candidate(1, addressText(relay.local[0]).c_str(), "L");
    host->foundation = host->compute_foundation();
    IceProbe::local(*s).local_candidates.push_back(host);
    // A tie-breaker of 0 keeps the session's own random one.
    if (args[3] != "0")
        IceProbe::setTieBreaker(*s, std::stoull(args[3]));

    // The same three kinds of line as the script writes: ufrag, pwd and candidate.
    std::string mine = "ufrag " + text(IceProbe::local(*s).local_credentials.ufrag) + "\npwd " +
                       text(IceProbe::local(*s).local_credentials.password) + "\ncandidate ";
    qor::sdp::candidate line;
    host->to_sdp(line);
    // The order of an SDP candidate attribute, which Candidate.from_sdp() in the script expects:
    // foundation, component, transport, priority, address, port, "typ" and the type.
    mine += text(line.foundation) + " " + text(line.component) + " " + text(line.transport) + " " +
            text(line.priority) + " " + text(line.address) + " " + text(line.port) + " typ " + text(line.type) + "\n";
    // Written under another name and renamed, so the script never reads half a file.
    qor::test::write_file(args[1] + ".part", mine);
    std::filesystem::rename(args[1] + ".part", args[1]);

    // The script writes its file before it looks for ours, so neither side waits for the other in
    // a circle.
    const std::vector<std::string> theirLines = qor_test::lines_of(awaitFile(args[2], std::chrono::seconds(10)));
    ASSERT_FALSE(theirLines.empty());
    qor::auto_ptr<Rtp::Session::StreamInfo> info(new Rtp::Session::StreamInfo);
    // A minimal description with one audio stream. The peer's candidates are appended as
    // attributes after the m= line, so they belong to that stream, and our own SDP parser reads
    // them.
    std::string media =
        "v=0\r\no=- 1 1 IN IP4 198.18.0.2\r\ns=-\r\nc=IN IP4 198.18.0.2\r\nt=0 0\r\nm=audio 9 RTP/AVP 0\r\n";
    // Each prefix is cut off by its length: 6 for "ufrag ", 4 for "pwd " and 10 for "candidate ".
    for (const std::string& l : theirLines) {
        if (l.rfind("ufrag ", 0) == 0)
            info->ice.credentials.ufrag = l.substr(6).c_str();
        else if (l.rfind("pwd ", 0) == 0)
            info->ice.credentials.password = l.substr(4).c_str();
        else if (l.rfind("candidate ", 0) == 0)
            media += "a=candidate:" + l.substr(10) + "\r\n";
    }
    const qor::sdp::session_description described = rtp_test::parsed(media);
    info->ice.candidates.assign_from_sdp(described.media[0]->attributes.ice.candidates);
    ASSERT_FALSE(info->ice.candidates.empty());
    // Their first candidate serves as the RTP address as well; the script offers just one.
    info->theirRtp = info->ice.candidates[0]->address;
    qor::sdp::session_description answer = answerDescription();
    // In ICE the offering side starts as controlling. With our answer passed in we are the
    // answerer and so controlled; with none we made the offer.
    IceProbe::update(*s, controlling ? nullptr : &answer, info.get(), nullptr, theirDescription());
    // update() looks at the stream information through a plain pointer, so the ownership moves
    // only afterwards.
    IceProbe::adopt(*s, false, std::move(info));
    ASSERT_EQ(IceProbe::role(*s), controlling ? ice::role::controlling : ice::role::controlled);

    // 100 ms network ticks, a check every other one; on for a while after completion for their checks.
    const Clock::time_point start = Clock::now();
    Clock::time_point end = start + std::chrono::seconds(20);
    bool done = false;
    for (int ticks = 0; Clock::now() < end; ++ticks) {
        // Each deadline is counted from the start and not from the previous tick, so a slow round
        // does not delay the ones after it.
        const Clock::time_point next = start + std::chrono::milliseconds(100 * (ticks + 1));
        // The added millisecond makes up for the cast rounding down; a remainder of 0.4 ms would
        // otherwise give a wait of 0 and a busy loop. receive() returns at the first packets,
        // hence the loop.
        while (Clock::now() < next)
            relay.receive(int(std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count()) + 1);
        relay.tick();
        // The agent's tick comes every 200 ms, half as often as the network's.
        if (ticks % 2 == 1)
            IceProbe::tick(*s);
        // Taken once, when the list leaves the running state for better or worse. From then on the
        // loop has two more seconds, in which the peer's checks still get their answers.
        if (!done && IceProbe::state(*s) != ListState::running) {
            done = true;
            end = Clock::now() + std::chrono::seconds(2);
        }
    }
    const ice::local_info& local = IceProbe::local(*s);
    // The test reads these lines by position: state, selected, role, switches, conflicts. Without
    // a selected pair there are only four, and its check for at least five fails.
    std::string result = "state " + text(ice::check_list_state_name(local.checks.state)) + "\n";
    if (local.selected_rtp)
        result += "selected " + addressText(local.selected_rtp->local->address) + " " +
                  addressText(local.selected_rtp->remote->address) + "\n";
    result += "role " + text(ice::role_name(IceProbe::role(*s))) + "\n";
    // Switches are counted from the logged incidents, so these texts must match what switchRole()
    // logs, word for word.
    result += "switches " +
              std::to_string(log.count("Rtp::Session::Ice::switchRole\nSwitched our role to Controlled.") +
                             log.count("Rtp::Session::Ice::switchRole\nSwitched our role to Controlling.")) +
              "\n";
    result += "conflicts " + std::to_string(relay.errorsSent) + "\n";
    qor::test::write_file(output, result);
    f.audioNetwork->relay = nullptr;
}

TEST(RtpSessionIcePeers, AioiceAndWeCompleteOnTheSamePair)
{
    struct Case
    {
        const char* name;
        const char* ours;
        const char* theirs;
        // 0 on either side leaves that side its random tie-breaker.
        uint64_t ourTie;
        uint64_t theirTie;
        int ourSwitches;
        // Whether we send at least one error response; the number is left open because the peer
        // may repeat its check.
        bool weAnswer487;
    };
    // When both sides claim to be controlling, the larger tie-breaker keeps the role. With ours at
    // 900000 against 100 we answer 487 and the peer switches; with 100 against 900000 we switch
    // once and send no 487.
    const Case cases[] = {
        {"we answer as controlled", "controlled", "controlling", 0, 0, 0, false},
        {"we offer as controlling", "controlling", "controlled", 0, 0, 0, false},
        {"both controlling, ours larger", "controlling", "controlling", 900000, 100, 0, true},
        {"both controlling, theirs larger", "controlling", "controlling", 100, 900000, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new namespace for each case, so both fixed addresses are free again.
        qor_test::test_namespace ns;
        QOR_REQUIRE_NAMESPACE(ns);
        // Both ends of the cable lie in the one namespace, with .1 for our relay and .2 for
        // aioice.
        ASSERT_TRUE(ns.add_cable("ice0", "ice1", "198.18.0.1/24"));
        ASSERT_TRUE(ns.run({"ip", "addr", "add", "198.18.0.2/24", "dev", "ice1"}));
        qor::test::temp_folder folder;
        folder.write("peer.py", peerScript);
        const std::string ours = folder.path("ours.txt");
        const std::string theirs = folder.path("theirs.txt");
        // The two files are passed the other way round here: the script writes "theirs" and reads
        // "ours", while the probe below writes "ours" and reads "theirs".
        qor::test::peer aioice(
            {.command = {qor::test::python, folder.path("peer.py"), c.theirs, theirs, ours, std::to_string(c.theirTie)},
             .package = "python3-aioice",
             .launcher = ns.launcher(),
             .ports = 0,
             .ready = qor::test::peer::at_once()});
        QOR_START_PEER(aioice);
        // Runs the IceNetnsProbe test of this program inside the namespace and gives back what it
        // wrote. The four lines of the argument are the ones it asserts on.
        const std::vector<std::string> probe = qor_test::lines_of(
            ns.probe("ice", std::string(c.ours) + "\n" + ours + "\n" + theirs + "\n" + std::to_string(c.ourTie), folder,
                     "IceNetnsProbe.Run"));
        // Exit code 0 says that aioice connected and closed in order.
        EXPECT_EQ(aioice.wait_exit(std::chrono::seconds(15)), 0) << aioice.output();
        ASSERT_GE(probe.size(), 5u) << aioice.output();
        EXPECT_EQ(probe[0], "state Completed") << aioice.output();
        // aioice prints its local and remote address; ours are the other way round.
        std::string connected;
        for (const std::string& l : qor_test::lines_of(aioice.output()))
            if (l.rfind("connected ", 0) == 0)
                connected = l;
        ASSERT_FALSE(connected.empty()) << aioice.output();
        // Skips the 10 characters of "connected ".
        std::istringstream words(connected.substr(10));
        std::string theirLocal, theirRemote, theirRole;
        words >> theirLocal >> theirRemote >> theirRole;
        // Their remote address is our local one, so the two are swapped to match our "selected"
        // line.
        EXPECT_EQ(probe[1], "selected " + theirRemote + " " + theirLocal);
        EXPECT_EQ(probe[3], "switches " + std::to_string(c.ourSwitches));
        EXPECT_EQ(probe[4] != "conflicts 0", c.weAnswer487) << probe[4];
        // Exactly one side may end as controlling. Our name for the role has a capital letter and
        // the script's has not.
        EXPECT_NE(probe[2] == "role Controlling", theirRole == "controlling");
    }
}

// Inside the namespace: baresip with ICE calls us; we answer over networks whose relays hold UDP sockets on
// 198.18.0.1 for both components. Prints the list's state, the streams in ICE, the selected RTP pair, why ICE
// was not used if so, and their offer.
TEST(IceBaresipNetnsProbe, Run)
{
    // The same guard as in IceNetnsProbe, with another probe name.
    const char* kind = std::getenv("QOR_NETNS_PROBE");
    const char* output = std::getenv("QOR_NETNS_OUTPUT");
    if (!kind || !output || std::string(kind) != "ice-baresip")
        GTEST_SKIP() << "runs only inside a namespace made by another test";
    qor_test::incident_recorder log;
    qor::test::baresip_peer baresip({.account = "<sip:peer@127.0.0.1>;regint=0;medianat=ice", .modules = {"ice.so"}});
    ASSERT_TRUE(baresip.folder.valid());
    QOR_START_PEER(baresip.program);
    ASSERT_TRUE(baresip.connect_control());
    const uint16_t port = qor::test::free_port();
    Sip::Test::Callee us(port);

    // Owns the relays, while the networks hold plain pointers to them. Declared ahead of the
    // session, so the relays are still there when it is torn down.
    std::vector<std::unique_ptr<UdpRelay>> relays;
    rtp_test::FakeAudioIo* audioIo = new rtp_test::FakeAudioIo;
    rtp_test::FakeNetworks* networks = new rtp_test::FakeNetworks;
    networks->makes = true;
    audioIo->maker.makes = true;
    // Replaces whatever the fake network had gathered with one host candidate per component, each
    // on a real socket of a new relay. It has to be set before the session is made, since the
    // networks come into being after that.
    networks->prepare = [&relays](rtp_test::FakeNetwork& network) {
        relays.push_back(std::make_unique<UdpRelay>("198.18.0.1", 2));
        network.relay = relays.back().get();
        network.gathered.clear();
        for (int32_t c = 0; c < 2; ++c) {
            // ICE numbers the components from 1: RTP is 1 and RTCP is 2.
            ice::ref<ice::candidate> host = candidate(c + 1, addressText(relays.back()->local[c]).c_str(), "L");
            host->foundation = host->compute_foundation();
            network.gathered.push_back(host);
        }
    };
    // Takes over the audio and the network factory; the plain pointers above served to set them up
    // first.
    Rtp::Shared* shared = new Rtp::Shared(us.side.dispatcher, qor::auto_ptr<Rtp::Private::AudioIo>(audioIo), {},
                                          qor::auto_ptr<Rtp::Private::NetworkFactory>(networks));
    // Paired with the release() at the end of the test.
    shared->addReference();
    qor::auto_ptr<Rtp::Settings> settings = iceSettings();
    settings->incomingSrtp.sdes.mode = Rtp::Settings::Srtp::Mode::Disabled;
    Rtp::Settings::NatTraversal::TurnServer server;
    server.address = at("198.18.0.2:3478");
    settings->natTraversal.servers.push_back(server);
    qor::auto_ptr<Rtp::Session> session(new Rtp::Session(*shared, 1, std::move(settings), Rtp::Direction::Incoming,
                                                         Rtp::HoldState::Active, Rtp::MediaKind::Audio, nullptr,
                                                         "Call[1]"));

    EXPECT_FALSE(baresip.command("dial", "sip:alice@127.0.0.1:" + std::to_string(port)).empty());
    Sip::IncomingCall* incoming = us.awaitIncoming();
    ASSERT_TRUE(incoming) << baresip.program.output();
    ASSERT_TRUE(incoming->offer());
    // Kept as text for the result, so that a failing run shows what baresip offered.
    const std::string theirOffer = rtp_test::written(incoming->offer()->description);
    session->processTheirOfferAndConclude(incoming->offer()->description, true);
    // The answer is not ready when the call above returns, so the loop runs until it is, for at
    // most five seconds.
    ASSERT_TRUE(
        qor::message_loop::run_until([&] { return session->state() == Rtp::Session::State::OurAnswerReady; }, 5000));
    qor::auto_ptr<qor::sdp::session_description> answer = session->takeOurAnswer();
    ASSERT_TRUE(answer);
    qor::auto_ptr<Sip::Call> call = incoming->accept(*answer, "Peer", {});
    ASSERT_TRUE(call);

    // The session's own tick paces the checks; the relays tick every 100 ms.
    const Clock::time_point start = Clock::now();
    for (int ticks = 0; Clock::now() < start + std::chrono::seconds(15); ++ticks) {
        const Clock::time_point next = start + std::chrono::milliseconds(100 * (ticks + 1));
        // The relays are polled without waiting and the message loop gets 5 ms at a time, because
        // the session's timers and the signalling run in that loop. Waiting in poll() would hold
        // them up.
        while (Clock::now() < next) {
            for (const std::unique_ptr<UdpRelay>& relay : relays)
                relay->receive(0);
            qor::message_loop::run_for(5);
        }
        for (const std::unique_ptr<UdpRelay>& relay : relays)
            relay->tick();
        // The state alone is not enough to stop: a stream must be in ICE too, or the loop could
        // end before there was anything to check.
        if (IceProbe::state(*session) != ListState::running && IceProbe::streamCount(*session) > 0)
            break;
    }
    const ice::local_info& local = IceProbe::local(*session);
    std::string result = "state " + text(ice::check_list_state_name(local.checks.state)) + "\n";
    result += "streams " + std::to_string(IceProbe::streamCount(*session)) + "\n";
    if (local.selected_rtp)
        result += "selected " + addressText(local.selected_rtp->local->address) + " " +
                  addressText(local.selected_rtp->remote->address) + "\n";
    // Reached only in the log of a run that gave up ICE; the line then tells why in the output of
    // the failed test.
    for (const qor_test::logged_entry& e : log.entries())
        if (e.message == "Not going to use ICE.")
            result += "reason " + e.attribute("Reason") + "\n";
    result += theirOffer;
    qor::test::write_file(output, result);
    baresip.command("hangup");
    // The call goes first, then the session, then our hold on what the session uses. The loop runs
    // once more to let messages still under way be handled.
    call.reset();
    session.reset();
    shared->release();
    qor::message_loop::run_for(50);
}

TEST(RtpSessionIcePeers, BaresipCallsUsAndOurCheckListCompletes)
{
    qor_test::test_namespace ns;
    QOR_REQUIRE_NAMESPACE(ns);
    ASSERT_TRUE(ns.add_cable("ice0", "ice1", "198.18.0.1/24"));
    ASSERT_TRUE(ns.run({"ip", "addr", "add", "198.18.0.2/24", "dev", "ice1"}));
    qor::test::temp_folder folder;
    const std::string out = ns.probe("ice-baresip", "", folder, "IceBaresipNetnsProbe.Run");
    const std::vector<std::string> lines = qor_test::lines_of(out);
    // State, streams and the selected pair, in the order the probe writes them. Without a pair the
    // third line is a reason or the start of the offer, and the last check fails.
    ASSERT_GE(lines.size(), 3u) << out;
    EXPECT_EQ(lines[0], "state Completed") << out;
    EXPECT_EQ(lines[1], "streams 1") << out;
    // Only the start of the line is compared, because the system picks the port.
    EXPECT_EQ(lines[2].rfind("selected 198.18.0.1:", 0), 0u) << out;
}

// Fuzzes an MSRP core with two listening sessions on one relay connection: the input's bytes arrive from the
// scripted relay on 127.0.0.1 in the read sizes it picks, with marks for the sessions' URIs, the peers' paths
// and the last transaction id the agent wrote, so that messages reach the sessions; sends, aborts and clock steps
// come between the reads. Everything the agent writes frames and parses, no buffered input passes the core's
// limit and no chunk handed up is larger than the last read past it allows.
#include "qor_fuzz_support.h"

#include "Msrp_TestRelay.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace
{
using Msrp::Core::PrivateSession;
using Msrp::Core::Shared;
using Msrp::Test::ScriptedRelay;

// The marks the input uses for what only the run knows.
enum Mark : char
{
    SessionA = 1,
    SessionB = 2,
    PeerA = 3,
    PeerB = 4,
    LastTransaction = 5,
};

// The agent's end of the relay's connection, found among the process's descriptors by its address.
int agentEnd(int relayEnd)
{
    sockaddr_storage peer{};
    socklen_t peerLength = sizeof peer;
    if (::getpeername(relayEnd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0)
        return -1;
    for (int fd = 3; fd < 4096; ++fd) {
        sockaddr_storage own{};
        socklen_t ownLength = sizeof own;
        if (fd != relayEnd && ::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &ownLength) == 0 &&
            ownLength == peerLength && std::memcmp(&own, &peer, ownLength) == 0)
            return fd;
    }
    return -1;
}

std::string peerPath(const ScriptedRelay& relay, const char* peer)
{
    return relay.usePath("r2") + " msrp://192.0.2.5:2855/" + peer + ";tcp";
}

struct Run
{
    ScriptedRelay relay;
    int fd = -1;
    int agentFd = -1;
    qor::auto_ptr<PrivateSession> a;
    qor::auto_ptr<PrivateSession> b;
    std::string written;
    std::string lastTransaction;

    bool start()
    {
        a = relay.readySession(fd);
        if (fd < 0 || a->state() != PrivateSession::State::Ready)
            return false;
        agentFd = agentEnd(fd);
        QOR_FUZZ_CHECK(agentFd >= 0);
        b = relay.agent->createSession();
        relay.authenticate(fd, *b);
        if (b->state() != PrivateSession::State::Ready)
            return false;
        Msrp::Core::Path theirs;
        QOR_FUZZ_CHECK(theirs.parse(Msrp::Test::view(peerPath(relay, "pa"))));
        a->listen(theirs);
        QOR_FUZZ_CHECK(theirs.parse(Msrp::Test::view(peerPath(relay, "pb"))));
        b->listen(theirs);
        return true;
    }

    std::string expanded(qor::array_const_ref<char> bytes) const
    {
        std::string out;
        for (char c : bytes) {
            switch (c) {
            case SessionA:
                out += Msrp::Test::uriText(a->localUri());
                break;
            case SessionB:
                out += Msrp::Test::uriText(b->localUri());
                break;
            case PeerA:
                out += peerPath(relay, "pa");
                break;
            case PeerB:
                out += peerPath(relay, "pb");
                break;
            case LastTransaction:
                out += lastTransaction;
                break;
            default:
                out += c;
            }
        }
        return out;
    }

    // Runs the loop until the agent has read every byte sent (all of them reached its end and none waits there),
    // then checks what it wrote and what the sessions hold.
    void settle()
    {
        Shared& core = a->core();
        qor::test::pump_until([&] {
            relay.clock.run_ready();
            int unsent = 0;
            int unread = 0;
            return core.state() != Shared::State::Connected || (::ioctl(fd, SIOCOUTQ, &unsent) == 0 && unsent == 0 &&
                                                                ::ioctl(agentFd, SIOCINQ, &unread) == 0 && unread == 0);
        });
        relay.clock.run_ready();
        char bytes[4096];
        for (ssize_t n; (n = ::recv(fd, bytes, sizeof bytes, MSG_DONTWAIT)) > 0;)
            written.append(bytes, size_t(n));
        while (written.size() >= 5) {
            QOR_FUZZ_CHECK(written.compare(0, 5, "MSRP ") == 0);
            const int32_t length = Msrp::Core::packetLength(Msrp::Test::view(written));
            if (length == 0)
                break;
            qor::auto_ptr<Msrp::Core::Message> m =
                Msrp::Core::Message::parse(qor::array_const_ref<char>(written.data(), length));
            QOR_FUZZ_CHECK(m);
            if (m && m->asRequest())
                lastTransaction = Msrp::Test::text(m->transactionId);
            written.erase(0, size_t(length));
        }
        // A message may end in the read that passes the limit; what stays buffered may not.
        if (core.state() == Shared::State::Connected)
            QOR_FUZZ_CHECK(core.bufferedInput() < Shared::maximumPacket);
        for (PrivateSession* s : {a.get(), b.get()}) {
            while (qor::auto_ptr<Msrp::Core::Chunk> chunk = s->takeChunk())
                QOR_FUZZ_CHECK(chunk->data.size() < Shared::maximumPacket + Shared::readStep);
            while (s->takeReport()) {
            }
        }
    }

    // A step between reads, chosen by the byte.
    void act(uint8_t what, qor_fuzz::input_cursor& input)
    {
        PrivateSession& s = what & 1 ? *b : *a;
        switch ((what >> 1) % 4) {
        case 0:
            relay.clock.advance(std::chrono::milliseconds(int64_t(input.take_byte()) * 2000));
            break;
        case 1: {
            Msrp::Core::Chunk chunk;
            chunk.messageId = "m1";
            chunk.contentType.parse("text/plain");
            chunk.data = input.take_until('\0', 64);
            chunk.total = chunk.data.size();
            s.sendChunk(chunk, what & 8 ? Msrp::Core::ReportMode::Yes : Msrp::Core::ReportMode::No);
            break;
        }
        case 2:
            s.abortMessage(input.take_until('\0', 16));
            break;
        default:
            ::shutdown(fd, SHUT_WR);
            break;
        }
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 16384)
        return 0;
    qor_fuzz::input_cursor input(data, size);
    Run run;
    if (!run.start())
        return 0;
    while (!input.empty()) {
        const uint8_t slice = input.take_byte();
        if (slice == 0) {
            run.act(input.take_byte(), input);
        } else {
            const std::string bytes = run.expanded(input.take_until('\0', slice));
            if (!bytes.empty() && ::send(run.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0)
                break;
        }
        run.settle();
    }
    return 0;
}

// A media socket backend for tests: the test sets its state and local addresses and reads what it sent.
#pragma once

#include "core/qor_message.h"
#include "rtp/Rtp_UdpSocket.h"

#include <string>
#include <vector>

namespace rtp_test
{
struct Sent
{
    qor::network::address local;
    qor::network::address remote;
    std::string bytes;
};

class FakeBackend final : public Rtp::Bridge::IUdpSocket
{
public:
    explicit FakeBackend(std::vector<Sent>& out) : sent(out) {}

    void outgoingUdpDataSinkWrite(const qor::network::address& local, const qor::network::address& remote,
                                  const void* data, int size) override
    {
        sent.push_back(Sent{local, remote, std::string(static_cast<const char*>(data), size_t(size))});
    }
    State udpSocketState() const override { return state; }
    void udpSocketSetStateNotification(qor::auto_ptr<qor::message> notification) override
    {
        mNotifier.set(std::move(notification));
    }
    void udpSocketCancelStateNotification() override { mNotifier.cancel(); }
    void udpSocketLocalAddresses(qor::array<LocalAddress>& out) const override
    {
        out.clear();
        for (const LocalAddress& local : locals)
            out.push_back(local);
    }
    void udpSocketStart() override
    {
        if (state != State::Ready)
            return;
        state = State::Started;
        mNotifier.notify();
    }

    // A state change that the platform reports: the socket's notification is posted.
    void report(State next)
    {
        state = next;
        mNotifier.notify();
    }

    State state = State::Ready;
    std::vector<LocalAddress> locals;
    // Outlives the backend, which goes with its socket.
    std::vector<Sent>& sent;

private:
    qor::message::notifier mNotifier;
};

// The platform factory of the tests: it hands out the backend put here, once.
inline FakeBackend*& nextBackend()
{
    static FakeBackend* next = nullptr;
    return next;
}

inline qor::auto_ptr<Rtp::Bridge::IUdpSocket> makeFakeBackend(Rtp::Private::UdpSocket::SocketKind,
                                                              const Rtp::Private::UdpSocket::SignallingChannel&,
                                                              uint16_t, Rtp::Bridge::IIncomingUdpDataSink*,
                                                              int32_t& error)
{
    error = 0;
    qor::auto_ptr<Rtp::Bridge::IUdpSocket> out(nextBackend());
    nextBackend() = nullptr;
    return out;
}

// A media socket on a new fake backend with these local addresses.
inline qor::auto_ptr<Rtp::Private::UdpSocket>
makeSocketOnFake(FakeBackend*& backend, std::vector<Sent>& sent,
                 std::vector<Rtp::Bridge::IUdpSocket::LocalAddress> locals, const qor::network::address& signalling,
                 Rtp::Bridge::IIncomingUdpDataSink& upper, int32_t& error)
{
    backend = new FakeBackend(sent);
    backend->locals = std::move(locals);
    nextBackend() = backend;
    Rtp::Private::UdpSocket::Context context;
    context.platformSockets = true;
    context.platformFactory = &makeFakeBackend;
    Rtp::Private::UdpSocket::SignallingChannel channel;
    channel.remote = signalling;
    return qor::auto_ptr<Rtp::Private::UdpSocket>(new Rtp::Private::UdpSocket(
        context, Rtp::Private::UdpSocket::SocketKind::AudioRtp, channel, {}, 5004, &upper, error, "Test"));
}

inline Rtp::Bridge::IUdpSocket::LocalAddress localAt(const char* text, const char* name = "eth0")
{
    Rtp::Bridge::IUdpSocket::LocalAddress local;
    local.localAddress = qor::network::address::parse(text);
    local.interfaceName = name;
    local.description = qor::string(name);
    local.description.append(" [x]");
    return local;
}
} // namespace rtp_test

/*
 * Measures how quickly STUN servers reply and names the one with the lowest time. A pass, posted
 * after a delay at construction and after each addition to the list, closes the books on
 * outstanding requests, then resolves host names and pings; literal addresses are pinged directly.
 * Replies come back through the transport and are matched to a server by transaction id, DNS
 * answers by a lookup tag. Everything shares the server list without a lock, so it must stay on
 * the loop thread.
 */
#include "STUN/STUN_ServerPinger.h"

#include "core/qor_current_instance.h"
#include "core/qor_time_platform.h"
#include "crypto/qor_random.h"
#include "net/qor_net_low_latency.h"
#include "net/qor_net_low_latency_sockets.h"

#include <utility>

namespace STUN
{
namespace ll = qor::network::low_latency;

namespace
{
// The one pinger the engine made; the account's NAT-bridge set-up asks it. Loop thread only.
using Living = qor::current_instance<ServerPinger>;

double nowSeconds() noexcept
{
    return double(qor::time::performance_counter()) / double(qor::time::performance_frequency());
}

// A default-constructed id stands for no outstanding request.
bool isIdle(const qor::network::stun::transaction_id& id) noexcept
{
    return id == qor::network::stun::transaction_id();
}

// A missing socket reports an error instead of being dereferenced.
uint32_t startFlags(ll::datagram_socket& socket, ll::flags_changed_callback notify)
{
    return socket ? socket->do_start(std::move(notify)) : ll::socket_flags::error;
}
} // namespace

// The requests over one UDP socket of the communicator, opened on first use and opened again after it failed.
// Loop thread only; owned by its pinger.
class ServerPinger::Transport2 final : public ServerPinger::Transport
{
public:
    Transport2(ServerPinger& pinger, qor::network::communicator2& communicator)
        : mPinger(pinger), mSockets(communicator.sockets())
    {
    }
    ~Transport2() override { dropSocket(); }

    void send(const qor::network::stun::message& message, const qor::network::address& destination) override
    {
        // When no socket can be opened the request is dropped silently; the server still counts as
        // waiting, and the next pass charges it for that time.
        if (!mSocket && !openSocket())
            return;
        mSendBuffer.clear();
        message.write_without_integrity(mSendBuffer, false);
        mSocket->do_write(mSendBuffer, &destination);
    }

private:
    bool openSocket()
    {
        if (!mSockets)
            return false;
        ll::datagram_options options;
        ll::datagram_socket made(mSockets->listen_datagram(qor::network::address(), options, qor::string()));
        if (!made)
            return false;
        ll::simple_flags_changed subscription = ll::simple_flags_changed::subscribe(
            made, &startFlags, {}, ll::flags_changed_callback(this, &Transport2::readable));
        if (!subscription)
            return false;
        // The members are set only once both the socket and its subscription exist, so a held
        // socket is always a subscribed one.
        mSocket = std::move(made);
        mSubscription = std::move(subscription);
        return true;
    }

    void dropSocket() noexcept
    {
        // The subscription goes before the socket it was made on.
        mSubscription.release();
        mSocket.reset();
    }

    void readable(const ll::flags_changed_parameters&)
    {
        if (!mSocket)
            return;
        const int64_t started = qor::time::performance_counter();
        const int64_t budget = qor::time::milliseconds_to_counter(readBudgetMilliseconds);
        bool outOfTime = false;
        for (;;) {
            const ll::io_result got = mSocket->do_read(mReceiveBuffer, nullptr);
            if (got.length <= 0)
                break;
            mPinger.received(qor::array_const_ref<unsigned char>(mReceiveBuffer, got.length));
            if (!mSocket)
                return;
            // Checked after a datagram has been handled, so a notification that finds data makes
            // progress even when the budget is tiny.
            if (qor::time::performance_counter() - started >= budget) {
                outOfTime = true;
                break;
            }
        }
        // After an error the socket is closed here, and the next send opens a new one.
        if (mSocket->do_flags() & ll::socket_flags::error)
            dropSocket();
        else if (outOfTime)
            // The rest waits behind the loop's other work.
            mSocket->do_post_flags_changed();
        else
            mSocket->do_set_would_block(ll::socket_flags::read_would_block);
    }

    ServerPinger& mPinger;
    qor::shared_ptr<ll::communicator> mSockets;
    ll::datagram_socket mSocket;
    ll::simple_flags_changed mSubscription;
    qor::array<unsigned char> mSendBuffer;
    unsigned char mReceiveBuffer[2048];
};

ServerPinger::ServerPinger(qor::network::communicator2& communicator) : ServerPinger(communicator, nullptr)
{
    // Made after the delegated constructor because the transport needs a reference to this pinger.
    mTransport = qor::auto_ptr<Transport>(new Transport2(*this, communicator));
}

ServerPinger::ServerPinger(qor::network::communicator2& communicator, qor::auto_ptr<Transport> transport)
    : mCommunicator(communicator), mTransport(std::move(transport))
{
    mTimer.post_delayed(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] { measure(); })),
                        passDelayMilliseconds);
    Living::take(this);
}

ServerPinger::~ServerPinger()
{
    // Leaves first, so that the static query can no longer find a pinger that is being taken
    // apart.
    Living::leave(this);
    // The posted messages capture this object.
    mTimer.cancel_all();
    mListChanged.cancel_all();
    // The lookups go with the servers, before the transport closes the socket.
    mServers.clear();
    mTransport.reset();
}

qor::string ServerPinger::fastestServer() const
{
    // The strict comparison keeps the earlier of two equals. A server not yet measured has a time
    // of 0 and so comes before any measured one.
    const Server* best = nullptr;
    for (const Server& server : mServers)
        if (!best || server.roundTrip < best->roundTrip)
            best = &server;
    return best ? best->name : qor::string();
}

void ServerPinger::addServer(qor::array_const_ref<char> name)
{
    if (name.empty())
        return;
    // Compares the text as configured, so "host" and "host:3478" are two entries although they
    // mean the same port.
    for (const Server& server : mServers)
        if (server.name == name)
            return;
    Server& added = mServers.emplace_back();
    added.name = qor::string(name);
    added.address = qor::network::address::parse(name, defaultPort);
    // Replaces a pass that is still queued: three servers added in a row cause one pass over all
    // of them.
    mListChanged.cancel_all();
    mListChanged.post(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] { measure(); })));
}

void ServerPinger::measure()
{
    const double now = nowSeconds();
    for (Server& server : mServers) {
        if (!isIdle(server.pending)) {
            // The wait only ever raises the time. With 0.04 s on record, a request unanswered for
            // 5 s makes it 5, while one sent 0.01 s ago leaves it at 0.04.
            if (now - server.sentAt > server.roundTrip)
                server.roundTrip = now - server.sentAt;
            // Forgetting the id means a late reply to the old request is ignored.
            server.pending = qor::network::stun::transaction_id();
        }
        server.lookup.reset();
    }
    for (int32_t index = mServers.size(); index-- > 0;) {
        Server& server = mServers[index];
        // The host text stays after a lookup, so a named server is resolved again in each pass and
        // can follow an address change.
        if (server.address.host.empty()) {
            ping(server);
            continue;
        }
        qor::auto_ptr<qor::network::dns::request> request(new qor::network::dns::request);
        request->name = server.address.host;
        // The counter is raised before use and starts at 42, so the first tag is 43 and the tag 0
        // of a server never looked up matches no answer. An answer to a superseded lookup finds no
        // server either.
        request->context = ++mLookupCounter;
        server.lookupTag = mLookupCounter;
        server.lookup = mCommunicator.dns_query_a(std::move(request),
                                                  qor::network::dns::a::callback(this, &ServerPinger::lookupAnswered));
    }
}

void ServerPinger::lookupAnswered(qor::auto_ptr<qor::network::dns::request> request,
                                  qor::auto_ptr<qor::array<qor::network::dns::a::record>> records)
{
    for (Server& server : mServers) {
        if (!request || server.lookupTag != request->context)
            continue;
        server.lookup.reset();
        if (!records || records->empty()) {
            // Overwrites even a good earlier time, so an unresolvable server falls behind those
            // that answer within a minute.
            server.roundTrip = unresolvedSeconds;
            return;
        }
        // Only the first address record is used.
        server.address.ipv4 = (*records)[0].address;
        ping(server);
        return;
    }
}

void ServerPinger::ping(Server& server)
{
    qor::network::stun::transaction_id id;
    // The default id already holds the cookie; only the bytes behind it are made random.
    qor::random::generate(qor::array_ref<unsigned char>(id.bytes + qor::network::stun::transaction_id::cookie_size,
                                                        qor::network::stun::transaction_id::id_size));
    server.pending = id;
    qor::network::stun::message request;
    request.id = id;
    if (mTransport)
        mTransport->send(request, server.address);
    // Taken after the send, so opening the socket and writing do not count towards the round trip.
    server.sentAt = nowSeconds();
}

void ServerPinger::received(qor::array_const_ref<unsigned char> datagram)
{
    qor::network::stun::message response;
    qor::array<unsigned char> covered;
    // An idle id must be rejected here, or a datagram carrying the cookie and zeros would match
    // the first idle server.
    if (!response.parse(covered, datagram) || isIdle(response.id))
        return;
    for (Server& server : mServers) {
        if (server.pending != response.id)
            continue;
        const double waited = nowSeconds() - server.sentAt;
        // Times below a second are averaged with the new one: 0.040 and 0.020 give 0.030, and a
        // first sample of 0.040 gives 0.020 because the record starts at 0. From a second upwards
        // the old value is a penalty or a stall and is replaced outright, so a server at 60
        // recovers with one reply.
        server.roundTrip = server.roundTrip < 1.0 ? (server.roundTrip + waited) / 2 : waited;
        // Idle again, so a duplicate of this reply changes nothing.
        server.pending = qor::network::stun::transaction_id();
        return;
    }
}

qor::string ServerPinger::bestServer(qor::array_const_ref<char> configured)
{
    ServerPinger* living = Living::get();
    if (!living)
        return {};
    // An empty name adds nothing, and the query then covers the servers already listed. The pass
    // for a new one is merely posted, so the answer below does not wait for its measurement.
    living->addServer(configured);
    return living->fastestServer();
}
} // namespace STUN

// Times how fast STUN servers answer a Binding Request, so that an account can take the nearest one.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_handle.h"
#include "core/qor_message.h"
#include "core/qor_string.h"
#include "net/qor_net_address.h"
#include "net/qor_net_communicator2.h"
#include "net/qor_net_dns.h"
#include "protocols/qor_net_stun.h"

#include <cstdint>

namespace STUN
{
// Resolves each server, sends it a Binding Request over UDP and keeps a smoothed round-trip time per server. Runs on
// the engine's loop thread; the engine context owns the one it makes, which the static fastest-server query reads.
class ServerPinger
{
public:
    // Sends the requests. Loop thread only; owned by its pinger.
    class Transport
    {
    public:
        virtual ~Transport() = default;
        virtual void send(const qor::network::stun::message& message, const qor::network::address& destination) = 0;
    };
    class Transport2;

    // One measured server. Owned by the pinger's list.
    struct Server
    {
        // As configured; what the fastest-server query answers.
        qor::string name;
        // Host text to resolve (empty for a literal), IP and port.
        qor::network::address address;
        // The cookie and the id of the outstanding request; cookie and zeros while idle.
        qor::network::stun::transaction_id pending;
        qor::auto_ptr<qor::handle> lookup;
        uint64_t lookupTag = 0;
        // Seconds of the runtime's clock.
        double sentAt = 0;
        // Seconds; lower is better.
        double roundTrip = 0;
    };

    static constexpr int32_t passDelayMilliseconds = 900'000;
    // What a server that cannot be resolved counts as.
    static constexpr double unresolvedSeconds = 60.0;
    // How long one read notification may read before the loop runs other work.
    static constexpr int32_t readBudgetMilliseconds = 50;
    static constexpr uint16_t defaultPort = 3478;

    // Over UDP sockets of the communicator; the first pass is posted 900 seconds on.
    explicit ServerPinger(qor::network::communicator2& communicator);
    ServerPinger(qor::network::communicator2& communicator, qor::auto_ptr<Transport> transport);
    ServerPinger(const ServerPinger&) = delete;
    ServerPinger& operator=(const ServerPinger&) = delete;
    // Cancels the posted passes and the lookups and closes the socket.
    ~ServerPinger();

    // The server with the lowest round-trip time, the earlier among equals; empty without servers.
    qor::string fastestServer() const;
    // A server ("host", "host:port" or a literal address; port 3478 by default) joins the list unless it is listed;
    // each change of the list posts one measuring pass.
    void addServer(qor::array_const_ref<char> name);
    // Unanswered requests count as long as they waited; then every server is resolved or pinged anew.
    void measure();
    // A datagram that answers a pending request updates that server; anything else is ignored.
    void received(qor::array_const_ref<unsigned char> datagram);
    const qor::array<Server>& servers() const noexcept { return mServers; }

    // The living pinger's fastest server once the account's configured one joined its list; empty without a pinger.
    static qor::string bestServer(qor::array_const_ref<char> configured);

private:
    void ping(Server& server);
    void lookupAnswered(qor::auto_ptr<qor::network::dns::request> request,
                        qor::auto_ptr<qor::array<qor::network::dns::a::record>> records);

    qor::network::communicator2& mCommunicator;
    qor::auto_ptr<Transport> mTransport;
    qor::array<Server> mServers;
    uint64_t mLookupCounter = 42;
    qor::message::sender mTimer;
    // The pass a change of the list asks for; posted once until it runs.
    qor::message::sender mListChanged;
};
} // namespace STUN

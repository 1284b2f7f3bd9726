// The media socket tests' world: a network namespace with two cables that the test's thread works in, the
// detector listing the addresses the sockets bind on, a sink that records (and can hold) deliveries, a plain UDP
// peer, and the names of the process's threads.
#pragma once

#include "Rtp/Rtp_Bridge_UdpSocket.h"
#include "qor_test_interfaces.h"
#include "qor_test_netns.h"

#include "core/qor_message_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Rtp::Test
{
inline std::string text(const qor::network::address& address)
{
    const qor::string t = address.text();
    return std::string(t.data(), size_t(t.size()));
}

inline qor::network::address at(const char* text, uint16_t port = 0)
{
    return qor::network::address::parse(text, port);
}

// A namespace with the cables "m0" (10.99.0.1/24 and fd99::1/64) and "n0" (10.99.1.1/24), which the thread that
// makes it works in while it lives; the media sockets bind on what `interfaces` lists, none at first.
class MediaNetwork
{
public:
    MediaNetwork()
    {
        if (!ns.valid())
            return;
        ready = ns.add_cable("m0", "m1", "10.99.0.1/24") &&
                ns.run({"ip", "addr", "add", "fd99::1/64", "dev", "m0", "nodad"}) &&
                ns.add_cable("n0", "n1", "10.99.1.1/24");
        if (ready) {
            inside.emplace(ns);
            ready = inside->inside();
        }
        Bridge::UdpIo::setInterfaceDetector(interfaces);
    }
    MediaNetwork(const MediaNetwork&) = delete;
    MediaNetwork& operator=(const MediaNetwork&) = delete;
    ~MediaNetwork() { Bridge::UdpIo::setInterfaceDetector({}); }

    // The listed interface with the address.
    void list(const char* name, const char* ip, qor::network::interface_kind kind = qor::network::interface_kind::cable)
    {
        interfaces->add(name, at(ip), kind);
    }

    qor_test::test_namespace ns;
    bool ready = false;
    std::optional<qor_test::test_namespace::entered> inside;
    const qor::shared_ptr<qor::test::listed_interfaces> interfaces = qor::make_shared<qor::test::listed_interfaces>();
};

#define REQUIRE_MEDIA_NETWORK(network)                                                                                 \
    do {                                                                                                               \
        QOR_REQUIRE_NAMESPACE((network).ns);                                                                           \
        ASSERT_TRUE((network).ready) << "the namespace's cables";                                                      \
    } while (0)

// Keeps what it receives; can hold the next delivery on the dispatcher thread until released, and counts every
// call after it was closed as a fault.
class RecordingSink final : public Bridge::IIncomingUdpDataSink
{
public:
    struct Delivery
    {
        std::string local;
        std::string remote;
        std::string bytes;
    };

    void incomingUdpDataSinkWrite(const qor::network::address& local, const qor::network::address* remote,
                                  const void* data, int size) override
    {
        std::unique_lock<std::mutex> lock(mMutex);
        if (mClosed)
            ++mLate;
        mDeliveries.push_back({text(local), remote ? text(*remote) : "<none>",
                               std::string(static_cast<const char*>(data), size_t(size))});
        if (mHoldNext) {
            mHoldNext = false;
            mHolding = true;
            mChanged.notify_all();
            mChanged.wait(lock, [this] { return !mHolding; });
        }
        mChanged.notify_all();
    }

    void holdNext()
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        mHoldNext = true;
    }
    // True once a delivery is held.
    bool awaitHolding()
    {
        return await([this] { return mHolding; });
    }
    // Also what a failed test does before its socket goes, so that the dispatcher is not left waiting.
    void release()
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        mHoldNext = false;
        mHolding = false;
        mChanged.notify_all();
    }
    // True once at least `count` deliveries came, within ten seconds.
    bool awaitCount(size_t count)
    {
        return await([&] { return mDeliveries.size() >= count; });
    }
    std::vector<Delivery> deliveries()
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        return mDeliveries;
    }
    std::vector<std::string> payloads()
    {
        std::vector<std::string> out;
        for (const Delivery& d : deliveries())
            out.push_back(d.bytes);
        return out;
    }
    void close()
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        mClosed = true;
    }
    int late()
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        return mLate;
    }

private:
    template <typename Condition>
    bool await(Condition done)
    {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, std::chrono::seconds(10), done);
    }

    std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<Delivery> mDeliveries;
    bool mHoldNext = false;
    bool mHolding = false;
    bool mClosed = false;
    int mLate = 0;
};

// A plain UDP socket on an IPv4 or IPv6 address of the namespace, on the port or one of the system's choice.
class PeerSocket
{
public:
    explicit PeerSocket(const char* ip, uint16_t port = 0)
    {
        const qor::network::address where = at(ip, port);
        mFamily = where.ipv4 != 0 ? AF_INET : AF_INET6;
        mDescriptor = ::socket(mFamily, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_storage bound = toSystem(where);
        socklen_t length = sizeof bound;
        if (::bind(mDescriptor, reinterpret_cast<sockaddr*>(&bound), length) == 0 &&
            ::getsockname(mDescriptor, reinterpret_cast<sockaddr*>(&bound), &length) == 0)
            mAddress = fromSystem(bound);
    }
    PeerSocket(const PeerSocket&) = delete;
    PeerSocket& operator=(const PeerSocket&) = delete;
    ~PeerSocket() { ::close(mDescriptor); }

    const qor::network::address& address() const noexcept { return mAddress; }
    void setReceiveBuffer(int bytes) { ::setsockopt(mDescriptor, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes); }
    bool sendTo(const qor::network::address& to, const std::string& bytes)
    {
        const sockaddr_storage target = toSystem(to);
        return ::sendto(mDescriptor, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&target),
                        mFamily == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6)) == ssize_t(bytes.size());
    }
    // The next datagram and its sender's text, within the wait.
    std::optional<std::pair<std::string, std::string>> receive(int milliseconds = 10000)
    {
        pollfd ready = {mDescriptor, POLLIN, 0};
        if (::poll(&ready, 1, milliseconds) != 1)
            return std::nullopt;
        std::string bytes(65536, '\0');
        sockaddr_storage from = {};
        socklen_t length = sizeof from;
        const ssize_t got =
            ::recvfrom(mDescriptor, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (got < 0)
            return std::nullopt;
        bytes.resize(size_t(got));
        return std::make_pair(bytes, text(fromSystem(from)));
    }

private:
    sockaddr_storage toSystem(const qor::network::address& a) const
    {
        sockaddr_storage out = {};
        if (mFamily == AF_INET) {
            sockaddr_in& v4 = reinterpret_cast<sockaddr_in&>(out);
            v4.sin_family = AF_INET;
            v4.sin_addr.s_addr = htonl(a.ipv4);
            v4.sin_port = htons(a.port);
        } else {
            sockaddr_in6& v6 = reinterpret_cast<sockaddr_in6&>(out);
            v6.sin6_family = AF_INET6;
            for (int i = 0; i < 8; ++i) {
                v6.sin6_addr.s6_addr[2 * i] = uint8_t(a.ipv6.groups[i] >> 8);
                v6.sin6_addr.s6_addr[2 * i + 1] = uint8_t(a.ipv6.groups[i]);
            }
            v6.sin6_port = htons(a.port);
        }
        return out;
    }
    static qor::network::address fromSystem(const sockaddr_storage& s)
    {
        qor::network::address out;
        if (s.ss_family == AF_INET) {
            const sockaddr_in& v4 = reinterpret_cast<const sockaddr_in&>(s);
            out.ipv4 = ntohl(v4.sin_addr.s_addr);
            out.port = ntohs(v4.sin_port);
        } else {
            const sockaddr_in6& v6 = reinterpret_cast<const sockaddr_in6&>(s);
            for (int i = 0; i < 8; ++i)
                out.ipv6.groups[i] = uint16_t(v6.sin6_addr.s6_addr[2 * i] << 8 | v6.sin6_addr.s6_addr[2 * i + 1]);
            out.port = ntohs(v6.sin6_port);
        }
        return out;
    }

    int mFamily = AF_INET;
    int mDescriptor = -1;
    qor::network::address mAddress;
};

// The names of the process's threads now.
inline std::vector<std::string> threadNames()
{
    std::vector<std::string> names;
    for (const std::filesystem::directory_entry& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name))
            names.push_back(name);
    }
    return names;
}

// The media sockets' own among them, sorted; each thread names itself once it runs.
inline std::vector<std::string> mediaThreadNames()
{
    std::vector<std::string> names;
    for (const std::string& name : threadNames())
        if (name == "MediaNet" || name == "MediaAudio" || name == "MediaVideo" || name == "MediaOther")
            names.push_back(name);
    std::sort(names.begin(), names.end());
    return names;
}

// How many of them are the media sockets' own.
inline int mediaThreads()
{
    return int(mediaThreadNames().size());
}
} // namespace Rtp::Test

// The measure of the network's quality by STUN exchanges with a server.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_map.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_message.h"
#include "core/qor_optional.h"
#include "core/qor_string.h"
#include "net/qor_net_address.h"
#include "net/qor_net_communicator2.h"
#include "protocols/qor_net_stun.h"

#include <cstdint>

namespace Softphone
{
// One measurement: round-trip mean and standard deviation in milliseconds, and the share of probes lost in percent.
// A value.
struct NetworkConditions
{
    double roundtripMean = 0;
    double roundtripStdDev = 0;
    double packetLossPercentage = 0;
};

namespace NetworkMeter
{
// Measures on request. Owned by the engine context; used and completed on the main thread.
class Base
{
public:
    // The key the request was made with, and what was measured.
    using Completion = qor::callback<void(const void*, const NetworkConditions&)>;

    virtual ~Base() = default;

    // True when the completion will be called later: a new measurement started, or the request joined the one
    // running. False leaves the completion uncalled.
    virtual bool measure(const void* key, Completion completion) = 0;
    // The last measurement's conditions; empty before the first one ends.
    virtual qor::optional<NetworkConditions> networkConditions() const = 0;
    // The local address that later measurements send from.
    virtual void setLocalAddress(const qor::network::address& local) = 0;
};

// A burst of STUN Binding Requests over one UDP socket of the communicator, timed by their answers. Made by the
// engine context's createNetworkMeter and owned by it; everything runs on the communicator's loop thread.
class Stun : public Base
{
public:
    // Counts and times in packets and milliseconds; a check interval above 0 measures on its own at that period.
    // Configuring bounds the count to `maxPacketCount` and makes negative times 0.
    struct Settings
    {
        int32_t packetCount = 25;
        int32_t time = 1000;
        int32_t gracefulTime = 500;
        int32_t checkInterval = 0;
        qor::network::address server;
    };
    // What one measurement saw; times in whole milliseconds.
    struct Result
    {
        int32_t sent = 0;
        int32_t received = 0;
        int32_t roundtripMean = 0;
        int32_t roundtripStdDev = 0;
    };
    class Job;

    static constexpr uint16_t defaultPort = 3478;
    // One burst's probes at most, whatever a provisioned count asks.
    static constexpr int32_t maxPacketCount = 1000;

    // The provider's server (port 3478 unless it names one) stands until a configuration names another.
    explicit Stun(qor::network::communicator2& communicator, qor::string defaultHost = {});
    Stun(const Stun&) = delete;
    Stun& operator=(const Stun&) = delete;
    // The running measurement's socket closes and no listener is called.
    ~Stun() override;

    // Takes every setting (a server that names nothing keeps the provider's), forgets the last conditions, and
    // restarts the periodic checks.
    void configure(Settings settings);
    // One measurement that no listener waits for.
    void start() { measure(nullptr, {}); }
    // A listener with a completion is served by the next measurement that ends, once, even when this start fails.
    // False when no server is named, no socket could be had, the connect could not start, or the settings ask for
    // no probe.
    bool measure(const void* listener, Completion completion) override;
    // Empty until a measurement ended, and again after configure.
    qor::optional<NetworkConditions> networkConditions() const override { return mLastConditions; }
    // The probe socket's local address from the next measurement on.
    void setLocalAddress(const qor::network::address& local) override { mLocalAddress = local; }

    const qor::string& defaultHost() const noexcept { return mDefaultHost; }
    const Settings& settings() const noexcept { return mSettings; }
    bool isMeasuring() const noexcept;

private:
    void onResult(bool completed, const Result& result);

    qor::network::communicator2& mCommunicator;
    qor::string mDefaultHost;
    qor::network::address mLocalAddress;
    qor::optional<NetworkConditions> mLastConditions;
    Settings mSettings;
    qor::array_map<const void*, Completion> mListeners;
    qor::auto_ptr<Job> mJob;
    qor::auto_ptr<Job> mFinishedJob;
    qor::message::sender mCheckTimer;
};

// One measurement: the probes, their answers and the finish. Owned by its meter; loop thread.
class Stun::Job
{
public:
    using ResultCallback = qor::callback<void(bool completed, const Result& result)>;

    Job(qor::network::communicator2& communicator, const Settings& settings, ResultCallback onResult);
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;
    // Closes the socket and cancels the probe and finish timers.
    ~Job();

    // Opens the socket, bound to the local address when it names one, and connects it to the server. False, the
    // socket closed again, when either cannot start.
    bool start(const qor::network::address& local, const qor::network::address& server);
    bool isRunning() const noexcept { return mSocket >= 0; }

private:
    struct Probe
    {
        qor::network::stun::transaction_id id;
        int64_t sentAt = 0;
        // 0 while unanswered.
        int64_t receivedAt = 0;
    };

    void connected(int32_t id);
    void sendProbe();
    void readable(int32_t id);
    void finish();

    qor::network::communicator2& mCommunicator;
    ResultCallback mOnResult;
    int32_t mSocket = -1;
    int32_t mInterval;
    int32_t mGracefulTime;
    int32_t mTotal;
    int32_t mRemaining;
    qor::array<Probe> mProbes;
    qor::message::sender mProbeTimer;
    qor::message::sender mFinishTimer;
    qor::array<unsigned char> mBuffer;
};
} // namespace NetworkMeter
} // namespace Softphone

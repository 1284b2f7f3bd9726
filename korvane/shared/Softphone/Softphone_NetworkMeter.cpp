/*
 * Measures round-trip time and loss by sending a paced burst of STUN requests over one UDP socket
 * and matching the answers by transaction id. `Stun` keeps the settings, the waiting listeners and
 * the last conditions, while a `Job` holds the state of one burst. After `connected`, `sendProbe`
 * rearms itself by timer and `readable` stamps the answers. `finish` runs when every probe is
 * answered, the grace time is over or the socket failed, and passes the totals to `onResult`. No
 * locks are taken, so everything must stay on the loop thread.
 */
#include "Softphone/Softphone_NetworkMeter.h"

#include "core/qor_time_platform.h"
#include "crypto/qor_random.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace Softphone::NetworkMeter
{
namespace
{
constexpr int32_t datagramBytes = 1500;
} // namespace

Stun::Stun(qor::network::communicator2& communicator, qor::string defaultHost)
    : mCommunicator(communicator), mDefaultHost(std::move(defaultHost)), mCheckTimer(communicator.dispatcher())
{
    mSettings.server = qor::network::address::parse(mDefaultHost, defaultPort);
}

Stun::~Stun()
{
    // The timer's message captures `this`, so it must not outlive the meter. Destroying a job
    // closes its socket without reporting a result.
    mCheckTimer.cancel_all();
    mJob.reset();
    mFinishedJob.reset();
    mListeners.clear();
}

// A running job copied its numbers when it was made, so it goes on under the old settings; waiting
// listeners are kept too.
void Stun::configure(Settings settings)
{
    if (settings.server.unspecified())
        settings.server = qor::network::address::parse(mDefaultHost, defaultPort);
    // A provisioned count would otherwise size one burst without bound.
    settings.packetCount = std::min(settings.packetCount, maxPacketCount);
    settings.time = std::max(settings.time, 0);
    settings.gracefulTime = std::max(settings.gracefulTime, 0);
    mSettings = std::move(settings);
    mLastConditions.reset();
    mCheckTimer.cancel_all();
    if (mSettings.checkInterval > 0)
        mCheckTimer.post_repeating(
            qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] { measure(nullptr, {}); })),
            mSettings.checkInterval);
}

bool Stun::isMeasuring() const noexcept
{
    return mJob && mJob->isRunning();
}

// The completion is stored before any check, so it also joins a running measurement or waits
// through a failed start. A second request with the same key replaces the first one's completion.
bool Stun::measure(const void* listener, Completion completion)
{
    if (listener && completion)
        mListeners[listener] = std::move(completion);
    if (isMeasuring())
        return true;
    // No probe to send, and nothing to divide the span or the losses by; or no server to send them to.
    if (mSettings.packetCount < 1 || mSettings.server.unspecified())
        return false;
    // The finished job may be the one whose result asks for this measurement: it goes at the next one.
    mFinishedJob = std::move(mJob);
    mJob = qor::auto_ptr<Job>(new Job(mCommunicator, mSettings, Job::ResultCallback(this, &Stun::onResult)));
    return mJob->start(mLocalAddress, mSettings.server);
}

void Stun::onResult(bool completed, const Result& result)
{
    // False only tells that the connect failed; the listeners stay in the map until `finish`
    // reports true.
    if (!completed)
        return;
    NetworkConditions conditions;
    // Integer division rounds the received share down and so the loss up: 2 answers of 3 give 100
    // - 66 = 34. `sent` is not 0 because `measure` refuses a count below 1.
    conditions.packetLossPercentage = 100 - result.received * 100 / result.sent;
    conditions.roundtripMean = result.roundtripMean;
    conditions.roundtripStdDev = result.roundtripStdDev;
    mLastConditions = conditions;
    // Taken out first: a listener may ask again from inside its completion.
    qor::array_map<const void*, Completion> served = std::move(mListeners);
    mListeners.clear();
    for (auto& entry : served)
        entry.value(entry.key, conditions);
}

// The interval divides by the packet count, so the caller must have ruled out 0. With 25 packets
// in 1000 ms a probe leaves every 40 ms, the last at about 960 ms, and the grace time runs from
// there.
Stun::Job::Job(qor::network::communicator2& communicator, const Settings& settings, ResultCallback onResult)
    : mCommunicator(communicator),
      mOnResult(std::move(onResult)),
      mInterval(settings.time / settings.packetCount),
      mGracefulTime(settings.gracefulTime),
      mTotal(settings.packetCount),
      mRemaining(settings.packetCount),
      mProbeTimer(communicator.dispatcher()),
      mFinishTimer(communicator.dispatcher())
{
    mBuffer.resize(datagramBytes);
}

Stun::Job::~Job()
{
    mProbeTimer.cancel_all();
    mFinishTimer.cancel_all();
    if (mSocket >= 0)
        mCommunicator.close_socket(mSocket);
}

bool Stun::Job::start(const qor::network::address& local, const qor::network::address& server)
{
    mSocket = mCommunicator.create_socket(qor::network::datagram_socket_options());
    if (mSocket < 0)
        return false;
    // A port alone is enough to bind, even when the address is unspecified.
    if (!local.unspecified() || local.port != 0)
        mCommunicator.set_local_address(mSocket, local);
    if (!mCommunicator.connect(mSocket, server, qor::network::communicator2::notify_callback(this, &Job::connected))) {
        mCommunicator.close_socket(mSocket);
        // -1 marks the job as not running, and keeps the destructor from closing the socket a
        // second time.
        mSocket = -1;
        return false;
    }
    return true;
}

void Stun::Job::connected(int32_t id)
{
    // A notice for a socket that this job has already closed no longer matches and is dropped.
    if (id != mSocket)
        return;
    // An unreachable server still gets its probes: the measurement then ends with every one lost.
    if (mCommunicator.socket_state(mSocket) != qor::network::socket::connected)
        mOnResult(false, Result());
    mCommunicator.notify_can_read(mSocket, qor::network::communicator2::notify_callback(this, &Job::readable));
    sendProbe();
}

void Stun::Job::sendProbe()
{
    if (mSocket < 0)
        return;
    Probe& probe = mProbes.emplace_back();
    // Only the bytes after the cookie are random; they tell this probe's answer from the others.
    qor::random::generate(qor::array_ref<unsigned char>(
        probe.id.bytes + qor::network::stun::transaction_id::cookie_size, qor::network::stun::transaction_id::id_size));
    probe.sentAt = qor::time::unix_microseconds_now();
    qor::network::stun::message request;
    request.id = probe.id;
    qor::array<unsigned char> bytes;
    request.write_without_integrity(bytes, false);
    mCommunicator.write(mSocket, bytes);
    // The last probe starts the grace period instead of another interval.
    if (--mRemaining > 0)
        mProbeTimer.post_delayed(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] { sendProbe(); })),
                                 mInterval);
    else
        mFinishTimer.post_delayed(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] { finish(); })),
                                  mGracefulTime);
}

void Stun::Job::readable(int32_t id)
{
    if (id != mSocket)
        return;
    // A failed socket (an unreachable port, say) ends the waiting read: nothing more can come.
    const auto failed = [this] { return mCommunicator.socket_state(mSocket) != qor::network::socket::connected; };
    int32_t got = 0;
    while (!failed() && (got = mCommunicator.read(mSocket, mBuffer)) > 0) {
        qor::network::stun::message answer;
        qor::array<unsigned char> covered;
        if (!answer.parse(covered, qor::array_const_ref<unsigned char>(mBuffer.data(), got)))
            continue;
        // Answers with an unknown id match no probe and change nothing.
        for (int32_t i = mProbes.size(); i-- > 0;)
            if (mProbes[i].id == answer.id) {
                mProbes[i].receivedAt = qor::time::unix_microseconds_now();
                break;
            }
    }
    if (got < 0 || failed()) {
        // Answers that came before the failure are dropped as well, so the result is a loss of 100
        // percent.
        mProbes.clear();
        finish();
        return;
    }
    // While probes are still to be sent, a full set of answers does not end the burst.
    bool allAnswered = mRemaining == 0;
    for (const Probe& probe : mProbes)
        allAnswered = allAnswered && probe.receivedAt != 0;
    if (allAnswered) {
        finish();
        return;
    }
    // The notice is asked for again after each pass, or later answers would go unread.
    mCommunicator.notify_can_read(mSocket, qor::network::communicator2::notify_callback(this, &Job::readable));
}

void Stun::Job::finish()
{
    mFinishTimer.cancel_all();
    mProbeTimer.cancel_all();
    if (mSocket >= 0)
        mCommunicator.close_socket(mSocket);
    // Cleared before the result goes out, so that `isMeasuring` is false and a listener can start
    // the next measurement from its completion.
    mSocket = -1;
    Result result;
    // Counts the planned probes, not those in the list, so unsent or dropped ones are lost.
    result.sent = mTotal;
    double sum = 0;
    for (const Probe& probe : mProbes)
        if (probe.receivedAt != 0) {
            ++result.received;
            sum += double(probe.receivedAt - probe.sentAt);
        }
    if (result.received > 0) {
        const double mean = sum / result.received;
        double squares = 0;
        for (const Probe& probe : mProbes)
            if (probe.receivedAt != 0) {
                const double off = double(probe.receivedAt - probe.sentAt) - mean;
                squares += off * off;
            }
        result.roundtripMean = int32_t(std::round(mean / 1000.0));
        // The deviation is over the answered probes only: round trips of 20000 and 30000
        // microseconds give a mean of 25 ms and a deviation of 5 ms; a single answer gives 0.
        result.roundtripStdDev = int32_t(std::round(std::sqrt(squares / result.received) / 1000.0));
    }
    mProbes.clear();
    mOnResult(true, result);
}
} // namespace Softphone::NetworkMeter

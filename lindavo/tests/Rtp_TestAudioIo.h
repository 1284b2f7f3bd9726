// The audio I/O on fakes: a device side that records the rates it is opened at, a stream sender that records
// (or only counts) what the sessions pass on, and one call's negotiated values.
#pragma once

#include "rtp/Rtp_AudioIoMixer.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace Rtp::Test
{
struct AudioDevice final : Bridge::AudioIo::IDevice
{
    struct Handle final : Bridge::AudioIo::Handle
    {
        // The handle counts itself in here and out in its destructor, so `open` is the number of
        // handles alive now. The destructor reaches back into the device, which must therefore
        // outlive its handles.
        explicit Handle(AudioDevice& d) : device(d) { ++device.open; }
        ~Handle() override { --device.open; }
        AudioDevice& device;
    };
    qor::auto_ptr<Bridge::AudioIo::Handle> create(int32_t rate, Bridge::IAudioDataSink&,
                                                  Bridge::IAudioDataSource&) override
    {
        // Guards `rates` against concurrent opens. Handles are destroyed without this lock, which
        // is why `open` is atomic instead.
        const std::lock_guard<std::mutex> hold(lock);
        // Repeated rates are kept, so this is the history of opens: opening at 8000, closing and
        // opening at 16000 leaves {8000, 16000} here and 1 in `open`.
        rates.push_back(rate);
        return qor::auto_ptr<Bridge::AudioIo::Handle>(new Handle(*this));
    }
    std::mutex lock;
    std::vector<int32_t> rates;
    std::atomic<int> open{0};
};

// Records on the thread that writes; with `keep` off it only counts, allocating nothing.
struct PayloadRecorder final : Private::IPayloadSink
{
    bool isSending() override { return true; }
    void writePayload(bool, uint32_t timestamp, const unsigned char* payload, int32_t length) override
    {
        // Counted whether or not `keep` is set. The counter is atomic, so another thread can poll
        // it while payloads arrive. The vectors have no lock and should be read only once the
        // writing thread is done.
        ++payloadCount;
        if (keep) {
            timestamps.push_back(timestamp);
            // Copies the bytes, so the record stays valid after the caller reuses its buffer. The
            // entry has the same index as its timestamp.
            payloads.emplace_back(payload, payload + length);
        }
    }
    void writeDtmf(uint32_t, unsigned char event, bool) override
    {
        if (keep)
            events.push_back(event);
    }
    void writeKeepAlive(bool, uint32_t timestamp, const unsigned char*, int32_t, bool force) override
    {
        ++keepAlives;
        // Adds 1 for a forced keep-alive and 0 otherwise, so `forced` never exceeds `keepAlives`.
        forced += force;
        if (keep)
            keepAliveTimestamps.push_back(timestamp);
    }
    // A plain bool that the write calls read, so set it before a session starts writing from
    // another thread.
    bool keep = true;
    std::atomic<int> payloadCount{0};
    std::vector<uint32_t> timestamps;
    std::vector<std::vector<unsigned char>> payloads;
    std::vector<unsigned char> events;
    std::vector<uint32_t> keepAliveTimestamps;
    int keepAlives = 0;
    int forced = 0;
};

struct AudioCall
{
    CodecOptions options;
    qor::array_map<int32_t, qor::string> payloads;
    Settings::DelayRange delays{20, 200};
    PayloadRecorder sink;
    Private::PlayoutAnchor playout;
};

// The parameters carry addresses of the members of `call`, not copies. Keep the call alive and in
// place for as long as the session may use them, which means declaring it before the session in a
// test.
inline qor::auto_ptr<Private::AudioIo::Session> openAudioSession(Private::AudioIoMixer& io, AudioCall& call,
                                                                 const char* encoding,
                                                                 Direction direction = Direction::Outgoing,
                                                                 bool live = false)
{
    Private::MediaIoParameters p;
    p.jitterBuffer = &call.delays;
    p.codecOptions = &call.options;
    p.encoding = encoding;
    p.payloadSink = &call.sink;
    p.acceptedPayloads = &call.payloads;
    p.direction = direction;
    p.liveOutgoingEarly = live;
    p.playout = &call.playout;
    return io.createSession(p);
}

inline Private::AudioIoMixer::Session& mixerSession(const qor::auto_ptr<Private::AudioIo::Session>& session)
{
    // The cast is unchecked: the session must be non-null and created by an AudioIoMixer, as
    // openAudioSession does. The reference is borrowed and ends with the session.
    return static_cast<Private::AudioIoMixer::Session&>(*session);
}
} // namespace Rtp::Test

// A sound server for the Linux voice unit's tests without a daemon: streams over bytes the test queues or
// collects, devices by name with their formats, and a scripted listing with the notifications the test sends.
#pragma once

#include "VoiceUnit/LinuxAudioUnit.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace VoiceUnit::test
{
using Format = LinuxAudioUnit::StreamFormat;
using Direction = VoiceUnitBase::Direction;

// A stream over bytes the test queues (capture) or collects (render); the I/O thread and the test share it under
// its lock.
class FakeStream final : public LinuxAudioUnit::Stream
{
public:
    FakeStream(const Format& format, LinuxAudioUnit::SoundServer::Wake wake) : mFormat(format), mWake(std::move(wake))
    {
    }

    const Format& format() const noexcept override { return mFormat; }
    // The sizes and the latency are fixed whatever the format's rate: 960 frames last 60 ms at the
    // 16000 Hz that `FakeServer::add` sets, but 20 ms at 48000 Hz.
    uint32_t bufferFrames() const noexcept override { return 960; }
    uint32_t minimumFrames() const noexcept override { return 240; }
    int64_t latencyMicroseconds() const noexcept override { return 20'000; }
    bool start() override { return true; }
    void pause() override {}
    // Three answers besides failure: no bytes and null data when nothing is queued, a byte count
    // with null data for a hole, and a count with data for a real fragment. The fragment stays
    // queued until `drop`. The pointer outlives the lock because a deque's `push_back` does not
    // move its elements, so a later `queue` leaves it valid; `drop` ends it.
    bool peek(const void*& data, size_t& bytes) override
    {
        const std::lock_guard<std::mutex> hold(lock);
        if (failedFlag)
            return false;
        bytes = 0;
        data = nullptr;
        if (fragments.empty())
            return true;
        bytes = fragments.front().bytes.empty() ? fragments.front().hole : fragments.front().bytes.size();
        data = fragments.front().bytes.empty() ? nullptr : fragments.front().bytes.data();
        return true;
    }
    void drop() override
    {
        const std::lock_guard<std::mutex> hold(lock);
        // Needs a queued fragment, since popping an empty deque is undefined: call it only after a
        // `peek` that reported bytes.
        fragments.pop_front();
    }
    int64_t writableSize() override
    {
        const std::lock_guard<std::mutex> hold(lock);
        // `write` does not lower `writable`, so the same room is reported until the test changes
        // it.
        return failedFlag ? -1 : writable;
    }
    bool beginWrite(void*& data, size_t& bytes) override
    {
        const std::lock_guard<std::mutex> hold(lock);
        // Grants less than was asked when the test lowers `granted`: a request for 480 bytes with
        // 100 granted comes back as 100, and the caller must fill only those.
        bytes = std::min(bytes, granted);
        // The 0x55 fill makes bytes the caller leaves untouched differ from silence. Refilling may
        // move the buffer, so the pointer from an earlier call must not be used afterwards.
        pending.assign(bytes, 0x55);
        data = pending.data();
        return true;
    }
    bool write(const void* data, size_t bytes) override
    {
        const std::lock_guard<std::mutex> hold(lock);
        const auto* from = static_cast<const uint8_t*>(data);
        // Copies from the pointer given, not from `pending`, so a buffer of the caller's own works
        // too. Output piles up over the stream's whole life.
        written.insert(written.end(), from, from + bytes);
        return true;
    }
    void cancelWrite() override { ++cancelled; }
    bool failed() const noexcept override
    {
        const std::lock_guard<std::mutex> hold(lock);
        return failedFlag;
    }
    int32_t volume() override { return percent; }
    bool setVolume(int32_t value) override
    {
        percent = value;
        return true;
    }

    // A fragment of the values, or a hole of `hole` bytes when there are none.
    template <typename T>
    void queue(const std::vector<T>& values, size_t hole = 0)
    {
        {
            const std::lock_guard<std::mutex> hold(lock);
            Fragment fragment;
            // Sized in bytes: three int16_t values make a fragment of 6.
            fragment.bytes.resize(values.size() * sizeof(T));
            if (!values.empty())
                std::memcpy(fragment.bytes.data(), values.data(), fragment.bytes.size());
            // `peek` looks at the hole only when there are no values. With neither values nor a
            // hole, the fragment reads like an empty queue.
            fragment.hole = hole;
            fragments.push_back(std::move(fragment));
        }
        // The wake runs once the inner scope has released the lock; a callback that came back into
        // the stream on this thread would otherwise block on a mutex it already holds.
        mWake();
    }
    void fail()
    {
        {
            const std::lock_guard<std::mutex> hold(lock);
            failedFlag = true;
        }
        mWake();
    }
    template <typename T>
    std::vector<T> writtenAs() const
    {
        const std::lock_guard<std::mutex> hold(lock);
        // Whole values only: 5 written bytes read as int16_t give 2 values, and the odd byte is
        // left out.
        std::vector<T> values(written.size() / sizeof(T));
        if (!values.empty())
            std::memcpy(values.data(), written.data(), values.size() * sizeof(T));
        return values;
    }

    struct Fragment
    {
        std::vector<uint8_t> bytes;
        size_t hole = 0;
    };
    // Mutable so that the const readers can take it. A test that touches the guarded fields
    // directly while the I/O thread runs must hold it as well.
    mutable std::mutex lock;
    std::deque<Fragment> fragments;
    std::vector<uint8_t> pending;
    std::vector<uint8_t> written;
    int64_t writable = 0;
    // The default leaves every `beginWrite` request uncut.
    size_t granted = SIZE_MAX;
    int32_t cancelled = 0;
    bool failedFlag = false;
    int32_t percent = 100;

private:
    const Format mFormat;
    const LinuxAudioUnit::SoundServer::Wake mWake;
};

// Devices by name with their formats; notes the streams it opened and the mute calls.
class FakeServer final : public LinuxAudioUnit::SoundServer
{
public:
    bool deviceFormat(Direction, const qor::string& device, Format& format) override
    {
        // Looked up by name alone, so a sink and a source of the same name share one format.
        const auto found = devices.find(std::string(device.c_str()));
        if (found == devices.end())
            return false;
        format = found->second;
        return true;
    }
    qor::auto_ptr<LinuxAudioUnit::Stream> open(Direction direction, const qor::string& device, const Format& format,
                                               const LinuxAudioUnit::StreamOptions& options, Wake wake) override
    {
        lastOptions = options;
        openedDevices.push_back((direction == Direction::Capture ? "capture " : "render ") +
                                std::string(device.c_str()));
        // The caller owns the stream; `capture` and `render` only point at the latest one opened
        // in each direction, and dangle once its owner destroys it.
        auto* stream = new FakeStream(format, std::move(wake));
        (direction == Direction::Capture ? capture : render) = stream;
        ++opened;
        return qor::auto_ptr<LinuxAudioUnit::Stream>(stream);
    }
    qor::array<uint32_t> muteOthers() override
    {
        ++muteCalls;
        return others;
    }
    void unmute(const qor::array<uint32_t>& streams) override { unmuted.push_back(streams); }
    bool enumerate(LinuxAudioUnit::Endpoints& found) override
    {
        // Counted before the failure check, so failed attempts are included; on failure `found` is
        // left as it was.
        ++listings;
        if (failing)
            return false;
        found = listing;
        return true;
    }
    // Holds one callback: a later subscription replaces the earlier one.
    void subscribe(Notify callback) override { notify = std::move(callback); }

    // An endpoint of the listing, its device opened as 16-bit mono at 16000 Hz.
    void add(Direction direction, const char* name, const char* formFactor = "")
    {
        LinuxAudioUnit::Endpoint endpoint;
        endpoint.direction = direction;
        endpoint.name = qor::string(name);
        endpoint.description = qor::string((std::string("Device ") + name).c_str());
        endpoint.formFactor = qor::string(formFactor);
        // Goes into both the listing and `devices`, but neither becomes a default nor sends a
        // notification; the test does both itself.
        listing.endpoints.push_back(endpoint);
        Format format;
        format.format = LinuxAudioUnit::SampleFormat::S16;
        format.rate = 16000;
        format.channels = 1;
        devices[name] = format;
    }
    // Drops the name in both directions along with its format. The listing's default names stay,
    // so a removed default is still named there until the test changes it.
    void remove(const char* name)
    {
        qor::array<LinuxAudioUnit::Endpoint> kept;
        for (const LinuxAudioUnit::Endpoint& endpoint : listing.endpoints)
            if (!(endpoint.name == name))
                kept.push_back(endpoint);
        listing.endpoints = std::move(kept);
        devices.erase(name);
    }

    std::map<std::string, Format> devices;
    FakeStream* capture = nullptr;
    FakeStream* render = nullptr;
    int32_t opened = 0;
    LinuxAudioUnit::StreamOptions lastOptions;
    qor::array<uint32_t> others;
    int32_t muteCalls = 0;
    std::vector<qor::array<uint32_t>> unmuted;
    // What `enumerate` answers, and whether it fails instead.
    LinuxAudioUnit::Endpoints listing;
    bool failing = false;
    int32_t listings = 0;
    Notify notify;
    // "capture <name>" and "render <name>", in order.
    std::vector<std::string> openedDevices;
};
} // namespace VoiceUnit::test

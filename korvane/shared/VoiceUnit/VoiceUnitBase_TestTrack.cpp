#include "VoiceUnit/VoiceUnitBase_TestTrack.h"

#include "AudioFiles/AudioFiles_NoiseSuppression.h"
#include "AudioFiles/AudioFiles_Wav.h"
#include "core/qor_format.h"
#include "core/qor_location.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <sstream>
#include <thread>

namespace
{
using Lock = std::lock_guard<qor::thread::light_mutex>;
using Console = VoiceUnitBase::Console;

// The console thread's alone.
Console::Track* gHost = nullptr;

// The longest file name the file tests take, in bytes.
constexpr size_t kMaxFileName = 260;

// The words of the text split at blanks.
std::vector<std::string> words(const std::string& text)
{
    std::vector<std::string> found;
    std::istringstream stream(text);
    for (std::string word; stream >> word;)
        found.push_back(word.substr(0, kMaxFileName));
    return found;
}

int32_t frameValue(const std::vector<int16_t>& samples, int32_t channels, size_t frame)
{
    int16_t sum = 0;
    for (int32_t channel = 0; channel < channels; ++channel)
        sum = int16_t(sum + samples[frame * size_t(channels) + size_t(channel)]);
    return sum / channels;
}
} // namespace

VoiceUnitBase::Console::Probe::Probe(Track& track, int32_t index, int32_t rate)
    : mTrack(track), mRate(rate), mIndex(index)
{
    VoiceUnitBase* unit = instance();
    mSaved = unit->replaceProbe(index, [this](int16_t* samples, int32_t count, int32_t) {
        process(samples, count);
        return count;
    });
}

VoiceUnitBase::Console::Probe::~Probe()
{
    {
        const Lock hold(mLock);
        mBuffer = {};
        mLength = 0;
        mPosition = 0;
    }
    instance()->setProbe(mIndex, std::move(mSaved));
}

void VoiceUnitBase::Console::Probe::process(int16_t* samples, int32_t count)
{
    mTrack.handle(*this, samples, count);
}

void VoiceUnitBase::Console::Probe::playInto(int16_t* samples, int32_t count)
{
    const Lock hold(mLock);
    if (mSaved)
        mSaved(samples, count, count);
    const int64_t n = std::clamp<int64_t>(mLength - mPosition, 0, count);
    const int32_t channels = mChannels;
    const int32_t live = mix;
    const int16_t* from = mBuffer.data() + mPosition * channels;
    for (int64_t i = 0; i < n * channels; ++i)
        samples[i] = int16_t((int32_t(from[i]) * (100 - live) + int32_t(samples[i]) * live) / 100);
    mPosition += n;
}

void VoiceUnitBase::Console::Probe::recordFrom(int16_t* samples, int32_t count)
{
    const Lock hold(mLock);
    const int64_t n = std::clamp<int64_t>(mLength - mPosition, 0, count);
    std::copy_n(samples, n * mChannels, mBuffer.data() + mPosition * mChannels);
    if (mSaved)
        mSaved(samples, count, count);
    mPosition += n;
}

void VoiceUnitBase::Console::Probe::grow(int64_t frames)
{
    const Lock hold(mLock);
    growHeld(frames);
}

void VoiceUnitBase::Console::Probe::growHeld(int64_t frames)
{
    const auto needed = size_t((mLength + frames) * mChannels);
    if (needed > mBuffer.size()) {
        // Powers of two, so that a recording grows in few steps.
        size_t capacity = 1;
        while (capacity <= needed)
            capacity *= 2;
        mBuffer.resize(capacity);
    }
    mLength += frames;
}

void VoiceUnitBase::Console::Probe::append(const int16_t* samples, int32_t count, int32_t rate, int32_t channels)
{
    if (rate <= 0 || count <= 0)
        return;
    // Grown and written under one hold: the other direction's thread may play and compact the channel between.
    const Lock hold(mLock);
    const auto frames = int32_t(int64_t(count) * mRate / rate);
    growHeld(frames);
    convertFrames(false, count, frames, samples, mBuffer.data() + (mLength - frames) * mChannels, channels, mChannels,
                  1.0f);
}

void VoiceUnitBase::Console::Probe::compact()
{
    const Lock hold(mLock);
    const int32_t channels = mChannels;
    mBuffer.erase(mBuffer.begin(), mBuffer.begin() + mPosition * channels);
    mBuffer.resize(size_t((mLength - mPosition) * channels));
    mBuffer.shrink_to_fit();
    mLength -= mPosition;
    mPosition = 0;
}

bool VoiceUnitBase::Console::Probe::load(const char* path, bool clear)
{
    uint32_t fileRate = 0;
    uint64_t frames = 0;
    int32_t fileChannels = 0;
    int16_t* samples = readAudioFileS16(path, &fileRate, &frames, &fileChannels);
    // The converter counts frames in 32 bits.
    if (samples && (frames > uint64_t(std::numeric_limits<int32_t>::max()) || fileRate == 0)) {
        std::free(samples);
        samples = nullptr;
    }
    if (!samples) {
        Console::print("Could not open %s\n", path);
        return false;
    }
    const Lock hold(mLock);
    const int32_t channels = mChannels;
    const int64_t length = int64_t(frames) * mRate / int64_t(fileRate);
    // Converted into a buffer of its own: in place, a file of fewer channels would be overwritten before it is read.
    std::vector<int16_t> converted(size_t(length * channels));
    if (length > 0 && length <= std::numeric_limits<int32_t>::max())
        convertFrames(false, int32_t(frames), int32_t(length), samples, converted.data(), fileChannels, channels, gain);
    std::free(samples);
    mPosition = clear ? 0 : std::min(mPosition, length);
    mBuffer = std::move(converted);
    mLength = length;
    mFileRate = int32_t(fileRate);
    Console::print("File %s %s\n", path, "loaded");
    return true;
}

void VoiceUnitBase::Console::Probe::empty()
{
    const Lock hold(mLock);
    mBuffer = {};
    mLength = 0;
    mPosition = 0;
}

void VoiceUnitBase::Console::Probe::setFormat(int32_t channels, int32_t rate)
{
    const Lock hold(mLock);
    mChannels = channels;
    mRate = rate;
}

int64_t VoiceUnitBase::Console::Probe::length()
{
    const Lock hold(mLock);
    return mLength;
}

int64_t VoiceUnitBase::Console::Probe::position()
{
    const Lock hold(mLock);
    return mPosition;
}

std::vector<int16_t> VoiceUnitBase::Console::Probe::frames()
{
    const Lock hold(mLock);
    return std::vector<int16_t>(mBuffer.begin(), mBuffer.begin() + mLength * mChannels);
}

VoiceUnitBase::Console::Loopback::Loopback(Track& track) : send(track, SendSink, 16000), back(track, RenderFeed, 16000)
{
}

VoiceUnitBase::Console::Loopback::~Loopback()
{
    closeCrossOverSocket(receiver);
    closeCrossOverSocket(sender);
}

VoiceUnitBase::Console::Track::Track()
    : input(*this, InputProbe, 16000), loopback(*this), output(*this, RenderOverride, 16000)
{
    if (VoiceUnitBase* unit = current()) {
        const DeviceConfig& capture = unit->config(Direction::Capture);
        const DeviceConfig& render = unit->config(Direction::Render);
        input.setFormat(1, int32_t(capture.DeviceSampleRate));
        loopback.send.setFormat(1, unit->enhancementsActive(capture) ? int32_t(systemConfig().InternalSampleRate)
                                                                     : int32_t(capture.SampleRate));
        loopback.back.setFormat(1, int32_t(render.SampleRate));
        output.setFormat(2, int32_t(render.DeviceSampleRate));
    }
    input.mix = 50;
    mReady = true;
}

VoiceUnitBase::Console::Track::~Track()
{
    exit = true;
    joinTimer();
    if (VoiceUnitBase* unit = current()) {
        unit->stop(Direction::Both);
        const char* kind = systemConfig().AbstractMode ? "Base" : "";
        Console::print("Deleting VoiceUnit%s... ", kind);
        mReady = false;
        unit->setProbe(InputProbe, input.mSaved);
        unit->setProbe(SendSink, loopback.send.mSaved);
        unit->setProbe(RenderFeed, loopback.back.mSaved);
        unit->setProbe(RenderOverride, output.mSaved);
        delete unit;
        Console::print("VoiceUnit%s deleted.\n", kind);
    }
    mReady = false;
    exited = true;
}

void VoiceUnitBase::Console::Track::handle(Probe& channel, int16_t* samples, int32_t count)
{
    if (!mReady)
        return;
    const int32_t index = channel.index();
    if (progress) {
        static const char marks[ProbeCount] = {'<', '(', ')', '>'};
        Console::print("%c", marks[index]);
    }
    Loopback& loop = loopback;
    if (index == InputProbe) {
        input.playInto(samples, count);
        if (input.loop && input.position() >= input.length()) {
            input.plays.add(1);
            const Lock hold(input.mLock);
            input.mPosition = 0;
        }
        if (loop.shunt)
            output.append(samples, count, input.rate(), input.channels());
        return;
    }
    if (index == RenderOverride) {
        // The block holds whatever the device's buffer held before: the loudspeaker gets silence, or the shunt.
        std::fill_n(samples, int64_t(count) * output.channels(), int16_t(0));
        if (!loop.shunt) {
            output.grow(count);
            output.recordFrom(samples, count);
        } else {
            output.playInto(samples, count);
        }
        if (!record)
            output.compact();
        return;
    }
    if (loop.shunt)
        return;
    const auto bytes = int64_t(count) * 2;
    if (index == RenderFeed) {
        const Lock hold(loop.back.mLock);
        if (loop.receiver >= 0) {
            if (const int64_t got = receiveCrossOver(loop.receiver, samples, count); got > 0) {
                loop.receivedPackets.add(1);
                loop.receivedBytes.add(got);
            }
            return;
        }
    } else {
        const Lock hold(loop.send.mLock);
        if (loop.sender >= 0) {
            if (sendCrossOver(loop.sender, samples, count) > 0) {
                loop.sentPackets.add(1);
                loop.sentBytes.add(bytes);
            }
            return;
        }
    }
    if (index == SendSink) {
        loop.send.recordFrom(samples, count);
        if (loop.loopback)
            loop.back.append(samples, count, loop.send.rate(), 1);
    } else {
        loop.back.playInto(samples, count);
    }
    channel.compact();
}

bool VoiceUnitBase::Console::Track::status(qor::string& out)
{
    const Loopback& loop = loopback;
    out.append(qor::array_const_ref<char>("\t Track status:\n"));
    qor::format_append(out, "\t Shunt:\t%{}\n", loop.shunt ? 1 : 0);
    qor::format_append(out, "\t Loopback:\t%{}\n", loop.loopback ? 1 : 0);
    qor::format_append(out, "\t receiverSocket:\t%{}\n", loop.receiver.load());
    qor::format_append(out, "\t senderSocket:\t%{}\n", loop.sender.load());
    qor::format_append(out, "\t recvTotalPackets:\t%{}\n", loop.receivedPackets.load());
    qor::format_append(out, "\t sendTotalPackets:\t%{}\n", loop.sentPackets.load());
    qor::format_append(out, "\t recvTotalBytes:\t%{}\n", loop.receivedBytes.load());
    qor::format_append(out, "\t sendTotalBytes:\t%{}\n", loop.sentBytes.load());
    qor::format_append(out, "\t showProgress:\t%{}\n", progress ? 1 : 0);
    qor::format_append(out, "\t exit:\t%{}\n", exit ? 1 : 0);
    qor::format_append(out, "\t exited:\t%{}\n", exited ? 1 : 0);
    printSystemStatus(out);
    return true;
}

void VoiceUnitBase::Console::Track::startTimer(int32_t n)
{
    joinTimer();
    // The unit outlives the timer: the track's end joins the timer before it deletes the unit.
    VoiceUnitBase* unit = current();
    const qor::relaxed<bool>* capturing = unit ? &unit->config(Direction::Capture).IsRunning : nullptr;
    mTimer = qor::thread::begin(qor::thread::try_begin([this, n, capturing] { timer(n, capturing); }), QOR_LOCATION);
}

void VoiceUnitBase::Console::Track::joinTimer()
{
    if (mTimer.is_null())
        return;
    qor::thread::thread_handle thread = std::move(mTimer);
    thread.join();
}

void VoiceUnitBase::Console::Track::timer(int32_t n, const qor::relaxed<bool>* capturing)
{
    nameTestThread(n);
    using namespace std::chrono_literals;
    if (n == 6) {
        Console::print("Waiting for test %d to finish playing the input file...\n", n);
        // Only a running capture plays the file: without one the wait would never end.
        while (!exit && input.plays == 0 && capturing && *capturing)
            std::this_thread::sleep_for(10ms);
    } else {
        // In steps, so that the end of the track ends the wait.
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (!exit && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(10ms);
    }
    output.setFileRate(input.fileRate());
    if (n != 6) {
        input.empty();
        record = false;
    }
    progress = false;
    Console::print("End of test%d.\n", n);
}

bool VoiceUnitBase::Console::Track::openSide(const std::string& address, int32_t port, bool receiver)
{
    qor::relaxed<int64_t>& socket = receiver ? loopback.receiver : loopback.sender;
    {
        const Lock hold(receiver ? loopback.back.mLock : loopback.send.mLock);
        closeCrossOverSocket(socket);
        socket = -1;
    }
    if (port == -1)
        return true;
    if (address.size() > 99) {
        Console::print("Failed to initialize %s\n", address.c_str());
        return false;
    }
    const int64_t opened = port < 0 || port > 65535 ? -1 : openCrossOverSocket(address.c_str(), port, receiver);
    if (opened < 0) {
        Console::print(receiver ? "bind failed\n" : "connect failed\n");
        return false;
    }
    const Lock hold(receiver ? loopback.back.mLock : loopback.send.mLock);
    socket = opened;
    return true;
}

void VoiceUnitBase::Console::Track::crossOver(const std::string& text)
{
    auto split = [](const std::string& part, std::string& address, int32_t& port) {
        const size_t colon = part.find(':');
        address = part.substr(0, colon);
        port = colon == std::string::npos ? 0 : Console::number(part.c_str() + colon + 1);
    };
    const size_t blank = text.find(' ');
    std::string localAddress, remoteAddress;
    int32_t localPort = 0, remotePort = 0;
    split(text.substr(0, blank), localAddress, localPort);
    split(blank == std::string::npos ? std::string() : text.substr(blank + 1), remoteAddress, remotePort);
    if (openSide(localAddress, localPort, true) && openSide(remoteAddress, remotePort, false))
        Console::print("UDP receiver on %s:%d, sender on %s:%d\n", localAddress.c_str(), localPort,
                       remoteAddress.c_str(), remotePort);
    else
        Console::print("Failed to initialize %s\n", "UDP cross-over");
}

VoiceUnitBase::Console::Track* VoiceUnitBase::Console::host() noexcept
{
    return gHost;
}

void VoiceUnitBase::Console::setHost(Track* track)
{
    Track* previous = std::exchange(gHost, nullptr);
    delete previous;
    gHost = track;
}

int32_t VoiceUnitBase::Console::compare(const std::vector<int16_t>& input, int32_t inputChannels,
                                        const std::vector<int16_t>& output, int32_t outputChannels, const char*& text)
{
    if (input.empty() || output.empty() || inputChannels <= 0 || outputChannels <= 0) {
        text = "no IO buffers";
        return -1;
    }
    const size_t inFrames = input.size() / size_t(inputChannels);
    const size_t outFrames = output.size() / size_t(outputChannels);
    size_t i = 0, j = 0;
    while (i < inFrames && frameValue(input, inputChannels, i) == 0)
        ++i;
    while (j < outFrames && frameValue(output, outputChannels, j) == 0)
        ++j;
    if (i >= inFrames || j >= outFrames) {
        text = "no alignment found";
        return -2;
    }
    size_t m = 0;
    while (i + m < inFrames && j + m < outFrames) {
        if (frameValue(input, inputChannels, i + m) != frameValue(output, outputChannels, j + m)) {
            text = m > 0 ? "matched" : "no match";
            return int32_t(m);
        }
        ++m;
    }
    // The shorter buffer ended while every frame matched.
    if (m == 0) {
        text = "no alignment found";
        return -3;
    }
    text = "matched";
    return int32_t(std::min<size_t>(m, std::numeric_limits<int32_t>::max()));
}

int32_t VoiceUnitBase::Console::resampleSelfTest()
{
    struct Expected
    {
        int32_t position;
        int32_t value;
    };
    struct Case
    {
        const char* name;
        bool backward;
        int32_t inFrames;
        int32_t outFrames;
        int32_t inChannels;
        int32_t outChannels;
        std::vector<Expected> expected;
    };
    const Case cases[] = {
        {"'empty interval'", false, 0, 0, 1, 1, {{-1, -1}}},
        {"'bisector one data point'", false, 1, 1, 1, 1, {{0, 0}}},
        {"'bisector one data point reverse'", true, 1, 1, 1, 1, {{0, 0}}},
        {"'gentle slope 2to1'", false, 2, 1, 1, 1, {{0, 1}}},
        {"'gentle slope reverse 2to1'", true, 2, 1, 1, 1, {{0, 0}}},
        {"'steep slope 1to2'", false, 1, 2, 1, 1, {{0, 0}, {1, 0}}},
        {"'steep slope reverse 1to2'", true, 1, 2, 1, 1, {{0, 0}, {1, 0}}},
        {"'bisector small 4'", false, 4, 4, 1, 1, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
        {"'bisector small 4-reverse'", true, 4, 4, 1, 1, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
        {"'bisector large 448'", false, 448, 448, 1, 1, {{0, 0}, {1, 1}, {447, 447}}},
        {"'gentle 160to88'", false, 160, 88, 1, 1, {{0, 0}, {87, 159}}},
        {"'steep 162to448'", false, 162, 448, 1, 1, {{0, 0}, {447, 161}}},
        {"'gentle 448to162'", false, 448, 162, 1, 1, {{0, 1}, {161, 447}}},
        {"'steep 320to448'", false, 320, 448, 1, 1, {{0, 0}, {447, 319}}},
        {"'gentle 1920to640'", false, 1920, 640, 1, 1, {{0, 1}, {639, 1919}}},
        {"'steep reverse 640to1764'", true, 640, 1764, 1, 1, {{0, 0}, {640, 232}, {1763, 639}}},
        {"'steep 640to1764 reverse mono to stereo'",
         true,
         640,
         1764,
         1,
         2,
         {{0, 0}, {1, 0}, {1280, 232}, {1281, 232}, {3526, 639}, {3527, 639}}},
    };
    constexpr int32_t kSamples = 4096;
    int32_t errors = 0;
    for (const Case& c : cases) {
        std::vector<int16_t> source(kSamples);
        for (int32_t k = 0; k < kSamples / c.inChannels; ++k)
            std::fill_n(source.begin() + k * c.inChannels, c.inChannels, int16_t(k));
        std::vector<int16_t> destination(kSamples, -1);
        const int32_t d = c.outChannels;
        int16_t* region = destination.data() + d;
        convertFrames(c.backward, c.inFrames, c.outFrames, source.data(), region, c.inChannels, c.outChannels, 1.0f);
        if (c.backward)
            Console::print("Test %s from (%d:%d) to (%d,%d)\n", c.name, c.inFrames, c.outFrames, 0, 0);
        else
            Console::print("Test %s from (%d:%d) to (%d,%d)\n", c.name, 0, 0, c.inFrames, c.outFrames);
        const int32_t end = d + c.outFrames * d;
        for (int32_t k = 0; k < d; ++k) {
            if (destination[size_t(k)] != -1)
                Console::print("\tTest %s failed (A) on dst[%d]=%d != %d\n", c.name, k - d, destination[size_t(k)], -1);
            if (destination[size_t(end + k)] != -1)
                Console::print("\tTest %s failed (B) on dst[%d]=%d != %d\n", c.name, end + k - d,
                               destination[size_t(end + k)], -1);
        }
        bool failed = false;
        for (const Expected& e : c.expected) {
            const int16_t found = region[e.position];
            if (found != e.value) {
                Console::print("\tTest %s failed on dst[%d]=%d != %d\n", c.name, e.position, found, e.value);
                failed = true;
            }
        }
        if (failed)
            ++errors;
        else
            Console::print("Test %s okay\n", c.name);
    }
    if (errors > 0)
        Console::print("Errors found in the resample algorithm: %d.\n", errors);
    return errors;
}

void VoiceUnitBase::Console::compositeTest(int32_t n)
{
    if (n == 3) {
        systemConfig().Bna[0] = 3;
        systemConfig().Bna[1] = 3;
        systemConfig().AecMode = 3;
    }
    setHost(nullptr);
    setHost(new Track());
    Track& track = *gHost;
    if (n == 0) {
        track.loopback.shunt = true;
    } else {
        track.loopback.loopback = true;
        if (n == 5)
            track.progress = true;
    }
    if (VoiceUnitBase* unit = current())
        unit->start(Direction::Both, false);
    if (n >= 4 && n <= 6)
        track.record = true;
    if (n == 6)
        track.input.mix = 0;
    if (n >= 2 && n <= 6)
        track.input.load("test.wav", true);
    if (n < 4)
        return;
    track.startTimer(n);
    if (n != 6)
        return;
    Console::print("Waiting for test %d to end...\n", n);
    track.joinTimer();
    if (VoiceUnitBase* unit = current())
        unit->stop(Direction::Both);
    track.record = false;
    Console::print("Test %d ended.\n", n);
    qor::string status;
    track.status(status);
    Console::print("%s", status.c_str());
    const char* text = "";
    const int32_t result =
        compare(track.input.frames(), track.input.channels(), track.output.frames(), track.output.channels(), text);
    const int32_t rate = track.output.fileRate();
    Console::print("Test %d IO comparison: %d %s, for %d seconds.\n", 6, result, text, rate > 0 ? result / rate : 0);
    track.input.empty();
    track.output.empty();
}

void VoiceUnitBase::Console::noiseSuppressionTest(int32_t level, const std::string& arguments)
{
    const std::vector<std::string> names = words(arguments);
    const std::string input = names.empty() ? std::string() : names[0];
    const std::string output = names.size() > 1 ? names[1] : std::string("record.wav");
    suppressNoiseInFile(input.c_str(), output.c_str(), level);
}

void VoiceUnitBase::Console::resampleFileTest(int32_t channels, const std::string& arguments)
{
    const std::vector<std::string> names = words(arguments);
    const std::string inputName = names.empty() ? std::string() : names[0];
    const std::string outputName = names.size() > 1 ? names[1] : std::string("record.wav");
    uint32_t inputRate = 0;
    uint64_t inputFrames = 0;
    int32_t inputChannels = 0;
    int16_t* input = readAudioFileS16(inputName.c_str(), &inputRate, &inputFrames, &inputChannels);
    int64_t rate = names.size() > 2 ? std::strtol(names[2].c_str(), nullptr, 10) : int64_t(inputRate);
    const uint64_t outputFrames = inputRate > 0 && rate > 0 ? uint64_t(rate) * inputFrames / inputRate : 0;
    constexpr uint64_t kMostFrames = uint64_t(std::numeric_limits<int32_t>::max());
    int16_t* output = nullptr;
    // The converter counts frames in 32 bits: a longer file or result is refused.
    if (input && inputFrames <= kMostFrames && outputFrames > 0 && outputFrames <= kMostFrames && channels > 0)
        output = static_cast<int16_t*>(std::calloc(size_t(outputFrames) * size_t(channels), sizeof(int16_t)));
    Console::print(
        "Resampling file %s (chs:%d, sr:%d, count:%lld, buf:%s)to file %s (chs:%d, sr:%d, count:%lld, buf:%s) %s...",
        inputName.c_str(), inputChannels, int32_t(inputRate), (long long)inputFrames, input ? "okay" : "null",
        outputName.c_str(), channels, int32_t(rate), (long long)outputFrames, output ? "okay" : "null", "");
    if (input && output) {
        convertFrames(false, int32_t(inputFrames), int32_t(outputFrames), input, output, inputChannels, channels, 1.0f);
        writeWavS16(outputName.c_str(), output, int32_t(rate), outputFrames * uint64_t(channels), channels);
        Console::print("Done\n");
    }
    std::free(input);
    std::free(output);
}

#include "VoiceUnit_TestUnit.h"

#include "Call_TestCalls.h"
#include "Registrator_TestEngine.h"

#include "Call/Call_Repository.h"
#include "VoiceUnit/LinuxAudioUnit.h"
#include "VoiceUnit/VoiceUnitBase.h"
#include "core/qor_message_loop.h"
#include "qor_test_dispatcher.h"
#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

namespace
{
using namespace std::chrono_literals;
using VoiceUnit::test::AudioMode;
using VoiceUnit::test::CountingMonitor;
using VoiceUnit::test::Direction;
using VoiceUnit::test::SystemConfigScope;
using VoiceUnit::test::TestUnit;

std::vector<Direction> directions(const qor::array<Direction>& list)
{
    return std::vector<Direction>(list.begin(), list.end());
}

// The last logged value of the attribute among the entries with the message.
std::string lastAttribute(const qor_test::incident_recorder& log, const std::string& message, const std::string& key)
{
    std::string found = "<none>";
    for (const qor_test::logged_entry& entry : log.entries())
        if (entry.message == message && entry.attribute(key) != "<none>")
            found = entry.attribute(key);
    return found;
}

// The logged pretty XML read back and written compact.
std::string compact(const std::string& pretty)
{
    qor::xml::tree parsed;
    EXPECT_TRUE(parsed.parse(qor::array_const_ref<char>(pretty.data(), int32_t(pretty.size())))) << pretty;
    return qor_test::std_text(parsed.to_string(true));
}

// A unit on the manual clock whose mode the test sets through the reset manager.
struct UnitOnClock
{
    // A quiet spell lets each mode change run at once.
    void enter(AudioMode mode)
    {
        clock.advance(2s);
        unit->changeMode(mode);
        clock.run_ready();
    }

    SystemConfigScope config;
    qor::test::manual_clock clock;
    qor::message_loop loop;
    std::unique_ptr<TestUnit> unit = std::make_unique<TestUnit>();
};

TEST(VoiceUnitCore, ModeNamesAndTheirDirections)
{
    const std::vector<Direction> none, render{Direction::Render}, capture{Direction::Capture},
        call{Direction::Capture, Direction::Render};
    struct Case
    {
        int32_t mode;
        const char* name;
        std::vector<Direction> configured;
    };
    const Case cases[] = {{0, "Idle", none},      {1, "Playback", render}, {2, "Ringtone", render}, {3, "Dtmf", render},
                          {4, "Record", capture}, {5, "Call", call},       {9, "!!!", none},        {-1, "!!!", none}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        EXPECT_STREQ(VoiceUnitBase::modeName(AudioMode(c.mode)), c.name);
        EXPECT_EQ(directions(VoiceUnitBase::directionsForMode(AudioMode(c.mode))), c.configured);
    }
    UnitOnClock on;
    EXPECT_EQ(on.unit->mode(), AudioMode::Idle);
    EXPECT_TRUE(directions(on.unit->directionsForMode()).empty());
    on.enter(AudioMode::Call);
    EXPECT_EQ(directions(on.unit->directionsForMode()), call);
}

TEST(VoiceUnitCore, ChangeModeAsksTheLongWaitOnlyFromDtmfToIdleAndTouchesNoThread)
{
    struct Case
    {
        AudioMode from, to;
        int64_t delayMs;
    };
    const Case cases[] = {{AudioMode::Dtmf, AudioMode::Idle, 1000},    {AudioMode::Ringtone, AudioMode::Idle, 0},
                          {AudioMode::Dtmf, AudioMode::Call, 0},       {AudioMode::Idle, AudioMode::Dtmf, 0},
                          {AudioMode::Call, AudioMode::Idle, 0},       {AudioMode::Dtmf, AudioMode::Dtmf, 0},
                          {AudioMode::Playback, AudioMode::Record, 0}, {AudioMode::Dtmf, AudioMode(9), 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(VoiceUnitBase::modeName(c.from)) + " -> " + VoiceUnitBase::modeName(c.to));
        UnitOnClock on;
        qor_test::incident_recorder log;
        on.enter(c.from);
        ASSERT_EQ(on.unit->mode(), c.from);
        on.clock.advance(2s);
        const int64_t asked = on.clock.counter();
        on.unit->changeMode(c.to);
        EXPECT_EQ(lastAttribute(log, "VoiceUnitBase::changeMode", "New AudioMode"), VoiceUnitBase::modeName(c.to));
        if (c.delayMs > 0) {
            EXPECT_EQ(on.unit->mode(), c.from);
            ASSERT_TRUE(on.unit->pendingMode().has_value());
            EXPECT_EQ(*on.unit->pendingMode(), c.to);
            on.clock.advance(std::chrono::milliseconds(c.delayMs - 1));
            EXPECT_EQ(on.unit->calls.size(), 1u);
        }
        on.clock.advance(1ms);
        ASSERT_EQ(on.unit->calls.size(), 2u);
        EXPECT_EQ(on.unit->resetTimes(asked)[1], c.delayMs);
        EXPECT_EQ(on.unit->mode(), c.to);
        EXPECT_FALSE(on.unit->pendingMode().has_value());
        EXPECT_TRUE(on.unit->config(Direction::Capture).Thread.is_null());
        EXPECT_TRUE(on.unit->config(Direction::Render).Thread.is_null());
    }
}

TEST(VoiceUnitCore, ConfigureSetsUpTheModesDirectionsAndTheEchoCanceller)
{
    struct Case
    {
        const char* name;
        AudioMode mode;
        int32_t aecMode;
        bool bypass;
        int32_t bnaCapture;
        bool bnaFirst;
        bool echoCanceller;
        bool captureSuppressor;
        const char* cancellerUsesSuppression;
    };
    const Case cases[] = {
        {"no canceller in a call", AudioMode::Call, -1, false, -1, true, false, false, "<none>"},
        {"no canceller when idle", AudioMode::Idle, -1, false, 2, true, false, false, "<none>"},
        {"a canceller even when idle", AudioMode::Idle, 0, false, -1, true, true, false, "No"},
        {"a canceller over a suppressor first", AudioMode::Call, 2, false, 2, true, true, true, "Yes"},
        {"a canceller before the suppressor", AudioMode::Call, 2, false, 2, false, true, true, "No"},
        {"a canceller without a suppressor", AudioMode::Call, 2, false, -1, true, true, false, "No"},
        {"a render mode sets up no capture suppressor", AudioMode::Playback, 2, false, 2, true, true, false, "No"},
        {"bypassed", AudioMode::Call, 2, true, 2, true, false, false, "<none>"},
        {"bypassed when idle", AudioMode::Idle, 0, true, -1, true, false, false, "<none>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UnitOnClock on;
        on.enter(c.mode);
        VoiceUnitBase::SystemConfig& system = VoiceUnitBase::systemConfig();
        system.AecMode = c.aecMode;
        system.BypassEnhancements = c.bypass;
        system.Bna[0] = c.bnaCapture;
        system.UseBNAFirst = c.bnaFirst;
        qor_test::incident_recorder log;
        on.unit->configure();
        EXPECT_EQ(on.unit->hasEchoCanceller(), c.echoCanceller);
        EXPECT_EQ(on.unit->config(Direction::Capture).Bna.get() != nullptr, c.captureSuppressor);
        EXPECT_EQ(lastAttribute(log, "WebRTC::AECM::useNoiseSuppression", "New Use Noise Suppression"),
                  c.cancellerUsesSuppression);
        EXPECT_EQ(on.unit->enhancementsActive(on.unit->config(Direction::Capture)),
                  !c.bypass && (c.echoCanceller || c.captureSuppressor));
    }
}

TEST(VoiceUnitCore, ConfigureChoosesTheRateAndLeavesOtherDirectionsAlone)
{
    UnitOnClock on;
    VoiceUnitBase::SystemConfig& system = VoiceUnitBase::systemConfig();
    system.InternalSampleRate = 32000;
    VoiceUnitBase::DeviceConfig& capture = on.unit->config(Direction::Capture);
    VoiceUnitBase::DeviceConfig& render = on.unit->config(Direction::Render);
    capture.DeviceSampleRate = 44100;
    render.DeviceSampleRate = 48000;
    on.enter(AudioMode::Playback);
    on.unit->configure();
    EXPECT_EQ(render.SampleRate, 48000u);
    EXPECT_EQ(capture.SampleRate, 16000u) << "capture lies outside the mode";
    EXPECT_FALSE(capture.ResamplerTo16k);
    ASSERT_TRUE(render.ResamplerTo16k && render.ResamplerFrom16k);
    EXPECT_EQ(render.ResamplerTo16k->converter.ratio(), qor::dsp::resampling_ratio::of(2, 3));
    EXPECT_EQ(render.ResamplerFrom16k->converter.ratio(), qor::dsp::resampling_ratio::of(3, 2));

    system.UseSystemSampleRate = false;
    system.Bna[1] = 1;
    on.unit->configure();
    EXPECT_EQ(render.SampleRate, 32000u);
    EXPECT_EQ(render.ResamplerTo16k->converter.ratio(), qor::dsp::resampling_ratio::of(1, 1));
    ASSERT_TRUE(render.Bna);
    EXPECT_EQ(render.Bna->frameLength, 160) << "at most 160 samples a frame";

    system.BypassEnhancements = true;
    on.unit->configure();
    EXPECT_FALSE(render.Bna);
    EXPECT_TRUE(render.ResamplerTo16k) << "resamplers live on until the next set-up";
}

TEST(VoiceUnitCore, ConfigureLogsTheConfigurationsInTheirOrder)
{
    UnitOnClock on;
    VoiceUnitBase::SystemConfig& system = VoiceUnitBase::systemConfig();
    system.Bna[1] = 2;
    system.AudioBufferTimeout[0] = 40;
    system.RealTiming = true;
    on.enter(AudioMode::Ringtone);
    qor_test::incident_recorder log;
    on.unit->configure();
    EXPECT_EQ(compact(lastAttribute(log, "VoiceUnitBase::configure", "System Config")),
              "<SystemConfig BnaCapture=\"-1\" BnaRender=\"2\" AecMode=\"-1\" BypassEnhancements=\"No\" "
              "MsSoundCardI2OLatency=\"100\" InternalSampleRate=\"16000\" UseSystemSampleRate=\"Yes\" "
              "AudioDebug=\"No\" AudioClient2Features=\"No\" Compare=\"No\" MulIoFrameSize=\"1\" "
              "AudioBufferTimeoutCapture=\"40\" AudioBufferTimeoutRender=\"-1\" AbstractMode=\"No\" "
              "RealTiming=\"Yes\" UseBNAFirst=\"Yes\" useAudioCategories=\"No\"/>");
    EXPECT_EQ(lastAttribute(log, "VoiceUnitBase::configure", "Render BNA Initialized"), "Yes");
    EXPECT_EQ(lastAttribute(log, "VoiceUnitBase::configure", "Capture Device Config"), "<none>");
    const std::string render = compact(lastAttribute(log, "VoiceUnitBase::configure", "Render Device Config"));
    EXPECT_EQ(render.substr(0, render.find('>') + 1),
              "<DeviceConfig IsMute=\"No\" ChannelCount=\"2\" DeviceSampleRate=\"16000\" SampleRate=\"16000\" "
              "BitsPerSample=\"16\" IoFrameSize=\"0\" PaddedBufferSize=\"0\" Gain=\"1\" IsBnaActive=\"Yes\" "
              "IsThreadActive=\"No\" ThreadCounter=\"0\" IsRunning=\"No\" IsIoShallow=\"No\" "
              "IsResamplerTo16kActive=\"Yes\" IsResamplerFrom16kActive=\"Yes\">");
    EXPECT_NE(render.find("<Device Uid=\"\" ProductId=\"\" VendorId=\"\" DisplayName=\"\" "
                          "Capability=\"Playback &amp; Record\" Manufacturer=\"Unknown\" Transport=\"unknown\" "
                          "NominalSampleRate=\"0\" IsHandsFree=\"No\" ListIndex=\"-1\"/>"),
              std::string::npos)
        << render;
    EXPECT_NE(render.find("<Stats TimeTotal=\"0\" TimeHandler=\"0\" TimeOutside=\"0\" Size=\"0\" IoCount=\"0\" "
                          "FakeNews=\"0\" MinSampleSize=\"2147483647\" MaxSampleSize=\"0\" AecErrorCount=\"0\"/>"),
              std::string::npos)
        << render;
}

TEST(VoiceUnitCore, SettingsNeedAResetOnlyForTheFieldsThatReopenDevices)
{
    using Settings = VoiceUnitBase::AudioSettings;
    struct Case
    {
        const char* field;
        std::function<void(Settings&)> change;
        bool needsReset;
        std::function<bool()> applied;
    };
    VoiceUnitBase::SystemConfig& system = VoiceUnitBase::systemConfig();
    const Case cases[] = {
        {"AudioDebug", [](Settings& s) { s.AudioDebug = true; }, true, [&] { return bool(system.AudioDebug); }},
        {"AudioClient2Features", [](Settings& s) { s.AudioClient2Features = true; }, true,
         [&] { return bool(system.AudioClient2Features); }},
        {"useAudioCategories", [](Settings& s) { s.useAudioCategories = true; }, true,
         [&] { return bool(system.useAudioCategories); }},
        {"MsSoundCardI2OLatency", [](Settings& s) { s.MsSoundCardI2OLatency = 60; }, true,
         [&] { return system.MsSoundCardI2OLatency == 60; }},
        {"BnaCapture", [](Settings& s) { s.Bna[0] = 3; }, true, [&] { return system.Bna[0] == 3; }},
        {"BnaRender", [](Settings& s) { s.Bna[1] = 0; }, true, [&] { return system.Bna[1] == 0; }},
        {"AecMode", [](Settings& s) { s.AecMode = 1; }, true, [&] { return system.AecMode == 1; }},
        {"UseSystemSampleRate", [](Settings& s) { s.UseSystemSampleRate = false; }, true,
         [&] { return !system.UseSystemSampleRate; }},
        {"BypassEnhancements", [](Settings& s) { s.BypassEnhancements = true; }, false,
         [&] { return bool(system.BypassEnhancements); }},
        {"UseBNAFirst", [](Settings& s) { s.UseBNAFirst = false; }, false, [&] { return !system.UseBNAFirst; }},
        {"AudioBufferTimeoutCapture", [](Settings& s) { s.AudioBufferTimeout[0] = 200; }, false,
         [&] { return system.AudioBufferTimeout[0] == 200; }},
        {"AudioBufferTimeoutRender", [](Settings& s) { s.AudioBufferTimeout[1] = 300; }, false,
         [&] { return system.AudioBufferTimeout[1] == 300; }},
        {"InternalSampleRate", [](Settings& s) { s.InternalSampleRate = 8000; }, false,
         [&] { return system.InternalSampleRate == 16000; }},
        {"Compare", [](Settings& s) { s.Compare = true; }, false, [&] { return !system.Compare; }},
        {"MulIoFrameSize", [](Settings& s) { s.MulIoFrameSize = 4; }, false,
         [&] { return system.MulIoFrameSize == 1; }},
        {"AbstractMode", [](Settings& s) { s.AbstractMode = true; }, false, [&] { return !system.AbstractMode; }},
        {"RealTiming", [](Settings& s) { s.RealTiming = true; }, false, [&] { return !system.RealTiming; }},
        {"device uid", [](Settings& s) { s.renderDeviceUid = "spk"; }, false, [] { return true; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        UnitOnClock on;
        Settings settings;
        static_cast<VoiceUnitBase::SystemConfig&>(settings) = system;
        EXPECT_FALSE(on.unit->needsReset(settings));
        c.change(settings);
        EXPECT_EQ(on.unit->needsReset(settings), c.needsReset);
        on.unit->applySettings(settings);
        EXPECT_TRUE(c.applied());
        EXPECT_FALSE(on.unit->needsReset(settings));
    }

    UnitOnClock on;
    Settings settings;
    settings.captureGain = -3;
    settings.renderGain = 4;
    EXPECT_FALSE(on.unit->needsReset(settings)) << "gains reopen nothing";
    on.unit->applySettings(settings);
    EXPECT_EQ(on.unit->config(Direction::Capture).Gain, -3);
    EXPECT_EQ(on.unit->config(Direction::Render).Gain, 4);
    EXPECT_EQ(on.unit->setGain(Direction::Render, 2.9f), 2.0f);
    EXPECT_EQ(on.unit->config(Direction::Render).Gain, 2);
    EXPECT_EQ(on.unit->setGain(Direction::Capture, -1.5f), -1.0f);
}

TEST(VoiceUnitCore, PreferredRenderDeviceRingsOnTheRingtoneDeviceOnlyWithoutATakenCall)
{
    SystemConfigScope config;
    Registrator::test::Engine engine;
    engine.setPreferences({{"preferredInputDeviceUid", "mic"},
                           {"preferredOutputDeviceUid", "out"},
                           {"preferredRingtoneDeviceUid", "ring"}});
    TestUnit unit;
    EXPECT_EQ(qor_test::std_text(unit.preferredDeviceUid(Direction::Capture)), "mic");
    EXPECT_EQ(qor_test::std_text(unit.preferredDeviceUid(Direction::Render)), "out");
    engine.advance(2s);
    unit.changeMode(AudioMode::Ringtone);
    ASSERT_EQ(unit.mode(), AudioMode::Ringtone);
    EXPECT_EQ(qor_test::std_text(unit.preferredDeviceUid(Direction::Render)), "ring");

    auto* call = new Call::test::TestCall(Call::test::makeEvent(), "a", Call::State::IncomingRinging);
    ASSERT_TRUE(engine.context.getCallRepository()->add(qor::auto_ptr<Call::Base>(call)));
    struct Case
    {
        Call::State::Type state;
        const char* render;
    };
    const Case cases[] = {{Call::State::IncomingRinging, "ring"}, {Call::State::Established, "out"},
                          {Call::State::IncomingTrying, "out"},   {Call::State::IncomingAnswered, "out"},
                          {Call::State::Trying, "ring"},          {Call::State::Terminated, "ring"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        call->current = c.state;
        EXPECT_EQ(qor_test::std_text(unit.preferredDeviceUid(Direction::Render)), c.render);
        EXPECT_EQ(qor_test::std_text(unit.preferredDeviceUid(Direction::Capture)), "mic");
    }
    call->current = Call::State::IncomingRinging;
    engine.advance(2s);
    unit.changeMode(AudioMode::Call);
    EXPECT_EQ(qor_test::std_text(unit.preferredDeviceUid(Direction::Render)), "out");
}

TEST(VoiceUnitCore, ConstructionReadsAudioDebugAndMakesTheUnitCurrent)
{
    SystemConfigScope config;
    {
        // Without an engine the flag stays as it was.
        VoiceUnitBase::systemConfig().AudioDebug = true;
        {
            TestUnit unit;
        }
        EXPECT_TRUE(VoiceUnitBase::systemConfig().AudioDebug);
        VoiceUnitBase::systemConfig().AudioDebug = false;
        {
            TestUnit unit;
        }
        EXPECT_FALSE(VoiceUnitBase::systemConfig().AudioDebug);
    }
    Registrator::test::Engine engine;
    struct Case
    {
        const char* text;
        bool on;
    };
    const Case cases[] = {{"ON", true}, {"1", true}, {"on", true}, {"yes", false}, {"off", false}, {"", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        engine.context.getPreferenceKeys()->audioDebug.setString(qor::array_const_ref<char>(c.text));
        VoiceUnitBase::systemConfig().AudioDebug = !c.on;
        TestUnit unit;
        EXPECT_EQ(bool(VoiceUnitBase::systemConfig().AudioDebug), c.on);
        EXPECT_EQ(VoiceUnitBase::current(), &unit);
        EXPECT_EQ(VoiceUnitBase::instance(), &unit);
    }
    EXPECT_EQ(VoiceUnitBase::current(), nullptr);
}

TEST(VoiceUnitCore, InstanceMakesTheDeviceLessUnitInAbstractModeAndElseThePlatformUnit)
{
    SystemConfigScope config;
    for (const bool abstract : {true, false}) {
        SCOPED_TRACE(abstract);
        VoiceUnitBase::systemConfig().AbstractMode = abstract;
        std::unique_ptr<VoiceUnitBase> unit(VoiceUnitBase::instance());
        ASSERT_TRUE(unit);
        if (abstract)
            EXPECT_EQ(typeid(*unit), typeid(VoiceUnitBase));
        else
            EXPECT_EQ(typeid(*unit), typeid(LinuxAudioUnit));
        EXPECT_EQ(VoiceUnitBase::current(), unit.get());
        EXPECT_EQ(VoiceUnitBase::instance(), unit.get());
        EXPECT_EQ(unit->config(Direction::Capture).direction, Direction::Capture);
        EXPECT_EQ(unit->config(Direction::Render).direction, Direction::Render);
        // The platform unit refuses until it has listed its devices, which takes the loop.
        EXPECT_EQ(unit->reset(), abstract);
        EXPECT_EQ(unit->getVolume(Direction::Render), 0);
        unit->start(Direction::Both, false);
        unit->stop(Direction::Both);
    }
    EXPECT_EQ(VoiceUnitBase::current(), nullptr);
}

// Counts the calls of a probe and notes the name of the thread that made them.
struct ProbeLog
{
    VoiceUnitBase::ProbeCallback callback(int32_t answer = 0)
    {
        return [this, answer](int16_t* samples, int32_t count, int32_t capacity) {
            EXPECT_EQ(count, capacity);
            if (calls.fetch_add(1) == 0) {
                char name[16] = {};
                pthread_getname_np(pthread_self(), name, sizeof(name));
                const std::lock_guard<std::mutex> hold(lock);
                thread = name;
            }
            for (int32_t i = 0; i < answer && i < count; ++i)
                samples[i] = 7;
            return answer;
        };
    }
    std::string threadName()
    {
        const std::lock_guard<std::mutex> hold(lock);
        return thread;
    }

    std::atomic<int32_t> calls{0};
    std::mutex lock;
    std::string thread;
};

// Polls in real time until the condition holds or a generous limit passes.
template <typename Condition>
bool eventually(Condition condition)
{
    for (int i = 0; i < 5000 && !condition(); ++i)
        std::this_thread::sleep_for(1ms);
    return condition();
}

TEST(VoiceUnitCore, IoThreadsRunTheProbesUntilStoppedAndNoTurnFollowsTheStop)
{
    UnitOnClock on;
    TestUnit& unit = *on.unit;
    ProbeLog sink, feed;
    CountingMonitor monitor;
    unit.setProbe(VoiceUnitBase::SendSink, sink.callback());
    unit.setProbe(VoiceUnitBase::RenderFeed, feed.callback(100));
    unit.addMonitor(&monitor);
    unit.config(Direction::Capture).DeviceSampleRate = 44100;

    unit.start(Direction::Capture, false);
    ASSERT_TRUE(eventually([&] { return sink.calls > 10; }));
    EXPECT_EQ(feed.calls, 0);
    // The running capture counts as success: render starts too.
    unit.start(Direction::Both, true);
    ASSERT_TRUE(eventually([&] { return feed.calls > 10 && monitor.speaker > 10; }));
    EXPECT_EQ(sink.threadName(), "AudioCapture");
    EXPECT_EQ(feed.threadName(), "AudioRender");
    EXPECT_TRUE(unit.config(Direction::Render).IsIoShallow);
    EXPECT_FALSE(unit.config(Direction::Capture).IsIoShallow);

    unit.stop(Direction::Both);
    const int32_t sent = sink.calls, fed = feed.calls, heard = monitor.microphone, played = monitor.speaker;
    for (const Direction direction : {Direction::Capture, Direction::Render}) {
        EXPECT_TRUE(unit.config(direction).Thread.is_null());
        EXPECT_FALSE(unit.config(direction).IsRunning);
        EXPECT_EQ(unit.config(direction).ThreadCounter, 0);
        EXPECT_GT(unit.config(direction).Stats.IoCount, 0);
    }
    // 441 samples of 16 bits pad to 448.
    EXPECT_EQ(unit.config(Direction::Capture).IoFrameSize, 441);
    EXPECT_EQ(unit.config(Direction::Capture).PaddedBufferSize, 896);
    EXPECT_EQ(unit.config(Direction::Render).PaddedBufferSize, 320);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(sink.calls, sent);
    EXPECT_EQ(feed.calls, fed);
    EXPECT_EQ(monitor.microphone, heard);
    EXPECT_EQ(monitor.speaker, played);
    unit.removeMonitor(&monitor);
}

TEST(VoiceUnitCore, AStopRightAfterTheStartEndsTheThreads)
{
    UnitOnClock on;
    for (int round = 0; round < 200; ++round) {
        on.unit->start(Direction::Both, false);
        on.unit->stop(Direction::Both);
        ASSERT_FALSE(on.unit->config(Direction::Capture).IsRunning);
        ASSERT_FALSE(on.unit->config(Direction::Render).IsRunning);
    }
}

TEST(VoiceUnitCore, AnEmptyCallbackRemovesTheProbe)
{
    UnitOnClock on;
    ProbeLog input;
    on.unit->setProbe(VoiceUnitBase::InputProbe, input.callback());
    on.unit->start(Direction::Capture, false);
    ASSERT_TRUE(eventually([&] { return input.calls > 5; }));
    on.unit->setProbe(VoiceUnitBase::InputProbe, {});
    const int32_t seen = input.calls;
    const int64_t turns = on.unit->config(Direction::Capture).Stats.IoCount;
    ASSERT_TRUE(eventually([&] { return on.unit->config(Direction::Capture).Stats.IoCount > turns + 50; }));
    EXPECT_EQ(input.calls, seen);
    on.unit->stop(Direction::Capture);
}

TEST(VoiceUnitCore, MonitorsAreKeptOnceInAddressOrder)
{
    // Each notes its place in the array when called.
    struct OrderedMonitor : Call::VoiceUnitMonitor
    {
        int32_t monitorStream1(int32_t rate, const int16_t*, int32_t count) override
        {
            seen->push_back(index);
            lastRate = rate;
            lastCount = count;
            return verdict;
        }
        int32_t monitorStream2(int32_t, const int16_t*, int32_t) override
        {
            seen->push_back(-index);
            return 0;
        }
        std::vector<int32_t>* seen = nullptr;
        int32_t index = 0;
        int32_t verdict = 0;
        int32_t lastRate = 0;
        int32_t lastCount = 0;
    };
    UnitOnClock on;
    std::vector<int32_t> seen;
    OrderedMonitor monitors[3];
    for (int32_t i = 0; i < 3; ++i) {
        monitors[i].seen = &seen;
        monitors[i].index = i + 1;
    }
    EXPECT_FALSE(on.unit->notifyMonitors(Direction::Capture, nullptr, 0)) << "no monitor asks for silence";
    on.unit->addMonitor(&monitors[2]);
    on.unit->addMonitor(&monitors[0]);
    on.unit->addMonitor(&monitors[1]);
    on.unit->addMonitor(&monitors[0]);
    EXPECT_EQ(on.unit->monitorCount(), 3);
    on.unit->config(Direction::Capture).SampleRate = 8000;
    const int16_t samples[5] = {};
    EXPECT_FALSE(on.unit->notifyMonitors(Direction::Capture, samples, 5));
    EXPECT_EQ(seen, (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(monitors[1].lastRate, 8000);
    EXPECT_EQ(monitors[1].lastCount, 5);
    monitors[1].verdict = 1;
    EXPECT_TRUE(on.unit->notifyMonitors(Direction::Capture, samples, 5));
    seen.clear();
    on.unit->removeMonitor(&monitors[1]);
    on.unit->removeMonitor(&monitors[1]);
    EXPECT_FALSE(on.unit->notifyMonitors(Direction::Render, samples, 5));
    EXPECT_EQ(seen, (std::vector<int32_t>{-1, -3}));
    EXPECT_EQ(on.unit->monitorCount(), 2);
}

TEST(VoiceUnitCore, BlocksPassTheProbesAndMonitorsOnTheirWay)
{
    UnitOnClock on;
    TestUnit& unit = *on.unit;
    VoiceUnitBase::DeviceConfig& capture = unit.config(Direction::Capture);
    VoiceUnitBase::DeviceConfig& render = unit.config(Direction::Render);
    capture.DeviceSampleRate = 400;
    TestUnit::prepareLoop(capture);
    std::vector<std::vector<int16_t>> sent;
    unit.setProbe(VoiceUnitBase::SendSink, [&sent](int16_t* samples, int32_t count, int32_t) {
        sent.emplace_back(samples, samples + count);
        return 0;
    });
    // Stereo (1, 2) and (-1, -2) mix down to 2 and -2, halves away from zero; the second frame is held back.
    int16_t stereo[12] = {1, 2, -1, -2, 10, 20, 3, 3, 0, 0, 5, 6};
    unit.processIo(Direction::Capture, stereo, 6);
    EXPECT_EQ(sent, (std::vector<std::vector<int16_t>>{{2, -2, 15, 3}}));
    CountingMonitor monitor;
    monitor.verdict = 1;
    unit.addMonitor(&monitor);
    sent.clear();
    unit.processIo(Direction::Capture, stereo, 6);
    EXPECT_EQ(sent, (std::vector<std::vector<int16_t>>{{0, 0, 0, 0}})) << "a monitor's verdict silences the frame";
    unit.removeMonitor(&monitor);
    unit.processIo(Direction::Capture, stereo, 2);
    unit.processIo(Direction::Capture, stereo, 0);
    EXPECT_EQ(capture.Stats.FakeNews, 1);
    EXPECT_EQ(capture.Stats.MinSampleSize, 2);
    EXPECT_EQ(capture.Stats.MaxSampleSize, 6);

    int16_t block[6] = {9, 9, 9, 9, 9, 9};
    EXPECT_EQ(unit.ioRender(render, block, 3), 0) << "without a feed the block stays";
    EXPECT_EQ(block[0], 9);
    unit.setProbe(VoiceUnitBase::RenderFeed, [](int16_t* samples, int32_t, int32_t) {
        samples[0] = 4;
        samples[1] = -4;
        return 2;
    });
    EXPECT_EQ(unit.ioRender(render, block, 3), 2);
    EXPECT_EQ(std::vector<int16_t>(block, block + 6), (std::vector<int16_t>{4, 4, -4, -4, 9, 9}));
    unit.setProbe(VoiceUnitBase::RenderOverride, [](int16_t* samples, int32_t count, int32_t) {
        for (int32_t i = 0; i < 2 * count; ++i)
            samples[i] = 1;
        return 0;
    });
    EXPECT_EQ(unit.ioRender(render, block, 3), 3);
    EXPECT_EQ(std::vector<int16_t>(block, block + 6), (std::vector<int16_t>(6, 1)));
}
} // namespace

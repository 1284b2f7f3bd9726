#include "VoiceUnit/VoiceUnitBase.h"
#include "core/qor_format.h"
#include "core/qor_incident.h"
#include "core/qor_location.h"
#include "core/qor_time_platform.h"

#include <algorithm>
#include <cstring>

namespace
{
// Written by both I/O threads.
qor::relaxed<int32_t> gEngineEffort{0};

constexpr const char* histogramNames[VoiceUnitBase::HistogramCount] = {
    "IoLoop",
    "IoLoopCondition",
    "Io",
    "SamplesBuffer",
    "ProbeInput",
    "ProcessCaptureFrame",
    "Stats",
    "PaddedBufferIn",
    "Monitors",
    "ApplyEnhancementsCapture",
    "ProbeSend",
    "PaddedBufferOut",
    "ResamplerTo16k",
    "BnaPre",
    "Aec",
    "BnaPost",
    "Accumulate",
};

// A share in percent; -1 without a whole.
int64_t percent(int64_t part, int64_t whole) noexcept
{
    return whole == 0 ? -1 : part * 100 / whole;
}

void padTo(qor::string& out, int32_t width, size_t used)
{
    for (auto i = int64_t(used); i < width; ++i)
        out.push_back(' ');
}

void appendRight(qor::string& out, const char* text, int32_t width)
{
    const size_t length = std::strlen(text);
    padTo(out, width, length);
    out.append(qor::array_const_ref<char>(text, int32_t(length)));
}
} // namespace

void VoiceUnitBase::TimingHistogram::add(int64_t milliseconds) noexcept
{
    const auto bucket = int32_t(std::clamp<int64_t>(milliseconds / 5, 0, capacity - 1));
    ++counters[bucket];
    length = std::max(length, bucket + 1);
}

void VoiceUnitBase::TimingHistogram::reset() noexcept
{
    std::fill_n(counters, capacity, uint64_t(0));
    length = 0;
}

VoiceUnitBase::DeviceConfig::DeviceConfig(Direction owner) noexcept : direction(owner)
{
    for (int32_t i = 0; i < HistogramCount; ++i)
        Histograms[i].name = histogramNames[i];
}

qor::array<const VoiceUnitBase::TimingHistogram*> VoiceUnitBase::DeviceConfig::listHistograms() const
{
    qor::array<const TimingHistogram*> list;
    const int32_t count = direction == Direction::Capture ? HistogramCount : HistogramSamplesBuffer;
    for (int32_t i = 0; i < count; ++i)
        list.push_back(&Histograms[i]);
    return list;
}

void VoiceUnitBase::DeviceConfig::resetHistograms() noexcept
{
    for (TimingHistogram& histogram : Histograms)
        histogram.reset();
}

int64_t VoiceUnitBase::DeviceConfig::measure(Histogram histogram, int64_t since) noexcept
{
    const int64_t now = qor::time::performance_counter();
    Histograms[histogram].add(qor::time::counter_to_milliseconds(now - since));
    return now;
}

void VoiceUnitBase::dumpHistograms(const DeviceConfig& config) const
{
    const qor::array<const TimingHistogram*> list = config.listHistograms();
    if (list.empty())
        return;
    int32_t width = 4;
    int32_t columns = 1;
    for (const TimingHistogram* histogram : list) {
        width = std::max(width, int32_t(std::strlen(histogram->name)));
        columns = std::max(columns, histogram->length);
    }
    qor::string text;
    qor::format_append(text, "%{} device timing histograms:\n",
                       config.direction == Direction::Capture ? "Capture" : "Render");
    padTo(text, width - 4, 0);
    text.append(qor::array_const_ref<char>("[ms] "));
    for (int32_t i = 0; i < columns; ++i)
        qor::format_append(text, "%{5d}", (i + 1) * 5);
    for (const TimingHistogram* histogram : list) {
        text.push_back('\n');
        appendRight(text, histogram->name, width);
        text.push_back(' ');
        const uint64_t largest =
            *std::max_element(histogram->counters, histogram->counters + TimingHistogram::capacity);
        for (int32_t i = 0; i < histogram->length; ++i) {
            uint64_t counter = histogram->counters[i];
            if (counter == 0) {
                text.append(qor::array_const_ref<char>("     "));
                continue;
            }
            if (largest >= 1000)
                counter = std::max<uint64_t>(1, counter * 999 / largest);
            qor::format_append(text, "%{5u}", counter);
        }
    }
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry)
        log.message(text);
}

int32_t VoiceUnitBase::engineEffort() noexcept
{
    return gEngineEffort;
}

void VoiceUnitBase::updateEngineEffort() noexcept
{
    const DeviceConfig& capture = config(Direction::Capture);
    const DeviceConfig& render = config(Direction::Render);
    const int64_t handler = capture.Stats.TimeHandler + render.Stats.TimeHandler;
    if (handler == 0)
        return;
    const int64_t outside = capture.Stats.TimeOutside + render.Stats.TimeOutside;
    gEngineEffort = int32_t((handler - outside) * 100 / handler);
}

void VoiceUnitBase::printStatus(qor::string& out, bool verbose, int32_t which)
{
    if (which == 2) {
        const DeviceConfig& capture = config(Direction::Capture);
        const DeviceConfig& render = config(Direction::Render);
        qor::format_append(out, "\t mAec:\t%{}\n", mAec ? 1 : 0);
        const int64_t handler = capture.Stats.TimeHandler + render.Stats.TimeHandler;
        if (handler != 0) {
            const int64_t outside = capture.Stats.TimeOutside + render.Stats.TimeOutside;
            qor::format_append(out, "\t Input effort from total IO effort:\t%{}%{}\n", "%",
                               capture.Stats.TimeHandler * 100 / handler);
            qor::format_append(out, "\t Effort inside vs total effort:\t%{}%{}\n", "%",
                               (handler - outside) * 100 / handler);
        }
        printStatus(out, verbose, 0);
        printStatus(out, verbose, 1);
        return;
    }
    const DeviceConfig& setup = config(which == 0 ? Direction::Capture : Direction::Render);
    const DeviceConfig::Statistics& stats = setup.Stats;
    // Every time is kept in microseconds.
    const int64_t total = stats.TimeTotal;
    const int64_t handler = stats.TimeHandler;
    const int64_t outside = stats.TimeOutside;
    const int64_t inside = handler - outside;
    qor::format_append(out, "%{} status\n", which == 0 ? "Capture" : "Render");
    qor::format_append(out, "\t Running:\t%{}\n", setup.IsRunning ? 1 : 0);
    qor::format_append(out, "\t Thread counter:\t%{}\n", setup.ThreadCounter.load());
    qor::format_append(out, "\t ChannelCount:\t%{}\n", setup.ChannelCount);
    qor::format_append(out, "\t SystemSampleRate:\t%{}\n", setup.DeviceSampleRate);
    qor::format_append(out, "\t SampleRate:\t%{}\n", setup.SampleRate);
    qor::format_append(out, "\t bitsPerSample:\t%{}\n", setup.BitsPerSample);
    qor::format_append(out, "\t ioFrameSize:\t%{}\n", setup.IoFrameSize.load());
    qor::format_append(out, "\t BNA:\t%{}\n", setup.Bna ? 1 : 0);
    qor::format_append(out, "\t Volume:\t%{}\n", getVolume(setup.direction));
    qor::format_append(out, "\t Gain:\t%{}\n", setup.Gain.load());
    qor::format_append(out, "\t paddedBuffer:\t{0x%{x},%{},%{}}\n", uintptr_t(setup.PaddedBufferAddress.load()),
                       setup.PaddedBufferSize.load(), setup.PaddedFill.load());
    qor::format_append(out, "\t minSampleSize:\t%{}\n", stats.MinSampleSize.load());
    qor::format_append(out, "\t maxSampleSize:\t%{}\n", stats.MaxSampleSize.load());
    qor::format_append(out, "\t TimeTotal:\t%{} us\n", total);
    qor::format_append(out, "\t TimeHandler:\t%{} us, %{}%{}\n", handler, "%", percent(handler, total));
    qor::format_append(out, "\t TimeOutside:\t%{} us, %{}%{}\n", outside, "%", percent(outside, total));
    qor::format_append(out, "\t TimeInside:\t%{} us, %{}%{}\n", inside, "%", percent(inside, total));
    qor::format_append(out, "\t IOs:\t%{}\n", stats.IoCount.load());
    qor::format_append(out, "\t FakeNews:\t%{}\n", stats.FakeNews.load());
    qor::format_append(out, "\t RealNews:\t%{}\n", stats.IoCount - stats.FakeNews);
    qor::format_append(out, "\t IOPs:\t%{}\n", total == 0 ? 0 : int64_t(stats.IoCount) * 1'000'000 / total);
    qor::format_append(out, "\t Data size:\t%{}\n", stats.Size.load());
    qor::format_append(out, "\t Data rate:\t%{}\n", total == 0 ? 0 : stats.Size * 1'000'000 / total);
    qor::format_append(out, "\t ErrorsAEC:\t%{}\n", stats.AecErrorCount.load());
    qor::format_append(out, "\t External effort:\t%{}%{}\n", "%", handler < 1 ? 0 : outside * 100 / handler);
}

void VoiceUnitBase::printSystemStatus(qor::string& out)
{
    const SystemConfig& system = systemConfig();
    qor::format_append(out, "\t bypassEnhancements:\t%{}\n", system.BypassEnhancements ? 1 : 0);
    qor::format_append(out, "\t msSoundcardI2OLatency:\t%{}\n", system.MsSoundCardI2OLatency.load());
    qor::format_append(out, "\t innerSampleRate:\t%{}\n", system.InternalSampleRate.load());
    qor::format_append(out, "\t mulIoFrameSize:\t%{}\n", system.MulIoFrameSize.load());
    qor::format_append(out, "\t bnaInput:\t%{}\n", system.Bna[0].load());
    qor::format_append(out, "\t bnaOutput:\t%{}\n", system.Bna[1].load());
    qor::format_append(out, "\t aecMode:\t%{}\n", system.AecMode.load());
    // The mobile echo control estimates no delay: the one it is given is shown.
    qor::format_append(out, "\t AEC delay:\t%{}\n", system.MsSoundCardI2OLatency.load());
    qor::format_append(out, "\t Engine effort:\t%{}\n", engineEffort());
    qor::format_append(out, "\t audioDebug:\t%{}\n", system.AudioDebug ? 1 : 0);
    qor::format_append(out, "\t audioClient2Features:\t%{}\n", system.AudioClient2Features ? 1 : 0);
    if (VoiceUnitBase* unit = current())
        unit->printStatus(out, true, 2);
    else
        out.append(qor::array_const_ref<char>("\t Audio unit not initialized."));
}

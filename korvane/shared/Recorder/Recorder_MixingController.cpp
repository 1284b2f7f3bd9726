#include "Recorder/Recorder_MixingController.h"

#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"
#include "core/qor_format.h"
#include "core/qor_incident.h"
#include "core/qor_integer_text.h"
#include "core/qor_wipe.h"

#include <algorithm>
#include <numeric>

namespace Recorder
{
namespace
{
constexpr int32_t frameLength = 160;
constexpr int32_t skewLimit = 32;
constexpr int32_t chunkSamples = 512;

void logOperation(qor::array_const_ref<char> operation)
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry)
        log.message(operation).message("\n");
}

qor::auto_ptr<qor::dsp::sample_rate_converter> passThrough()
{
    return qor::auto_ptr<qor::dsp::sample_rate_converter>(new qor::dsp::sample_rate_converter({1, 1}));
}
} // namespace

qor::array_const_ref<char> MixingController::phaseName(int32_t phase) noexcept
{
    static const char* const names[] = {"Initial",  "Recording",      "Paused",
                                        "Stopping", "StoppedSuccess", "StoppedFailure"};
    return phase >= 0 && phase < int32_t(std::size(names)) ? qor::array_const_ref<char>(names[phase])
                                                           : qor::array_const_ref<char>("!!INVALID!!");
}

qor::auto_ptr<MixingController> MixingController::create(bool channelMode, qor::auto_ptr<qor::serializer> sink,
                                                         qor::array_const_ref<char> format,
                                                         const PreferenceKeys::Container& preferences)
{
    const qor::stable_string configured =
        format.empty() ? PreferenceKeys::keyValue(preferences, "recordingFormat") : qor::stable_string();
    const int64_t bitrate = qor::parse_int64_or_zero(PreferenceKeys::keyValue(preferences, "recordingOpusBitrate"));
    qor::auto_ptr<FileOutput> output =
        FileOutput::create(format.empty() ? qor::array_const_ref<char>(configured) : format, channelMode,
                           std::move(sink), int32_t(std::clamp<int64_t>(bitrate, INT32_MIN, INT32_MAX)));
    return qor::auto_ptr<MixingController>(new MixingController(channelMode, std::move(output)));
}

MixingController::MixingController(bool channelMode, qor::auto_ptr<FileOutput> output)
    : mMixer(channelMode ? Mixer::interleaveMode : Mixer::sumMode, frameLength, skewLimit),
      mReader(mMixer),
      mOutput(std::move(output))
{
    mMicrophone.stream = mMixer.addStream();
    mSpeaker.stream = mMixer.addStream();
    mMicrophone.converter = passThrough();
    mSpeaker.converter = passThrough();
    if (mOutput) {
        mOutputRate = mOutput->format().sampleRate;
        mOutput->setSource(&mReader);
        mOutput->prepare();
    }
}

MixingController::~MixingController() = default;

int32_t MixingController::monitorStream1(int32_t sampleRate, const int16_t* samples, int32_t count)
{
    return feed(mMicrophone, sampleRate, samples, count);
}

int32_t MixingController::monitorStream2(int32_t sampleRate, const int16_t* samples, int32_t count)
{
    return feed(mSpeaker, sampleRate, samples, count);
}

int32_t MixingController::feed(Direction& direction, int32_t sampleRate, const int16_t* samples, int32_t count)
{
    // Raised before the state is read, so that a stop that changes the state next waits for this feed.
    mFeeding.fetch_add(1);
    if (mPhase.load() == int32_t(Phase::Recording) && sampleRate > 0 && mOutputRate > 0 && samples && count > 0) {
        const int32_t g = std::gcd(mOutputRate, sampleRate);
        const qor::dsp::resampling_ratio wanted{mOutputRate / g, sampleRate / g};
        if (!(direction.converter->ratio() == wanted))
            direction.converter.reset(new qor::dsp::sample_rate_converter(wanted));
        int16_t converted[chunkSamples];
        while (count > 0) {
            const int32_t taken = std::clamp(direction.converter->input_length(chunkSamples), int32_t(1), count);
            const int32_t produced = direction.converter->convert(qor::array_ref<int16_t>(converted, chunkSamples),
                                                                  qor::array_const_ref<int16_t>(samples, taken));
            mMixer.push(direction.stream, converted, produced);
            samples += taken;
            count -= taken;
        }
        qor::hidden::wipe(converted, sizeof converted);
    }
    if (mFeeding.fetch_sub(1) == 1 && mPhase.load() != int32_t(Phase::Recording)) {
        const std::lock_guard<std::mutex> hold(mFeedLock);
        mFeedsDone.notify_all();
    }
    return 0;
}

void MixingController::setState(Phase next)
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION); log.entry)
        log.message(qor::formatted("%{} [%{}]->[%{}]\n", "Recorder::Controller::setState", phaseName(mPhase.load()),
                                   phaseName(int32_t(next))));
    mPhase.store(int32_t(next));
}

bool MixingController::start()
{
    logOperation("Recorder::Controller::start");
    if (!mOutput || phase() != Phase::Initial)
        return false;
    mOutput->start();
    setState(Phase::Recording);
    return true;
}

bool MixingController::pause()
{
    logOperation("Recorder::Controller::pause");
    if (phase() != Phase::Recording)
        return false;
    setState(Phase::Paused);
    return true;
}

bool MixingController::resume()
{
    logOperation("Recorder::Controller::resume");
    if (!mOutput || phase() != Phase::Paused)
        return false;
    setState(Phase::Recording);
    return true;
}

void MixingController::stop()
{
    logOperation("Recorder::Controller::stop");
    mMixer.flush();
    if (!mOutput || (phase() != Phase::Recording && phase() != Phase::Paused))
        return;
    setState(Phase::StoppedSuccess);
    {
        std::unique_lock<std::mutex> hold(mFeedLock);
        mFeedsDone.wait(hold, [this] { return mFeeding.load() == 0; });
    }
    mOutput->stop();
    mOutput.reset();
}

Controller::State MixingController::state() const
{
    switch (phase()) {
    case Phase::Recording:
        return State::recording;
    case Phase::Paused:
        return State::paused;
    default:
        return State::stopped;
    }
}
} // namespace Recorder

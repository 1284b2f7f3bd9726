// The engine's voice unit: its configurations and modes, the four probes and the monitors, one I/O thread per
// direction, and the reset manager that decides when the devices are re-opened.
#pragma once

#include "VoiceUnit/Softphone_AudioDevice.h"
#include "WebRTC/WebRTC_AECM.h"
#include "WebRTC/WebRTC_Library.h"
#include "core/qor_array.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_noncopyable.h"
#include "core/qor_optional.h"
#include "core/qor_relaxed.h"
#include "core/qor_string.h"
#include "core/qor_thread.h"
#include "core/qor_thread_light_mutex.h"
#include "core/qor_thread_mutex.h"
#include "dsp/qor_dsp_sample_rate_converter.h"
#include "files/qor_filesystem2_path.h"
#include "text/qor_xml_tree.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace Call
{
class VoiceUnitMonitor;
}

// The platform-neutral audio engine between the sound devices and the media path. One per process, the current
// unit from its construction to its destruction. Its configuration, modes, probe installation, monitors, start and
// stop and the reset manager run on the engine's loop thread; each direction's I/O loop runs on that direction's
// thread and reaches the probes and monitors only under their locks. Owned by whoever obtained it from `instance`,
// or shared by its holders (the media bridge controllers), the last of which deletes it; both directions are
// stopped before it is destroyed.
class VoiceUnitBase : qor::noncopyable
{
public:
    enum class Direction : int32_t
    {
        Capture = 0,
        Render = 1,
        // Only for `start` and `stop`.
        Both = 2,
    };

    enum class AudioMode : int32_t
    {
        Idle = 0,
        Playback = 1,
        Ringtone = 2,
        Dtmf = 3,
        Record = 4,
        Call = 5,
    };

    // The process-wide system configuration, statically initialised with its defaults. Written on the engine's
    // loop thread (settings, `configure`) or by the audio console, read by the I/O threads: each field is a relaxed
    // atomic. A value.
    struct SystemConfig
    {
        // Noise-suppression policy per direction: -1 off, 0 to 3 the suppressor's aggressiveness.
        qor::relaxed<int32_t> Bna[2]{-1, -1};
        // -1 no echo canceller; 0 and above the canceller's echo mode.
        qor::relaxed<int32_t> AecMode{-1};
        // No resamplers, noise suppression or echo cancellation.
        qor::relaxed<bool> BypassEnhancements{false};
        qor::relaxed<int32_t> MsSoundCardI2OLatency{100};
        qor::relaxed<uint32_t> InternalSampleRate{16000};
        qor::relaxed<bool> AudioDebug{false};
        qor::relaxed<bool> AudioClient2Features{false};
        // A device's processing rate is its device rate, else the internal rate.
        qor::relaxed<bool> UseSystemSampleRate{true};
        // How long, in milliseconds, the platform unit waits for a device buffer per direction; -1 without limit.
        qor::relaxed<int32_t> AudioBufferTimeout[2]{-1, -1};
        // Capture noise suppression before the echo canceller, else after it.
        qor::relaxed<bool> UseBNAFirst{true};
        qor::relaxed<bool> useAudioCategories{false};
        // The audio console's own values.
        qor::relaxed<bool> Compare{false};
        qor::relaxed<int32_t> MulIoFrameSize{1};
        // `instance` makes the device-less unit.
        qor::relaxed<bool> AbstractMode{false};
        // The device-less loop sizes each block from the elapsed time, else 100 frames.
        qor::relaxed<bool> RealTiming{false};

        // The element "SystemConfig" with the fields as attributes in the log's order.
        qor::xml::tree toXml() const;
    };

    // What the platform unit reads of the preferences each time it needs them: the system configuration's fields
    // and each direction's preferred device and gain step. A value.
    struct AudioSettings : SystemConfig
    {
        qor::string captureDeviceUid;
        qor::string renderDeviceUid;
        int32_t captureGain = 1;
        int32_t renderGain = 1;
    };

    // The statistics of one noise-suppressor run: the library's speech probability of the last frame, the ratio
    // of that frame's output to input energy, its input's mean square, the rate, how many output samples differ
    // from the input and how many were processed. A value.
    struct BnaRecord
    {
        float probability = 0;
        float factor = 0;
        float energy = 0;
        int32_t sampleRate = 0;
        int32_t differing = 0;
        int32_t total = 0;
    };

    // One recorded tap point of a direction: its name, channel count, rate and sample size (16 or 32). A value.
    struct TrackInfo
    {
        qor::string name;
        int32_t channels = 1;
        int32_t sampleRate = 16000;
        int32_t bitsPerSample = 16;
    };

    // A diagnostic recorder: buffers what the I/O threads give it and writes it from a saving thread of its own
    // (named "AudioDiag"). Made, started and stopped on the engine's loop thread; owned by a configuration's table.
    class IDataRecorder : qor::noncopyable
    {
    public:
        virtual ~IDataRecorder() = default;
        virtual void startJob() = 0;
        // The saving thread then writes what is left and finishes.
        virtual void stopJob() = 0;
        virtual bool isFinished() = 0;
    };

    // A recorder of one track's samples.
    class IAudioRecorder : public virtual IDataRecorder
    {
    public:
        IAudioRecorder(int32_t sampleRate, int32_t channels) noexcept : mSampleRate(sampleRate), mChannelCount(channels)
        {
        }
        // `frames` frames of the recorder's channels, of its sample type; an I/O thread, which never waits here: a
        // block that comes while the saving thread takes a period out is dropped.
        virtual void addData(const void* samples, int32_t frames) = 0;
        int32_t sampleRate() const noexcept { return mSampleRate; }
        int32_t channelCount() const noexcept { return mChannelCount; }

    protected:
        const int32_t mSampleRate;
        const int32_t mChannelCount;
    };

    // The buffer, lock and saving thread of a recorder of elements of T (short, float or `BnaRecord`).
    template <typename T>
    class DataRecorder : public virtual IDataRecorder
    {
    public:
        DataRecorder(qor::string name, qor::filesystem2::path folder, int32_t period, bool periodic);
        // Stops the job and waits for the saving thread.
        ~DataRecorder() override;

        void startJob() override;
        void stopJob() override;
        bool isFinished() override;
        const qor::string& name() const noexcept { return mName; }
        // Elements per save while the job runs.
        int32_t period() const noexcept { return mPeriod; }

    protected:
        // Appends under the lock while running, then wakes the saving thread.
        void add(const T* elements, int32_t count);
        // On the saving thread, outside the lock.
        virtual void saveData(std::vector<T>&& elements) = 0;
        // Whether the buffer could be reserved; `touch` also writes its pages once.
        bool reserve(size_t elements, bool touch) noexcept;
        // Only the destructor of the most derived recorder calls it: the thread's saves use its parts.
        void endJob();

        std::vector<T> mBuffer;
        qor::thread::thread_handle mThread;
        std::mutex mLock;
        std::condition_variable mWake;
        bool mRunning = false;
        bool mFinished = false;
        const qor::string mName;
        const qor::filesystem2::path mFolder;
        const int32_t mPeriod;
        const bool mPeriodic;
        std::atomic<bool> mCopying{false};

    private:
        void saveJob();
    };

    // One track into WAV files in the recording folder, one per period of samples and the rest at the end.
    template <typename T>
    class AudioRecorder final : public DataRecorder<T>, public IAudioRecorder
    {
    public:
        // The period is "diagnosticRecSavePeriodInSec" (60 s without an engine, or when it is not a positive
        // count that fits) of samples of all channels.
        AudioRecorder(int32_t sampleRate, int32_t channels, qor::string name, qor::filesystem2::path folder);
        ~AudioRecorder() override;

        void startJob() override;
        void addData(const void* samples, int32_t frames) override;
        bool enabled() const noexcept { return mEnabled; }
        // The period of a setting of seconds at the rate and channel count.
        static int32_t periodFor(qor::array_const_ref<char> seconds, int32_t sampleRate, int32_t channels) noexcept;

    private:
        void saveData(std::vector<T>&& samples) override;

        int32_t mSaveCounter = 0;
        bool mEnabled = false;
    };

    // The noise suppressor's records into one CSV file, written when the job stops.
    class BnaRecorder final : public DataRecorder<BnaRecord>
    {
    public:
        BnaRecorder(qor::string name, qor::filesystem2::path folder);
        ~BnaRecorder() override;
        void record(const BnaRecord& record) { add(&record, 1); }

    private:
        void saveData(std::vector<BnaRecord>&& records) override;
    };

    // A configuration's recorders by key ("<folder name>_<track name>").
    using AudioRecorders = std::map<std::string, qor::auto_ptr<IAudioRecorder>, std::less<>>;
    using BnaRecorders = std::map<std::string, qor::auto_ptr<BnaRecorder>, std::less<>>;

    // One direction's noise suppressor over the library's instance, at the internal rate. Owned by its
    // configuration and used by that direction's I/O thread.
    struct NoiseSuppressor : qor::noncopyable
    {
        NoiseSuppressor(uint32_t rate, Direction owner) noexcept : sampleRate(rate), direction(owner) {}
        ~NoiseSuppressor();

        NsHandle* instance = nullptr;
        uint32_t sampleRate;
        // Samples of one library frame: the rate / 100, at most 160.
        int32_t frameLength = 0;
        Direction direction;
        // The library's last non-zero answer.
        int32_t errorCode = 0;
        // Input not yet a whole frame, carried to the next run.
        qor::array<int16_t> pending;
        // The last run: the whole frames taken and what the library made of them, `count` samples each.
        qor::array<int16_t> input;
        qor::array<int16_t> output;
        int32_t count = 0;
        BnaRecord stats;
    };

    // A sample-rate converter of one direction's chain with its output. Owned by its configuration and used by
    // that direction's I/O thread.
    struct Resampler : qor::noncopyable
    {
        explicit Resampler(qor::dsp::resampling_ratio ratio) : converter(ratio) {}

        // Converts into `output` and answers it.
        qor::array_ref<int16_t> process(const int16_t* samples, int32_t count);

        qor::dsp::sample_rate_converter converter;
        qor::array<int16_t> output;
        int32_t outputCount = 0;
    };

    // Durations in 5 ms buckets, the last from 250 ms on. Kept by one I/O thread, read by the dump and the status
    // text. A value.
    struct TimingHistogram
    {
        static constexpr int32_t capacity = 51;

        void add(int64_t milliseconds) noexcept;
        void reset() noexcept;

        const char* name = "";
        uint64_t counters[capacity] = {};
        // The highest counter used plus one.
        int32_t length = 0;
    };

    // The histograms of a configuration in their logged order: three of the loop, then the capture stages.
    enum Histogram : int32_t
    {
        HistogramIoLoop,
        HistogramIoLoopCondition,
        HistogramIo,
        HistogramSamplesBuffer,
        HistogramProbeInput,
        HistogramProcessCaptureFrame,
        HistogramStats,
        HistogramPaddedBufferIn,
        HistogramMonitors,
        HistogramApplyEnhancementsCapture,
        HistogramProbeSend,
        HistogramPaddedBufferOut,
        HistogramResamplerTo16k,
        HistogramBnaPre,
        HistogramAec,
        HistogramBnaPost,
        HistogramAccumulate,
        HistogramCount,
    };

    // One direction's configuration, its statistics and its I/O thread. Set up on the engine's loop thread while
    // the direction is stopped; its buffers, resamplers and suppressor are then its I/O thread's. The fields that
    // both read while it runs are relaxed atomics. Owned by the unit.
    class DeviceConfig : qor::noncopyable
    {
    public:
        // Kept by the I/O thread, read by the status text. A value.
        struct Statistics
        {
            qor::relaxed<int64_t> TimeTotal{0};
            qor::relaxed<int64_t> TimeHandler{0};
            qor::relaxed<int64_t> TimeOutside{0};
            qor::relaxed<int64_t> Size{0};
            qor::relaxed<int32_t> IoCount{0};
            qor::relaxed<int32_t> FakeNews{0};
            qor::relaxed<int32_t> MinSampleSize{INT32_MAX};
            qor::relaxed<int32_t> MaxSampleSize{0};
            qor::relaxed<int32_t> AecErrorCount{0};

            void reset() noexcept { *this = Statistics(); }
        };

        explicit DeviceConfig(Direction owner) noexcept;
        virtual ~DeviceConfig();

        // Capture: all seventeen; render: the three of the loop.
        qor::array<const TimingHistogram*> listHistograms() const;
        void resetHistograms() noexcept;
        // Adds the time from `since` (a counter value) to now to the histogram and answers now.
        int64_t measure(Histogram histogram, int64_t since) noexcept;

        // Fills the element "DeviceConfig": the device, the fields, then the statistics.
        virtual void toXml(qor::xml::tree& element) const;

        // Twice the frame, rounded up to a multiple of `BitsPerSample`; set when the loop starts.
        qor::relaxed<int32_t> PaddedBufferSize{0};
        Statistics Stats;
        Softphone::AudioDevice Device;
        // Render only: the override path writes silence.
        qor::relaxed<bool> IsMute{false};
        int32_t ChannelCount = 2;
        uint32_t DeviceSampleRate = 16000;
        uint32_t SampleRate = 16000;
        // 32 means float samples on the render override path.
        int32_t BitsPerSample = 16;
        // Samples in 10 ms at the device rate, set when the loop starts.
        qor::relaxed<int32_t> IoFrameSize{0};
        qor::relaxed<int32_t> Gain{1};
        const Direction direction;
        qor::auto_ptr<NoiseSuppressor> Bna;
        qor::auto_ptr<Resampler> ResamplerTo16k;
        qor::auto_ptr<Resampler> ResamplerFrom16k;
        qor::array<int16_t> WorkBuffer;
        // Capture frames, one held back: room for two padded frames, `PaddedFill` of them used.
        qor::array<int16_t> PaddedBuffer;
        qor::relaxed<int32_t> PaddedFill{0};
        // The padded buffer's storage, for the status text.
        qor::relaxed<const int16_t*> PaddedBufferAddress{nullptr};
        // The enhancement stages' output.
        WebRTC::AECM::Block Enhanced;
        TimingHistogram Histograms[HistogramCount];
        qor::thread::thread_handle Thread;
        // Loops inside `ioLoop`.
        qor::relaxed<int32_t> ThreadCounter{0};
        // The loop keeps going while set.
        qor::relaxed<bool> IsRunning{false};
        bool IsIoShallow = false;
        // The diagnostic recorders; changed on the loop thread while the directions are stopped.
        AudioRecorders AudioTable;
        BnaRecorders BnaTable;
    };

    // A block handed to a probe: (samples, count, capacity) → the samples it delivered (only the feed's answer is
    // used).
    using ProbeCallback = qor::callback<int32_t(int16_t* samples, int32_t count, int32_t capacity)>;
    enum Probe : int32_t
    {
        // Sees and may rewrite each captured block, mono at the device rate, before processing.
        InputProbe = 0,
        // Receives every processed capture frame: where captured audio leaves for the media path.
        SendSink = 1,
        // Fills each render block.
        RenderFeed = 2,
        // Replaces the whole render chain and writes two-channel frames.
        RenderOverride = 3,
        ProbeCount = 4,
    };

    // A tap point: one callback under its own lock, which the I/O thread takes for every block; the lock is not
    // re-entered (a callback never replaces a probe). Part of the unit; the I/O threads call it, `setProbe`
    // replaces it.
    class ProbeBase : qor::noncopyable
    {
    public:
        ProbeBase() noexcept = default;
        virtual ~ProbeBase();

        bool installed()
        {
            const std::lock_guard<qor::thread::light_mutex> hold(mLock);
            return bool(mCallback);
        }
        // Calls the installed callback under the lock; `installed` false (and 0) without one. Inline: every block
        // of both I/O threads passes here.
        int32_t call(int16_t* samples, int32_t count, bool& installed)
        {
            const std::lock_guard<qor::thread::light_mutex> hold(mLock);
            installed = bool(mCallback);
            return installed ? mCallback(samples, count, count) : 0;
        }

    private:
        friend class VoiceUnitBase;
        qor::thread::light_mutex mLock;
        ProbeCallback mCallback;
    };

    using DevicesChangedListener = qor::callback<void(const qor::array<Softphone::AudioDevice>&)>;
    using DefaultDeviceChangedListener = qor::callback<void(const Softphone::AudioDevice&, Softphone::AudioDeviceType)>;

    // Decides when the unit re-opens its devices: runs the action at once or later, folds requests into one pending
    // reset, spaces resets apart and retries a failed one. Kinds: 0 a device-set or settings change, 1 a mode
    // change, 2 the change from `Dtmf` to `Idle` and a retry. On the engine's loop thread, over the loop's timers;
    // part of the unit.
    class ResetManager : qor::noncopyable
    {
    public:
        using Action = qor::callback<bool()>;

        explicit ResetManager(Action action);
        ~ResetManager();

        void reset(int32_t kind);
        // Replaces any pending reset by one delayed by the kind's rule.
        void reschedule(int32_t kind);
        // Runs the reset now; also the body of the delayed message.
        void resetInternal();
        // Cancels the pending reset and drops the action.
        void shutDown();

        bool pending() const noexcept { return mTimerId != 0; }
        int32_t failureCount() const noexcept { return mFailureCount; }
        int32_t spacing() const noexcept { return mSpacing; }

    private:
        void cancelPending();
        // Whole milliseconds from now until the counter value, 0 once it has passed.
        static int64_t remainingMs(int64_t until) noexcept;

        Action mAction;
        // Counter values of the runtime's clock: until the first no new reset is recommended; the second is when
        // the pending reset is due (0 for none).
        int64_t mNotBefore;
        int64_t mScheduled = 0;
        int32_t mFailureCount = 0;
        int32_t mSpacing = 0;
        uint32_t mTimerId = 0;
    };

    // One of those who share the unit, such as each living media bridge controller: the unit's callbacks reach the
    // latest holder. On the engine's loop thread; the holder owns itself and holds the unit from `hold` to
    // `release`.
    class Holder
    {
    public:
        // Installs this holder's callbacks on the unit: when it takes the unit and when the later ones have gone.
        virtual void wire() = 0;
        // Removes what `wire` installed; called while this holder is still the latest.
        virtual void unwire() = 0;

    protected:
        ~Holder() = default;
    };

    // Takes both configurations over and becomes the current unit.
    VoiceUnitBase(qor::auto_ptr<DeviceConfig> capture, qor::auto_ptr<DeviceConfig> render);
    virtual ~VoiceUnitBase();

    // The current unit; otherwise a new one: the platform unit, or with "AbstractMode" the device-less one.
    static VoiceUnitBase* instance();
    static VoiceUnitBase* current() noexcept;
    // The holder becomes the latest and is wired.
    void hold(Holder& holder);
    // The holder leaves; when it was the latest it is unwired and the latest remaining one is wired again. The last
    // holder's release deletes the unit.
    void release(Holder& holder);
    bool wiredTo(const Holder& holder) const noexcept { return !mHolders.empty() && mHolders.back() == &holder; }
    static SystemConfig& systemConfig() noexcept;
    // "!!!" for a value outside the enumeration.
    static const char* modeName(AudioMode mode) noexcept;

    // Re-opens the devices; the device-less unit has none and succeeds.
    virtual bool reset();
    // Sets up each direction of the mode and the echo canceller; called while the directions are stopped.
    virtual void configure();
    // The device side; the device-less unit has no devices, volume 0 and nothing to report.
    // The new nesting count of muting the other applications.
    virtual int32_t muteOtherApplications(bool on);
    virtual int32_t getVolume(Direction direction);
    virtual void setVolume(Direction direction, int32_t percent);
    virtual int32_t onDevicesChanged(const qor::string& reason);
    // The device-less loops take turns strictly; false once the direction stops.
    virtual bool waitForIo(Direction direction);
    virtual void ioLoop(Direction direction);
    // A null block stands for silence of `count` frames.
    virtual void processIo(Direction direction, int16_t* samples, uint32_t count);
    virtual void ioCapture(DeviceConfig& config, int16_t* samples, int32_t count);
    virtual int32_t ioRender(DeviceConfig& config, int16_t* samples, uint32_t count);
    virtual void processCaptureFrame(DeviceConfig& config, int16_t* frame, int32_t count);
    // Both write the stages' output to `output` and its length to `outputCount`; the render side sets it only with
    // a noise suppressor.
    virtual void applyEnhancementsCapture(DeviceConfig& config, const int16_t* samples, int32_t count,
                                          WebRTC::AECM::Block& output, int32_t& outputCount);
    virtual void applyEnhancementsRender(DeviceConfig& config, const int16_t* samples, int32_t count,
                                         WebRTC::AECM::Block& output, int32_t& outputCount);
    // The status text of one direction (0, 1) or of both with the summary lines (2).
    virtual void printStatus(qor::string& out, bool verbose, int32_t which);
    // The audio console's status: the system configuration, the engine effort, then the current unit's.
    static void printSystemStatus(qor::string& out);
    // The share of both directions' handling time spent inside the unit, in percent.
    static int32_t engineEffort() noexcept;

    // The audio console's test track and tests (VoiceUnitBase_TestTrack.h).
    struct Console;
    // One console line: true when it was a known command, which then ran; nothing is printed for an unknown one.
    // On the console thread.
    static bool handle_cmd(qor::array_const_ref<char16_t> line, int32_t unused);
    // The console's help for the commands above.
    static void printConsoleHelp(std::FILE* out);
    // Where the console, the track and the test timer print; standard output until set.
    static std::FILE* consoleOutput() noexcept;
    static void setConsoleOutput(std::FILE* out) noexcept;

    // Scales in place by a gain step from -8 to 8, saturating.
    static void applyGain(int16_t* samples, int32_t count, int32_t step) noexcept;
    // Converts between frame counts and channel counts, repeating or dropping frames evenly; a null source writes
    // silence. `backward` walks from the end so that the destination may overlap the source.
    static void convertFrames(bool backward, int32_t inFrames, int32_t outFrames, const int16_t* source,
                              int16_t* destination, int32_t sourceChannels, int32_t destinationChannels,
                              float gain) noexcept;
    static void convertFramesToFloat(bool backward, int32_t inFrames, int32_t outFrames, const int16_t* source,
                                     float* destination, int32_t sourceChannels, int32_t destinationChannels,
                                     float gain) noexcept;
    // Feeds the samples to the suppressor; the whole frames among what has gathered are left in its record.
    static void processNoiseSuppressor(NoiseSuppressor& suppressor, const int16_t* samples, int32_t count);

    // Diagnostic recording (with "AudioDebug", in `Call` mode): a folder per call under `diagnosticDataFolder`, a
    // recorder per track. The four run on the loop thread while the directions are stopped.
    virtual void initializeDiagnostic();
    virtual void finishDiagnostic();
    virtual qor::array<TrackInfo> captureTracks() const;
    virtual qor::array<TrackInfo> renderTracks() const;
    // A platform unit's reset calls it once the new mode is current: recording starts on entering `Call` with
    // "AudioDebug" and stops in any other mode.
    void updateDiagnostic();
    bool diagnosticsActive() const noexcept { return mDiagnosticsActive; }
    const qor::filesystem2::path& diagnosticFolder() const noexcept { return mDiagnosticFolder; }
    // The I/O threads' taps: the samples to the track's recorder, the record to the direction's statistics
    // recorder (made on first use). `count` is in frames and is answered.
    int32_t recordDiagnostic(DeviceConfig& config, const void* samples, int32_t count, const char* name);
    void addBnaRecord(DeviceConfig& config, const BnaRecord& record, const char* name);
    // "DiagnosticData" in the engine's troubleshooting folder.
    static qor::filesystem2::path diagnosticDataFolder();
    // The current UTC time as "YYYYMMDD_hhmmss".
    static qor::string timestampText();

    // Stores the gain truncated to a step and answers it.
    virtual float setGain(Direction direction, float gain);
    virtual void start(Direction direction, bool shallow);
    virtual void stop(Direction direction);
    virtual bool startCapture(bool shallow);
    virtual bool startRender(bool shallow);
    virtual bool stopCapture();
    virtual bool stopRender();

    // Records the wanted mode and asks the reset manager for a reset; touches no thread.
    void changeMode(AudioMode mode);
    AudioMode mode() const noexcept { return mMode; }
    const qor::optional<AudioMode>& pendingMode() const noexcept { return mPendingMode; }
    // The directions the current mode configures and starts, in order.
    qor::array<Direction> directionsForMode() const;
    static qor::array<Direction> directionsForMode(AudioMode mode);
    bool enhancementsActive(const DeviceConfig& config) const;
    bool hasEchoCanceller() const noexcept { return mAec.get() != nullptr; }

    void applySettings(const AudioSettings& settings);
    // Whether the settings differ from the system configuration in a field that needs the devices re-opened.
    bool needsReset(const AudioSettings& settings) const;
    // The preferred device of the direction from the preferences; the ringtone device while ringing with no call
    // taken.
    qor::string preferredDeviceUid(Direction direction) const;

    // An empty callback removes the probe's; the replaced one is never called once this returns.
    void setProbe(int32_t index, ProbeCallback callback);
    // The same, answering the replaced callback.
    ProbeCallback replaceProbe(int32_t index, ProbeCallback callback);
    // Kept in address order; adding one twice keeps one entry, removing an unknown one does nothing.
    void addMonitor(Call::VoiceUnitMonitor* monitor);
    void removeMonitor(Call::VoiceUnitMonitor* monitor);
    int32_t monitorCount();
    // Hands the block to every monitor under the monitor lock; true when one asked for silence.
    bool notifyMonitors(Direction direction, const int16_t* samples, int32_t count);

    void setDevicesChangedListener(DevicesChangedListener listener) { mDevicesChanged = std::move(listener); }
    void setDefaultDeviceChangedListener(DefaultDeviceChangedListener listener)
    {
        mDefaultDeviceChanged = std::move(listener);
    }

    // The known devices with the indices of the two defaults.
    Softphone::AudioDeviceSnapshot knownDevices() const
    {
        return {mDefaultCaptureDevice, mDefaultRenderDevice, mDevices};
    }
    DeviceConfig& config(Direction direction) noexcept { return *mConfigs[int32_t(direction)]; }
    const DeviceConfig& config(Direction direction) const noexcept { return *mConfigs[int32_t(direction)]; }
    ResetManager& resetManager() noexcept { return mResetManager; }

protected:
    // The platform unit's `reset` makes the pending mode the current one; false when none was pending.
    bool takePendingMode();
    void setupResamplers(DeviceConfig& config);
    void setupNoiseSuppressor(DeviceConfig& config);

    // Platform: the I/O thread's name, "AudioCapture" or "AudioRender", for the calling thread.
    static void nameIoThread(Direction direction) noexcept;
    // Platform: the unit over the platform's devices.
    static VoiceUnitBase* createPlatformUnit();
    // Platform: the diagnostic recorders' saving thread's name, "AudioDiag", for the calling thread.
    static void nameDiagnosticThread() noexcept;

    // Echo control with the section that serialises its two threads. Owned by the unit.
    struct EchoCanceller : qor::noncopyable
    {
        EchoCanceller() : aecm(16000, false) {}

        qor::thread::mutex lock;
        WebRTC::AECM aecm;
    };

    // Declared in the order the destructor leaves them to go: last the probes.
    ProbeBase mProbes[ProbeCount];
    qor::auto_ptr<DeviceConfig> mConfigs[2];
    qor::auto_ptr<EchoCanceller> mAec;
    int32_t mDefaultCaptureDevice = -1;
    int32_t mDefaultRenderDevice = -1;
    qor::array<Softphone::AudioDevice> mDevices;
    // Not re-entered: a monitor never registers or removes one.
    qor::thread::light_mutex mMonitorLock;
    qor::array<Call::VoiceUnitMonitor*> mMonitors;
    DevicesChangedListener mDevicesChanged;
    DefaultDeviceChangedListener mDefaultDeviceChanged;
    qor::filesystem2::path mDiagnosticFolder;
    // The last component of the diagnostic folder, the start of every recorder key.
    qor::string mDiagnosticFolderName;
    bool mDiagnosticsActive = false;
    // Hands the echo canceller's blocks to the capture taps; part of the unit, called on the capture thread.
    class AecDiagnosticSink final : public WebRTC::AECM::DiagnosticSink
    {
    public:
        explicit AecDiagnosticSink(VoiceUnitBase& unit) noexcept : mUnit(unit) {}
        void speakerBlock(qor::array_const_ref<int16_t> samples) override;
        void noisyMikeBlock(qor::array_const_ref<int16_t> samples) override;
        void cleanMikeBlock(qor::array_const_ref<int16_t> samples) override;
        void outputBlock(qor::array_const_ref<int16_t> samples) override;

    private:
        void record(qor::array_const_ref<int16_t> samples, const char* name);
        VoiceUnitBase& mUnit;
    };
    AecDiagnosticSink mAecSink{*this};
    ResetManager mResetManager;
    AudioMode mMode = AudioMode::Idle;
    qor::optional<AudioMode> mPendingMode;
    // In the order they took the unit.
    qor::array<Holder*> mHolders;

    // What a loop renews when it starts: statistics, frame sizes, the padded buffer and the histograms.
    static void prepareLoop(DeviceConfig& config);
    // Logs the configuration's histograms as one table.
    void dumpHistograms(const DeviceConfig& config) const;
    // Recomputes the engine effort from both directions' times.
    void updateEngineEffort() noexcept;

private:
    bool startDirection(Direction direction, bool shallow);
    bool stopDirection(Direction direction);
    void logConfig(const char* attribute, const DeviceConfig& config) const;
};

// The one audio I/O of the process: every call's session decoded and mixed for the device, captured audio
// encoded once per send configuration, music on hold and ring-back tones on the shared timeline.
#pragma once

#include "core/qor_array.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_string.h"
#include "core/qor_thread_mutex.h"
#include "dsp/qor_dsp_sample_rate_converter.h"
#include "dsp/qor_dsp_spectral_noise_subtractor3.h"
#include "rtp/Rtp_AudioCodecs.h"
#include "rtp/Rtp_CodecBasic.h"
#include "rtp/Rtp_MediaIo.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Rtp::Bridge::AudioIo
{
// The registration of the audio I/O with the device side; destroying it stops the device's calls. Made and destroyed on
// the engine's loop thread; the audio I/O owns it.
class Handle
{
public:
    virtual ~Handle() = default;
};

// Opens the device at a rate; its audio threads then call the sink and the source. Opened on the engine's loop thread;
// the platform implements it and outlives the audio I/O.
class IDevice
{
public:
    virtual ~IDevice() = default;
    virtual qor::auto_ptr<Handle> create(int32_t rate, IAudioDataSink& sink, IAudioDataSource& source) = 0;
};
} // namespace Rtp::Bridge::AudioIo

namespace Rtp::Private
{
// The audio I/O over one device: its sessions' decoders and the mix on the render thread, the captured audio's encoders
// on the capture thread, both under its lock; sessions are made and set up on the engine's loop thread. A platform
// hands it to the phones as Siphone::Platform::AudioIo, and their registry owns it.
class AudioIoMixer final : public AudioIo, public Bridge::IAudioDataSink, public Bridge::IAudioDataSource
{
public:
    class Session;
    class Dispatcher;
    class Group;
    using Ratio = qor::dsp::resampling_ratio;

    // The mean square of the normalised samples over the last complete window of a period. Part of a session or a
    // dispatcher entry, fed on the thread whose audio it measures under the audio I/O's lock.
    class EnergyMeter
    {
    public:
        void setPeriod(double seconds) noexcept;
        void restart(int32_t rate) noexcept;
        void update(int32_t rate, const int16_t* samples, int32_t count) noexcept;
        // Up to eight meters, each with its own block at one rate: the same values as their updates in turn.
        static constexpr int32_t updateLanes = 8;
        static void updateTogether(EnergyMeter* const* meters, const int16_t* const* samples, const int32_t* counts,
                                   int32_t n, int32_t rate) noexcept;
        float energy() const noexcept { return mLastEnergy; }
        // Sums are never -0, so equal states sum on to equal states.
        bool operator==(const EnergyMeter&) const noexcept = default;

    private:
        int32_t windowLength() const noexcept { return int32_t(double(mRate) * mPeriod); }
        // The window's sum after `taken` more samples; a full window publishes its energy and starts the next.
        void account(float sum, int32_t taken, int32_t window) noexcept;

        float mSum = 0;
        int32_t mLeft = 2000;
        int32_t mRate = 8000;
        float mLastEnergy = 0;
        double mPeriod = 0.25;
    };

    // A meter's state as last left by the capture path and as it would stand after the next block, worked out
    // ahead for several meters at once; a meter still in the first state takes the second without a serial sum. A value
    // of the capture path.
    struct MeterForecast
    {
        EnergyMeter before;
        EnergyMeter after;
    };

    // A converter with its output buffer, for blocks pushed through. Used on the thread that pushes the blocks, under
    // the audio I/O's lock; the audio I/O owns one per rate.
    class Resampler
    {
    public:
        explicit Resampler(Ratio ratio);
        ~Resampler();
        qor::array_const_ref<int16_t> convert(qor::array_const_ref<int16_t> input);
        Ratio ratio() const noexcept { return mConverter.ratio(); }

    private:
        std::vector<int16_t> mOutput;
        qor::dsp::sample_rate_converter mConverter;
    };

    // Pulls from a decoder at its rate and hands out at the device's, asking only for what the output needs. Used on
    // the render thread under the session's lock; the session owns it.
    class DecoderResampler
    {
    public:
        DecoderResampler(qor::shared_ptr<DecoderBasic> decoder, int32_t decoderRate, int32_t clockRate, Ratio ratio);
        ~DecoderResampler();
        int32_t read(int32_t rate, int16_t* out, int32_t count, int32_t minimum, uint64_t ntpTime);
        const FrameTiming& timing() const noexcept { return mTiming; }
        Ratio ratio() const noexcept { return mConverter.ratio(); }

    private:
        int32_t mConverted = 0;
        qor::shared_ptr<DecoderBasic> mDecoder;
        int32_t mDecoderRate;
        int32_t mClockRate;
        FrameTiming mTiming;
        std::vector<int16_t> mInput;
        std::vector<int16_t> mOutput;
        qor::dsp::sample_rate_converter mConverter;
    };

    // A payload held back for the keep-alive that follows it, which its sink sends with it. A value of the dispatcher,
    // on the capture thread.
    struct HeldPayload
    {
        bool marker = false;
        uint32_t rtpTimestamp = 0;
        const unsigned char* payload = nullptr;
        int32_t length = 0;
    };

    // The keep-alive an encoder writes after a payload. A value of the capture thread's encoding step.
    struct KeepAlive
    {
        bool marker;
        uint32_t rtpTimestamp;
        const unsigned char* payload;
        int32_t length;
        bool force;
    };

    // An IPayloadSink that may also see the audio a payload was made from, with its meter's forecast (may be
    // null), which it leaves holding its meter's state, and the keep-alive that follows (may be null), written
    // under the same hold of its lock. Called on the capture thread; the session that registers it with a dispatcher
    // owns it.
    class PayloadSinkWithAudioHint : public IPayloadSink
    {
    public:
        virtual void writePayloadWithAudio(bool marker, uint32_t rtpTimestamp, const unsigned char* payload,
                                           int32_t length, int32_t rate, const int16_t* samples, int32_t count,
                                           MeterForecast* forecast, const KeepAlive* keepAlive) = 0;
    };

    AudioIoMixer(qor::array<qor::auto_ptr<Codec::AudioInfo>> codecs, Bridge::AudioIo::IDevice& device);
    // The mixer owns the device, which goes after everything the mixer opened on it.
    AudioIoMixer(qor::array<qor::auto_ptr<Codec::AudioInfo>> codecs, qor::auto_ptr<Bridge::AudioIo::IDevice> device);
    ~AudioIoMixer() override;

    const Codec::List& codecs() const noexcept override { return mDescriptions; }
    Bridge::CodecCatalogue catalogue() const noexcept override;
    qor::auto_ptr<AudioIo::Session> createSession(const MediaIoParameters& parameters) override;
    AudioIo::Session::Group* groupOf(AudioIo::Session& added, AudioIo::Session& member) override;

    void audioDataSinkWrite(int32_t rate, const int16_t* samples, int32_t count) override;
    void audioDataSinkWriteDtmf(int32_t rate, unsigned char event, bool end, int32_t count) override;
    int32_t audioDataSourceRead(int32_t rate, int16_t* samples, int32_t count, int32_t minimum,
                                uint64_t ntpTime) override;
    void audioDataSourceReset() override;

    void setIncomingNoiseSubtraction(bool on);
    static qor::array_const_ref<Bridge::TelephoneEvent> telephoneEventFormats() noexcept;
    // The media part of a codec summary: audio, at the descriptor's sample rate.
    static void codecMediaInfo(const Codec::AudioInfo& descriptor, Codec::Description& record) noexcept;
    // The shortest of the durations at 48000, 16000 and 8000 Hz, in units of 2 ms.
    static int32_t durationInUnitsOf2Ms(double seconds) noexcept;

    // The first descriptor whose payload number text is the text; the one whose rtpmap name matches ignoring
    // ASCII case, searched from the end.
    const Codec::AudioInfo* findCodecByPayloadNumber(qor::array_const_ref<char> text) const noexcept;
    const Codec::AudioInfo* findCodecByName(qor::array_const_ref<char> name) const noexcept;
    std::string encoderKey(const CodecOptions& options, qor::array_const_ref<char> name) const;

    // Samples of one rate between the render and the capture thread; the oldest are lost on overflow. Guarded by the
    // audio I/O's lock; the audio I/O owns it.
    class SampleRing
    {
    public:
        // 8192 samples up to 8000 Hz, 16384 up to 16000, else 65536.
        static int32_t sizeFor(int32_t rate) noexcept;
        explicit SampleRing(int32_t size = 8192);
        void reset(int32_t size);
        int32_t pending() const noexcept;
        void write(const int16_t* samples, int32_t count);
        void writeZeros(int32_t count);
        // Consumes up to count samples, the rest of the count zeros.
        void read(int16_t* out, int32_t count);
        void consume(int32_t count) noexcept;

        // Samples in the ring, oldest first, in at most two runs around its end; valid until the next write. A value,
        // read by the caller under the same lock.
        struct Runs
        {
            const int16_t* first;
            int32_t firstLength;
            const int16_t* second;
            int32_t secondLength;
            int32_t size() const noexcept { return firstLength + secondLength; }
        };
        // Up to count pending samples in place, without consuming them; take consumes what it gives, as read does.
        Runs peekRuns(int32_t count) const noexcept;
        Runs take(int32_t count) noexcept;

    private:
        // How many of count samples from position at lie before the ring's end.
        int32_t firstSpan(uint32_t at, int32_t count) const noexcept;
        Runs runs(uint32_t at, int32_t count) const noexcept;
        static void copyOut(const Runs& runs, int16_t* out) noexcept;

        std::vector<int16_t> mSamples;
        uint32_t mMask;
        uint32_t mRead = 0;
        uint32_t mWrite = 0;
    };

    // One call's audio in the mix. Made, set up and destroyed on the engine's loop thread; its packets come on the
    // network thread and its reads on the render thread, under its own lock; the call's media stream owns it.
    class Session final : public AudioIo::Session
    {
    public:
        // The conference group of this audio I/O, not the seam's.
        using Group = AudioIoMixer::Group;

        // Registers itself; registered() is false when no dispatcher serves its send codec.
        Session(AudioIoMixer& io, const MediaIoParameters& parameters);
        ~Session() override;
        bool registered() const noexcept { return mRegistered; }

        void packetSinkWrite(bool marker, uint8_t payloadType, uint32_t extendedSequence, uint32_t timestamp,
                             uint32_t ssrc, int32_t csrcCount, const uint32_t* csrcs, int32_t paddingLength,
                             const unsigned char* extension, int32_t extensionLength, const unsigned char* payload,
                             int32_t payloadLength, uint64_t arrivalTime) override;
        // The session's part of a device read; the caller holds the audio I/O's lock, under which the playout
        // timing it writes is published.
        int32_t audioDataSourceRead(int32_t rate, int16_t* samples, int32_t count, int32_t minimum, uint64_t ntpTime);

        void setHoldState(HoldState ours, bool theirs) override;
        void setMusicOnHoldSource(Bridge::IIndependentAudioDataSource* source) override;
        void setRingBackToneSource(Bridge::IIndependentAudioDataSource* source) override;
        void concludeEarlySession() override;
        void setIncomingAudioEnergyUpdatePeriod(double seconds) override;
        void setOutgoingAudioEnergyUpdatePeriod(double seconds) override;
        float incomingAudioEnergy() const;
        float outgoingAudioEnergy() const;
        int32_t mode() const;
        // The decoder's rate and incoming payload number (128 before the first packet).
        int32_t decoderRate() const;
        int32_t incomingPayloadNumber() const;
        const FrameTiming playoutTiming() const;

        // Leaves its own group and joins the other session's, made when the other has none.
        void joinGroup(Session& other);
        qor::shared_ptr<Group> forceGetGroup();
        qor::shared_ptr<Group> groupReference() const;

        // The seam's names; the mean square in 16-bit units for the integer energies.
        AudioIo::Session::Group* group() const noexcept override;
        int32_t incomingEnergy() const noexcept override;
        int32_t outgoingEnergy() const noexcept override;
        void codecNames(qor::string& incoming, qor::string& outgoing) const override;
        const Bridge::IAudioCodecInfo* codecInfo() const noexcept override;
        IMediaClock* outgoingMediaClock() const noexcept override;

    private:
        friend class AudioIoMixer;
        friend class Dispatcher;
        friend Group;

        // A payload number's encoding name: the payload map's, else that of the descriptor whose payload number
        // text it is; empty when neither knows it. Under the session's lock.
        qor::string payloadName(int32_t payloadType) const;

        // Up to eight sessions read at once, each into its own buffer, their incoming meters updated together;
        // under the audio I/O's lock, the sessions locked in its order (a count of sections that the analysis
        // cannot follow).
        static void readTogether(Session* const* sessions, int32_t n, int32_t rate, int16_t* const* out, int32_t* got,
                                 int32_t count, int32_t minimum, uint64_t ntpTime) QOR_NO_THREAD_SAFETY_ANALYSIS;

        // The main sink takes the dispatcher's shared encoding, the group sink the group's mix for this member;
        // each gates by the session's state before the stream's sender. Called on the capture thread under the audio
        // I/O's lock; the session owns both of its own.
        class GatedPayloadSink final : public PayloadSinkWithAudioHint
        {
        public:
            GatedPayloadSink(Session& session, bool group) : mSession(session), mGroup(group) {}
            bool isSending() override;
            // Held back for the keep-alive its encoder writes next, both then under one hold of the session's
            // lock; what no keep-alive followed goes out at flushPayload.
            void writePayload(bool marker, uint32_t rtpTimestamp, const unsigned char* payload,
                              int32_t length) override;
            void flushPayload();
            void writePayloadWithAudio(bool marker, uint32_t rtpTimestamp, const unsigned char* payload, int32_t length,
                                       int32_t rate, const int16_t* samples, int32_t count, MeterForecast* forecast,
                                       const KeepAlive* keepAlive) override;
            void writeDtmf(uint32_t rtpTimestamp, unsigned char event, bool end) override;
            void writeKeepAlive(bool marker, uint32_t rtpTimestamp, const unsigned char* payload, int32_t length,
                                bool force) override;

        private:
            // Under the session's lock.
            bool open() const noexcept;
            bool controlsPass() const noexcept;
            void sendKeepAlive(const KeepAlive& keepAlive);
            void sendHeldPayload();

            Session& mSession;
            bool mGroup;
            // The capture path's own.
            bool mHolding = false;
            HeldPayload mHeld;
        };

        // Under the lock: the decoder's part of a device read, before the incoming meter takes it.
        int32_t readDecoded(int32_t rate, int16_t* samples, int32_t count, int32_t minimum, uint64_t ntpTime);
        // Under the lock: the early-session condition of the main gate.
        bool earlyAllows() const noexcept;
        bool mainGateOpen() const noexcept;
        bool groupGateOpen() const noexcept;
        // Recomputes the mode and tells the dispatchers.
        void applyModeRule();
        int32_t computeMode() const noexcept;

        AudioIoMixer& mIo;
        DecoderBasic::JitterDelays mJitterDelays;
        CodecOptions mSendOptions;
        qor::string mSendCodecName;
        IPayloadSink* mOutgoing;
        // Sorted by payload number.
        std::vector<std::pair<int32_t, qor::string>> mPayloadMap;
        Direction mDirection;
        bool mLiveOutgoingEarly;
        PlayoutAnchor* mPlayout;
        qor::string mName;
        GatedPayloadSink mMainSink;
        GatedPayloadSink mGroupSink;
        bool mRegistered = false;

        mutable qor::thread::mutex mLock;
        int32_t mMode = 0;
        bool mOurHold = false;
        bool mTheirHold = false;
        int32_t mIncomingPayloadNumber = 128;
        // Written under the audio I/O lock as well.
        FrameTiming mPlayoutTiming;
        int32_t mDecoderRate = 8000;
        int32_t mDecoderClockRate = 8000;
        qor::shared_ptr<DecoderBasic> mDecoder;
        std::unique_ptr<DecoderResampler> mDecoderResampler;
        qor::shared_ptr<Group> mGroup;
        EnergyMeter mIncomingMeter;
        EnergyMeter mOutgoingMeter;
        bool mMusicOnHoldSet = false;
        bool mRingBackToneSet = false;
        bool mEarlySession = true;
    };

    // Conference calls: each member hears the local user (while active) and the others, never itself. Changed on the
    // engine's loop thread and mixed on the render and capture threads, under the audio I/O's lock; its members share
    // it.
    class Group final : public AudioIo::Session::Group
    {
    public:
        explicit Group(AudioIoMixer& io);
        ~Group() override;

        void add(Session& session);
        // Takes the session out of its group; a single member left leaves too.
        static void removeFrom(Session& session);
        void remove(AudioIo::Session& session) override;
        void activate(bool active) override;
        bool active() const;
        int32_t memberCount() const;

        void audioDataSinkWrite(int32_t rate, const int16_t* samples, int32_t count);
        void audioDataSinkWriteDtmf(int32_t rate, unsigned char event, bool end, int32_t count);
        // The member's audio just played, and whether the group is active.
        bool storeIncomingData(Session& session, int32_t rate, const int16_t* samples, int32_t count);

    private:
        struct SessionInfo
        {
            Session* session;
            int32_t encoderRate;
            qor::auto_ptr<EncoderBasic> encoder;
            std::unique_ptr<Resampler> encodingResampler;
            int32_t ringRate;
            SampleRing ring;
            std::unique_ptr<qor::dsp::sample_rate_converter> mixing;
            std::vector<int16_t> converted;
            bool noData = true;

            void storeIncomingData(int32_t rate, const int16_t* samples, int32_t count);
            void accumulateIncomingData(const qor::string& tag, int32_t rate, int32_t* mix, int32_t count,
                                        std::vector<int16_t>& scratch);
            void audioDataSinkWrite(const qor::string& tag, int32_t rate, const int32_t* mix, int32_t count,
                                    std::vector<int16_t>& scratch);
        };

        AudioIoMixer& mIo;
        qor::string mTag;
        mutable qor::thread::mutex mLock;
        bool mActive = true;
        std::vector<int32_t> mMix;
        std::vector<int16_t> mScratch;
        std::vector<std::unique_ptr<SessionInfo>> mMembers;
    };

    // One encoding of the captured audio for every session of one send configuration. Fed on the capture thread under
    // the audio I/O's lock; the audio I/O owns it while a session uses its configuration.
    class Dispatcher final : public IPayloadSink
    {
    public:
        Dispatcher(int32_t clockRate, int32_t sampleRate, qor::auto_ptr<Bridge::IAudioEncoder> encoder);
        ~Dispatcher() override;

        void write(const int16_t* samples, int32_t count);
        void writeDtmf(unsigned char event, bool end, int32_t count);
        bool isSending() override;
        void writePayload(bool marker, uint32_t rtpTimestamp, const unsigned char* payload, int32_t length) override;
        void writeDtmf(uint32_t rtpTimestamp, unsigned char event, bool end) override;
        void writeKeepAlive(bool marker, uint32_t rtpTimestamp, const unsigned char* payload, int32_t length,
                            bool force) override;

        void addSink(PayloadSinkWithAudioHint& sink);
        // True when no entry is left.
        bool removeSink(PayloadSinkWithAudioHint& sink);
        void setSinkMode(PayloadSinkWithAudioHint& sink, int32_t mode);
        void setSinkMusicOnHoldSource(PayloadSinkWithAudioHint& sink, Bridge::IIndependentAudioDataSource* source);
        void setSinkRingBackToneSource(PayloadSinkWithAudioHint& sink, Bridge::IIndependentAudioDataSource* source);
        int32_t sampleRate() const noexcept { return mSampleRate; }
        const EncoderBasic& encoder() const noexcept { return *mEncoder; }
        MediaClock& mediaClock() noexcept { return mEncoder->mediaClock(); }

    private:
        struct Entry
        {
            PayloadSinkWithAudioHint* sink;
            int32_t mode = 0;
            Bridge::IIndependentAudioDataSource* musicOnHold = nullptr;
            qor::auto_ptr<EncoderBasic> musicOnHoldEncoder;
            Bridge::IIndependentAudioDataSource* ringBackTone = nullptr;
            qor::auto_ptr<EncoderBasic> ringBackToneEncoder;
            // Under the audio I/O lock, as the capture path is.
            MeterForecast meter;
            bool forecast = false;
        };
        Entry* find(PayloadSinkWithAudioHint& sink) noexcept;
        // The shared payload held back for the keep-alive that follows it, to each mode 0 entry with the
        // keep-alive (may be null).
        void deliverPayload(const KeepAlive* keepAlive);
        // Feeds every music-on-hold and ring-back tone entry c samples of its source.
        void feedSources(int32_t count);

        int32_t mSampleRate;
        std::vector<std::unique_ptr<Entry>> mEntries;
        qor::auto_ptr<EncoderBasic> mEncoder;
        const int16_t* mBlock = nullptr;
        int32_t mBlockCount = 0;
        int32_t mCurrentMode = 0;
        Entry* mCurrentEntry = nullptr;
        std::vector<int16_t> mScratch;
        std::vector<uint32_t> mPayloadTimestamps;
        std::vector<uint32_t> mKeepAliveTimestamps;
        size_t mPayloadIndex = 0;
        size_t mKeepAliveIndex = 0;
        bool mPayloadHeld = false;
        HeldPayload mHeld;
    };

    // The device rate the handle was opened with, and whether one is open.
    int32_t optimalRate() const noexcept { return mOptimalRate; }
    bool deviceOpen() const noexcept { return bool(mDevice); }
    int32_t dispatcherCount() const;

private:
    friend class Session;
    friend class Group;
    using DispatcherMap = std::map<std::string, std::unique_ptr<Dispatcher>>;

    bool addSession(Session& session);
    void removeSession(Session& session);
    Dispatcher* findDispatcher(const CodecOptions& options, qor::array_const_ref<char> name) const;
    Dispatcher* forceGetDispatcher(const CodecOptions& options, qor::array_const_ref<char> name);
    void removeDispatcher(const CodecOptions& options, qor::array_const_ref<char> name);
    void updateAudioIoIfNecessary();
    void setSinkMode(Session& session, int32_t mode);
    void setSinkMusicOnHoldSource(Session& session, Bridge::IIndependentAudioDataSource* source);
    void setSinkRingBackToneSource(Session& session, Bridge::IIndependentAudioDataSource* source);
    // Under the lock: every session read and summed; returns the most samples one gave.
    int32_t audioDataReadAccumulate(int32_t rate, int32_t* sums, int16_t* scratch, int32_t count, int32_t minimum,
                                    uint64_t ntpTime);
    // Under the lock.
    void publishPlayoutTimes();
    qor::string existingDispatchers() const;
    DispatcherMap* mapFor(int32_t rate) noexcept;

    // Null when the platform keeps the device.
    qor::auto_ptr<Bridge::AudioIo::IDevice> mOwnedDevice;
    qor::array<qor::auto_ptr<Codec::AudioInfo>> mCodecs;
    Codec::List mDescriptions;
    std::vector<const Bridge::ICommonCodecInfo*> mCatalogue;
    Bridge::AudioIo::IDevice& mDeviceSide;

    mutable qor::thread::mutex mLock;
    // The render thread's own.
    std::vector<int32_t> mAccumulator;
    std::vector<int16_t> mRenderScratch;
    std::vector<int16_t> mRenderBuffer;
    int32_t mReadPosition = 0;
    int32_t mProcessedEnd = 0;
    int32_t mWriteEnd = 0;
    std::vector<Session*> mSessions;
    std::vector<Group*> mGroups;
    // For 8000, 16000 and 48000 Hz.
    DispatcherMap mMaps[3];
    std::unique_ptr<Resampler> mCaptureResamplers[3];
    std::unique_ptr<qor::dsp::spectral_noise_subtractor3> mNoiseSubtractor;
    bool mPriming = false;
    int32_t mLargestRead = 0;
    int32_t mRenderRate = 8000;

    // Main thread only.
    qor::auto_ptr<Bridge::AudioIo::Handle> mDevice;
    int32_t mOptimalRate = 8000;
};
} // namespace Rtp::Private

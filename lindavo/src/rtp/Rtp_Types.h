// The RTP vocabulary: enumerations and their names, codec options, statistics accumulators and the arrival-delay
// estimator.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_fixed_string.h"
#include "core/qor_string.h"
#include "net/qor_net_address.h"

#include <cstddef>
#include <cstdint>

namespace qor::xml
{
class tree;
} // namespace qor::xml

namespace Rtp
{
// The name at a value's index in a table of names, or `other` outside it.
template <size_t N>
qor::array_const_ref<char> nameFromTable(const char* const (&names)[N], int32_t value,
                                         qor::array_const_ref<char> other) noexcept
{
    return value >= 0 && size_t(value) < N ? qor::array_const_ref<char>(names[value]) : other;
}

enum class Direction : int32_t
{
    Incoming = 0,
    Outgoing = 1,
};

enum class HoldState : int32_t
{
    Active = 0,
    Held = 1,
};

enum class NetworkType : int32_t
{
    Wifi = 0,
    ThreeG = 1,
};

enum class KeyExchange : int32_t
{
    None = 0,
    Dtls = 1,
    Zrtp = 2,
    Sdes = 3,
};

enum class CheckListState : int32_t
{
    Off = 0,
    Running = 1,
    Completed = 2,
    Failed = 3,
};

enum class G722Implementation : int32_t
{
    ReferenceModernized = 0,
    Reference = 1,
    Original = 2,
};

enum class Codec2Mode : int32_t
{
    Mode3200 = 0,
    Mode2400 = 1,
    Mode1600 = 2,
    Mode1400 = 3,
    Mode700 = 4,
};

enum class VideoSize : int32_t
{
    None = 0,
    Sqcif = 1,
    Qcif = 2,
    Cif = 3,
    Vga = 4,
    Cif4 = 5,
    Hd720 = 6,
    Cif16 = 7,
    Hd1080 = 8,
};

// A set of MediaKind bits.
using MediaKinds = uint32_t;
namespace MediaKind
{
inline constexpr MediaKinds Audio = 1;
inline constexpr MediaKinds IncomingVideo = 2;
inline constexpr MediaKinds OutgoingVideo = 4;
inline constexpr MediaKinds TextMessage = 8;
} // namespace MediaKind

// Constant names; "!!!" outside the table ("<Invalid Value>" for the key exchange, "Bug" for G.722).
qor::array_const_ref<char> name(Direction value) noexcept;
qor::array_const_ref<char> name(HoldState value) noexcept;
qor::array_const_ref<char> name(NetworkType value) noexcept;
qor::array_const_ref<char> name(KeyExchange value) noexcept;
qor::array_const_ref<char> name(CheckListState value) noexcept;
qor::array_const_ref<char> name(G722Implementation value) noexcept;
qor::array_const_ref<char> name(Codec2Mode value) noexcept;
// Empty for a size outside the table.
qor::array_const_ref<char> name(VideoSize value) noexcept;

// None 1, Sdes 2, Dtls 3, Zrtp 4, others 0: a key exchange may only be replaced by one of higher rank.
int32_t rank(KeyExchange value) noexcept;

// The names of the set bits in table order, joined by "," and appended directly after the text.
qor::string& appendMediaKinds(qor::string& out, MediaKinds kinds);

// Ignoring ASCII case; false, with the value untouched, for an unknown name.
bool fromString(qor::array_const_ref<char> text, G722Implementation& out) noexcept;
// Ignoring ASCII case; None for an unknown name.
VideoSize videoSizeFromString(qor::array_const_ref<char> text) noexcept;
// 0 by 0 for None and sizes outside the table.
void dimensions(VideoSize size, int32_t& width, int32_t& height) noexcept;

// "Narrowband", "Wideband", "Fullband" for 8000, 16000, 48000 Hz; the decimal number otherwise.
qor::fixed_string<22> opusBandwidthName(int32_t samplingRate);

// An encoding name beginning "telephone-event/", ignoring ASCII case.
bool isTelephoneEvent(qor::array_const_ref<char> encodingName) noexcept;

// A fresh random ZRTP identifier.
void makeZrtpId(unsigned char (&out)[12]);

// A network interface as the media sockets use it. A value.
struct InterfaceEntry
{
    int32_t number = 0;
    qor::network::address address;
    qor::string secondText;
    qor::string name;

    // The name, "[", the address, "@", the second text, "]".
    qor::string& appendText(qor::string& out) const;
};

// The options a codec is made with. A value, kept by the session's negotiated terms.
struct CodecOptions
{
    // The Opus options. A value of the codec options.
    struct Opus
    {
        Opus() = default;
        Opus(int32_t bandwidth, bool setComplexity, int32_t complexity, bool setBitRate, int32_t bitRate,
             bool useInbandFec, int32_t expectedPacketLoss, bool useDtx, bool useVbr) noexcept;

        // Sampling rate in Hz.
        int32_t bandwidth = 16000;
        int32_t complexity = 0;
        int32_t bitRate = 0;
        int32_t expectedPacketLoss = 0;
        bool setComplexity = false;
        bool setBitRate = false;
        bool useInbandFec = false;
        bool useDtx = false;
        bool useVbr = true;

        friend bool operator==(const Opus&, const Opus&) noexcept = default;
        qor::xml::tree& toLoggingXml(qor::xml::tree& element) const;
    };

    int32_t maximumTransmissionUnit = 1500;
    int32_t packetTime = 20;
    bool enforceOurPacketTime = false;
    int32_t videoWidth = 176;
    int32_t videoHeight = 144;
    int32_t videoBitRateMin = 64000;
    int32_t videoBitRateMax = 256000;
    int32_t videoFramesPerSecond = 15;
    int32_t videoDenoiseStrength = 20;
    Opus opus;
    bool amrwbOctetAligned = true;
    qor::array<unsigned char> h264Sps;
    qor::array<unsigned char> h264Pps;
    Codec2Mode codec2Mode = Codec2Mode::Mode3200;
    G722Implementation g722Implementation = G722Implementation::ReferenceModernized;
    // The reference cores take and give 16-bit samples at the level of other G.722 implementations: no shift. The
    // integer core asks for 1.
    int32_t g722ShiftValue = 0;

    // Every field but the two H.264 parameter sets, which are not compared.
    friend bool operator==(const CodecOptions& a, const CodecOptions& b) noexcept;
    // Exchanges every field but the H.264 parameter sets, which stay in place.
    void swap(CodecOptions& other) noexcept;
    qor::xml::tree& toLoggingXml(qor::xml::tree& element) const;
};

// Three running counts; taking hands out the second and third and starts all three again. A value, used under its
// owner's lock.
struct IntervalCounter
{
    uint64_t values[3] = {};

    void take(uint64_t& second, uint64_t& third) noexcept;
};

// The loss of one period in percent, negative when more arrived than expected. A value, used under its owner's lock.
struct PeriodLoss
{
    uint32_t expected = 0;
    uint32_t received = 0;

    // 0 for nothing expected; the period starts again.
    int32_t take() noexcept;
};

// The loss between two cumulative reports of a peer. A value, used under its owner's lock.
struct ReportLoss
{
    uint32_t previousReceived = 0;
    uint32_t previousExpected = 0;
    bool hasPrevious = false;

    // 0 without a previous report, when nothing more was expected or more arrived than expected; the
    // current report becomes the previous one.
    int32_t add(uint32_t currentReceived, uint32_t currentExpected) noexcept;
};

// The maximum and mean of the values added. A value, used under its owner's lock.
struct MaximumAndMean
{
    double count = 0;
    double maximum = 0;
    double mean = 0;

    void add(double value) noexcept;
};

// The packets of one period: `count` of the extended sequence numbers after `base` up to `last`, the highest. A value,
// used under its owner's lock.
struct SequenceTracker
{
    bool started = false;
    uint32_t last = 0;
    uint32_t base = 0;
    uint32_t count = 0;
    // Bit k: last - k was counted.
    uint64_t seen = 0;

    // Counts a number once: one above the highest, or one of the 63 below it that came late in this period;
    // a copy, an older one and one at or before the base are not counted.
    void add(uint32_t value) noexcept;
};

// The newest 12 values, oldest first. A value, used under its owner's lock.
struct Window12
{
    int32_t count = 0;
    int32_t slots[12] = {};

    void append(int32_t value) noexcept;
};

// The mean of unsigned 16.16 fixed-point values; 0 for none.
double meanOfFixed16(qor::array_const_ref<uint32_t> values) noexcept;

namespace Private
{
// How a stream's keys were agreed, as the key exchanges of its network write it. A value, part of the stream state
// under its lock.
struct KeyExchangeRecord
{
    enum class Status : int32_t
    {
        Off = 0,
        Running = 1,
        Completed = 2,
        Failed = 3,
    };

    // One short authentication string and how the peer confirmed it. A value.
    struct SasSlot
    {
        bool present = false;
        qor::string sas;
        uint8_t verified = 0;
        uint8_t disclosure = 0;
    };

    Status status = Status::Off;
    KeyExchange kind = KeyExchange::None;
    // The suite name and the exchange, e.g. "AES_CM_128_HMAC_SHA1_80, DTLS".
    qor::string outgoingDescription;
    qor::string incomingDescription;
    unsigned char peerZid[12] = {};
    int32_t cacheFlags = 0;
    // rs1, rs2, pbxsecret, auxsecret; 2 when not compared.
    int32_t matchStates[4] = {2, 2, 2, 2};
    uint8_t cacheMismatch = 0;
    uint8_t enrollment = 0;
    uint8_t mitm = 0;
    SasSlot sas;
    SasSlot sasFromMitm;

    void reset() noexcept { *this = KeyExchangeRecord(); }
};

// The largest spread between local arrival and remote media time over a sliding window, in microseconds. Used under its
// owner's lock; the audio decoder owns its two.
class ArrivalDelayEstimator
{
public:
    ArrivalDelayEstimator(int32_t windowMilliseconds, int32_t resetThresholdMilliseconds, bool reanchor);

    void addSample(int64_t localMicroseconds, int64_t remoteMicroseconds);
    // False while the history holds two samples or fewer or spans at most 99999 microseconds.
    bool maximumDeviation(int64_t& out) const noexcept
    {
        if (mCount <= 2 || at(mCount - 1).local - at(0).local <= 99999)
            return false;
        out = mMaximum;
        return true;
    }

    // One arrival of the window; a value of the ring.
    struct Sample
    {
        int64_t local = 0;
        int64_t remote = 0;
    };

    // Oldest first.
    qor::array<Sample> samples() const;

private:
    void clear();
    // Both rings back to the initial room, their storage kept.
    void resetRoom();
    void rebuildPeaks() noexcept;
    void reanchor();
    void countEqualOffsets() noexcept;
    // Of two or more newest samples of offset 0, takes back the newest.
    void dropNewestOfZeroRun() noexcept;
    int32_t count() const noexcept { return mCount; }
    // Index 0 .. size - 1 from the head; a subtraction instead of a division, as both are below the size.
    int32_t slot(int32_t index) const noexcept
    {
        const int32_t i = mHead + index;
        return i < mRing.size() ? i : i - mRing.size();
    }
    Sample& at(int32_t index) noexcept { return mRing[slot(index)]; }
    const Sample& at(int32_t index) const noexcept { return mRing[slot(index)]; }
    // A sample's sequence number and its deviation, kept beside it so that the peaks are compared without
    // a look into the ring.
    struct Peak
    {
        int64_t sequence = 0;
        int64_t deviation = 0;
    };
    void push(const Sample& sample, int64_t deviation);
    // Half as much room again, the samples and peaks moved to the front.
    void grow();
    void pushPeak(int64_t deviation) noexcept;
    // The n oldest samples and their peaks.
    void dropOldest(int32_t n) noexcept;
    // The samples whose local time, from the origin, is before start; true when any were dropped.
    bool dropBefore(int64_t start) noexcept;
    // The peaks, oldest first, in a ring of the samples' room.
    Peak& peak(int32_t index) noexcept
    {
        const int32_t i = mPeakHead + index;
        return mPeaks[i < mPeaks.size() ? i : i - mPeaks.size()];
    }
    int64_t peakDeviation() const noexcept { return mPeakCount == 0 ? 0 : mPeaks[mPeakHead].deviation; }

    qor::array<Sample> mRing;
    int32_t mHead = 0;
    int32_t mCount = 0;
    // Samples pushed since the ring was last rebuilt: the newest sample's sequence number plus one.
    int64_t mPushed = 0;
    // The samples that are the largest from themselves to the newest, decreasing: the first is the maximum,
    // kept as the window slides without a scan of the ring.
    qor::array<Peak> mPeaks;
    int32_t mPeakHead = 0;
    int32_t mPeakCount = 0;
    int64_t mLocalOrigin = 0;
    int64_t mRemoteOrigin = 0;
    bool mStarted = false;
    int64_t mWindow;
    int64_t mResetThreshold;
    bool mReanchor;
    int64_t mMaximum = 0;
    int64_t mLastStep = 0;
    int32_t mEqualSteps = 0;
    // How many of the newest samples share the newest one's offset (remote less local), and that offset.
    int64_t mLastOffset = 0;
    int32_t mEqualOffsets = 0;
};
} // namespace Private
} // namespace Rtp

namespace qor::format
{
// "%{}" writes an interface entry in its text form. A trait of the formatter, on any thread.
template <>
struct argument<Rtp::InterfaceEntry>
{
    static void append(string& out, const Rtp::InterfaceEntry& value, array_const_ref<char>) { value.appendText(out); }
};
} // namespace qor::format

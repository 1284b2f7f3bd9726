/*
 * Puts the enumerations, codec options and media kinds of a call into words for logs and settings,
 * and keeps small running statistics on packets. The name functions index constant tables, so
 * table order and enumerator numbers have to agree; some lookups run the other way, from text to
 * value. The arrival delay estimator is the stateful part: addSample stores an arrival relative to
 * the first one, pushes it into a ring with a queue of peaks beside it, prunes what has left the
 * window, and for a steady stream moves the remote origin so that a constant offset stops counting
 * as deviation.
 */
#include "rtp/Rtp_Types.h"

#include "crypto/qor_random_fortuna.h"
#include "rtp/Rtp_LoggingXml.h"
#include "text/qor_xml_tree.h"

#include <cstdlib>
#include <utility>

namespace Rtp
{
namespace
{
using qor::array_const_ref;

constexpr const char* invalid = "!!!";

struct VideoSizeRow
{
    const char* name;
    int32_t width;
    int32_t height;
};

// Row i belongs to VideoSize(i + 1), as None has no row: "vga" is row 3 and VideoSize::Vga is 4. A
// new size needs its row and its enumerator at matching places.
constexpr VideoSizeRow videoSizes[] = {
    {"sqcif", 128, 96}, {"qcif", 176, 144},  {"cif", 352, 288},     {"vga", 640, 480},
    {"cif4", 704, 576}, {"720p", 1280, 720}, {"cif16", 1408, 1152}, {"1080p", 1920, 1080},
};
} // namespace

array_const_ref<char> name(Direction value) noexcept
{
    // Indexed by the enumerator's number, so the order must follow the enumeration. The literals
    // live as long as the program, which lets the returned reference outlive the call.
    static const char* const names[] = {"Incoming", "Outgoing"};
    return nameFromTable(names, int32_t(value), invalid);
}

array_const_ref<char> name(HoldState value) noexcept
{
    static const char* const names[] = {"Active", "Held"};
    return nameFromTable(names, int32_t(value), invalid);
}

array_const_ref<char> name(NetworkType value) noexcept
{
    static const char* const names[] = {"Wifi", "ThreeG"};
    return nameFromTable(names, int32_t(value), invalid);
}

array_const_ref<char> name(KeyExchange value) noexcept
{
    // Enumeration order, which is not the order of strength; that comes from rank.
    static const char* const names[] = {"None", "Dtls", "Zrtp", "Sdes"};
    return nameFromTable(names, int32_t(value), "<Invalid Value>");
}

array_const_ref<char> name(CheckListState value) noexcept
{
    static const char* const names[] = {"Off", "Running", "Completed", "Failed"};
    return nameFromTable(names, int32_t(value), invalid);
}

array_const_ref<char> name(G722Implementation value) noexcept
{
    static const char* const names[] = {"ReferenceModernized", "Reference", "Original"};
    return nameFromTable(names, int32_t(value), "Bug");
}

array_const_ref<char> name(Codec2Mode value) noexcept
{
    static const char* const names[] = {"Mode 3200", "Mode 2400", "Mode 1600", "Mode 1400", "Mode 700"};
    return nameFromTable(names, int32_t(value), invalid);
}

array_const_ref<char> name(VideoSize value) noexcept
{
    // None gives -1 and so the empty name, as does a number past the last row.
    const int32_t index = int32_t(value) - 1;
    return index >= 0 && size_t(index) < std::size(videoSizes) ? array_const_ref<char>(videoSizes[index].name)
                                                               : array_const_ref<char>();
}

// The enumerators are numbered Dtls 1, Zrtp 2, Sdes 3, so comparing them directly would put Sdes
// on top. A number outside the enumeration falls through the switch to 0, below None.
int32_t rank(KeyExchange value) noexcept
{
    switch (value) {
    case KeyExchange::None:
        return 1;
    case KeyExchange::Sdes:
        return 2;
    case KeyExchange::Dtls:
        return 3;
    case KeyExchange::Zrtp:
        return 4;
    }
    return 0;
}

qor::string& appendMediaKinds(qor::string& out, MediaKinds kinds)
{
    // Entry i names the bit 1 << i of MediaKind. Bits above the fourth are ignored: a set of 5
    // appends "Audio,OutgoingVideo", a set of 16 nothing.
    static const char* const names[] = {"Audio", "IncomingVideo", "OutgoingVideo", "TextMessage"};
    // Tracked apart from the text, since out may already hold some when the call starts and must
    // not get a leading comma for it.
    bool first = true;
    for (int32_t bit = 0; bit < 4; ++bit) {
        if ((kinds & (1u << bit)) == 0)
            continue;
        if (!first)
            out.append(',', 1);
        out.append(array_const_ref<char>(names[bit]));
        first = false;
    }
    return out;
}

bool fromString(array_const_ref<char> text, G722Implementation& out) noexcept
{
    // The bound is the number of names in the table of name(G722Implementation). Were it larger,
    // name would answer "Bug" for the surplus index and that text would be accepted as an
    // implementation.
    for (int32_t i = 0; i < 3; ++i) {
        if (array_const_ref<char>::equals_nocase(text, name(G722Implementation(i)))) {
            out = G722Implementation(i);
            return true;
        }
    }
    return false;
}

VideoSize videoSizeFromString(array_const_ref<char> text) noexcept
{
    for (size_t i = 0; i < std::size(videoSizes); ++i)
        if (array_const_ref<char>::equals_nocase(text, videoSizes[i].name))
            return VideoSize(i + 1);
    return VideoSize::None;
}

void dimensions(VideoSize size, int32_t& width, int32_t& height) noexcept
{
    const int32_t index = int32_t(size) - 1;
    const bool known = index >= 0 && size_t(index) < std::size(videoSizes);
    width = known ? videoSizes[index].width : 0;
    height = known ? videoSizes[index].height : 0;
}

qor::fixed_string<22> opusBandwidthName(int32_t samplingRate)
{
    // Room for the longest outcome: the words take at most 10 characters, a 32-bit decimal with
    // its sign 11.
    qor::fixed_string<22> out;
    switch (samplingRate) {
    case 8000:
        return out.append("Narrowband");
    case 16000:
        return out.append("Wideband");
    case 48000:
        return out.append("Fullband");
    default:
        return out.append_decimal(samplingRate);
    }
}

bool isTelephoneEvent(array_const_ref<char> encodingName) noexcept
{
    // The slash is part of the match, so "telephone-event/8000" passes and a bare
    // "telephone-event" does not.
    return array_const_ref<char>::begins_with_nocase(encodingName, "telephone-event/");
}

// Taking the array by reference fixes the length of 12 at compile time, so a buffer of another
// size does not compile.
void makeZrtpId(unsigned char (&out)[12])
{
    qor::random::fortuna::fill(qor::array_ref<unsigned char>(out, 12));
}

// The entry's number does not appear in the text.
qor::string& InterfaceEntry::appendText(qor::string& out) const
{
    out.append(name).append('[', 1);
    address.append_text(out);
    return out.append('@', 1).append(secondText).append(']', 1);
}

// The arguments come in another order than the fields, with each switch ahead of the number it
// governs. Since bool and int32_t convert into each other silently, two arguments exchanged at a
// call still compile.
CodecOptions::Opus::Opus(int32_t bandwidth_, bool setComplexity_, int32_t complexity_, bool setBitRate_,
                         int32_t bitRate_, bool useInbandFec_, int32_t expectedPacketLoss_, bool useDtx_,
                         bool useVbr_) noexcept
    : bandwidth(bandwidth_),
      complexity(complexity_),
      bitRate(bitRate_),
      expectedPacketLoss(expectedPacketLoss_),
      setComplexity(setComplexity_),
      setBitRate(setBitRate_),
      useInbandFec(useInbandFec_),
      useDtx(useDtx_),
      useVbr(useVbr_)
{
}

qor::xml::tree& CodecOptions::Opus::toLoggingXml(qor::xml::tree& element) const
{
    using namespace LoggingXml;
    // The view points into a temporary string that lasts until the end of this statement, so it
    // must not be stored in a variable for later use.
    setText(element, "Bandwidth", opusBandwidthName(bandwidth).view());
    // Complexity and bit rate are written even when their switches are off, so the log shows the
    // stored number beside the flag.
    setFlag(element, "SetComplexity", setComplexity);
    setNumber(element, "Complexity", complexity);
    setFlag(element, "SetBitRate", setBitRate);
    setNumber(element, "BitRateInBitsPerSecond", bitRate);
    setNumber(element, "ExpectedPacketLossInPercents", expectedPacketLoss);
    setFlag(element, "UseInbandFec", useInbandFec);
    setFlag(element, "UseDtx", useDtx);
    setFlag(element, "UseVbr", useVbr);
    return element;
}

// The fields are listed by hand here, in swap and in toLoggingXml; a new field has to be added to
// each of them separately.
bool operator==(const CodecOptions& a, const CodecOptions& b) noexcept
{
    return a.maximumTransmissionUnit == b.maximumTransmissionUnit && a.packetTime == b.packetTime &&
           a.enforceOurPacketTime == b.enforceOurPacketTime && a.videoWidth == b.videoWidth &&
           a.videoHeight == b.videoHeight && a.videoBitRateMin == b.videoBitRateMin &&
           a.videoBitRateMax == b.videoBitRateMax && a.videoFramesPerSecond == b.videoFramesPerSecond &&
           a.videoDenoiseStrength == b.videoDenoiseStrength && a.opus == b.opus &&
           a.amrwbOctetAligned == b.amrwbOctetAligned && a.codec2Mode == b.codec2Mode &&
           a.g722Implementation == b.g722Implementation && a.g722ShiftValue == b.g722ShiftValue;
}

void CodecOptions::swap(CodecOptions& other) noexcept
{
    using std::swap;
    swap(maximumTransmissionUnit, other.maximumTransmissionUnit);
    swap(packetTime, other.packetTime);
    swap(enforceOurPacketTime, other.enforceOurPacketTime);
    swap(videoWidth, other.videoWidth);
    swap(videoHeight, other.videoHeight);
    swap(videoBitRateMin, other.videoBitRateMin);
    swap(videoBitRateMax, other.videoBitRateMax);
    swap(videoFramesPerSecond, other.videoFramesPerSecond);
    swap(videoDenoiseStrength, other.videoDenoiseStrength);
    swap(opus, other.opus);
    swap(amrwbOctetAligned, other.amrwbOctetAligned);
    swap(codec2Mode, other.codec2Mode);
    swap(g722Implementation, other.g722Implementation);
    swap(g722ShiftValue, other.g722ShiftValue);
}

qor::xml::tree& CodecOptions::toLoggingXml(qor::xml::tree& element) const
{
    using namespace LoggingXml;
    setNumber(element, "MaximumTransmissionUnitInBytes", maximumTransmissionUnit);
    qor::xml::tree& audio = element["Audio"];
    setNumber(audio, "PacketTimeInMilliSeconds", packetTime);
    setFlag(audio, "EnforceOurPacketTime", enforceOurPacketTime);
    qor::xml::tree& video = element["Video"];
    setNumber(video, "FramesPerSecond", videoFramesPerSecond);
    setNumber(video, "DenoiseStrengthInPercents", videoDenoiseStrength);
    qor::xml::tree& size = video["Dimensions"];
    setNumber(size, "Width", videoWidth);
    setNumber(size, "Height", videoHeight);
    qor::xml::tree& bitRate = video["BitRateInBitsPerSecond"];
    setNumber(bitRate, "Min", videoBitRateMin);
    setNumber(bitRate, "Max", videoBitRateMax);
    opus.toLoggingXml(element["Opus"]);
    setFlag(element["Amrwb"], "OctetAlign", amrwbOctetAligned);
    qor::xml::tree& h264 = element["H264"];
    qor::string hex;
    setText(h264, "Sps", hex.append_hex(h264Sps, false));
    // append_hex adds to what is there, so without this the Pps text would begin with the Sps
    // digits.
    hex.clear();
    setText(h264, "Pps", hex.append_hex(h264Pps, false));
    setText(element["Codec2"], "Mode", name(codec2Mode));
    qor::xml::tree& g722 = element["G722"];
    setText(g722, "Implementation", name(g722Implementation));
    setNumber(g722, "ShiftValue", g722ShiftValue);
    return element;
}

// The first count is discarded by the reset without being handed out.
void IntervalCounter::take(uint64_t& second, uint64_t& third) noexcept
{
    second = values[1];
    third = values[2];
    values[0] = values[1] = values[2] = 0;
}

int32_t PeriodLoss::take() noexcept
{
    // Widened to signed 64 bits so that the difference may go below zero and the product with 100
    // cannot overflow. With 50 expected, 48 received gives 4 and 55 received gives -10.
    const int64_t e = expected;
    const int64_t r = received;
    expected = received = 0;
    return e == 0 ? 0 : int32_t((e - r) * 100 / e);
}

int32_t ReportLoss::add(uint32_t currentReceived, uint32_t currentExpected) noexcept
{
    int32_t loss = 0;
    // The first report only sets the starting point, because its totals cover the time before it.
    // If expected then goes from 1000 to 1100 and received from 990 to 1080, the loss is (100 -
    // 90) * 100 / 100 = 10.
    if (hasPrevious) {
        const int64_t e = int64_t(currentExpected) - int64_t(previousExpected);
        const int64_t r = int64_t(currentReceived) - int64_t(previousReceived);
        if (e != 0 && e >= r)
            loss = int32_t((e - r) * 100 / e);
    }
    previousReceived = currentReceived;
    previousExpected = currentExpected;
    hasPrevious = true;
    return loss;
}

void MaximumAndMean::add(double value) noexcept
{
    // The test for an empty count lets a first value below zero become the maximum instead of the
    // initial 0.
    if (count == 0 || value > maximum)
        maximum = value;
    // Uses the count from before this value: a mean of 10 over 2 values becomes (2 * 10 + 16) / 3
    // = 12 when 16 is added.
    mean = (count * mean + value) / (count + 1);
    count += 1;
}

void SequenceTracker::add(uint32_t value) noexcept
{
    if (!started) {
        started = true;
        // Placing base and last one before the first number makes it pass below as an ordinary
        // step ahead of 1, which counts it and sets bit 0.
        base = value - 1;
        last = value - 1;
        seen = 0;
    }
    // The unsigned difference read as signed keeps the order across the wrap: after 0xFFFFFFFF,
    // the number 0 is 1 ahead.
    const int32_t ahead = int32_t(value - last);
    if (ahead > 0) {
        // Shifting a 64-bit value by 64 or more is undefined, and by then the earlier marks would
        // have left the mask anyway. With 10, 12, 11 the mask goes 1, then 101 in binary, then
        // 111, and the count reaches 3.
        seen = ahead >= 64 ? 1 : seen << ahead | 1;
        last = value;
        ++count;
        return;
    }
    const uint32_t behind = last - value;
    // Too old for the mask, at or before the start of the period, or already marked. The first
    // test must stay first, as it keeps the shift in the last one below 64.
    if (behind >= 64 || int32_t(value - base) <= 0 || (seen >> behind & 1) != 0)
        return;
    seen |= uint64_t(1) << behind;
    ++count;
}

void Window12::append(int32_t value) noexcept
{
    // When full, the values move down one place and the oldest falls out, so that slots[0] stays
    // the oldest without a head index.
    if (count == 12) {
        for (int32_t i = 1; i < 12; ++i)
            slots[i - 1] = slots[i];
        --count;
    }
    slots[count++] = value;
}

double meanOfFixed16(array_const_ref<uint32_t> values) noexcept
{
    double sum = 0;
    // Number of values times 2^16, so one division per value both averages and removes the
    // fixed-point scale: 65536 and 131072 give 0.5 + 1 = 1.5. For no values it is 0, but the loop
    // then never divides by it.
    const double scale = double(values.size()) * 65536.0;
    for (uint32_t v : values)
        sum += double(v) / scale;
    return sum;
}

namespace Private
{
namespace
{
constexpr int32_t initialRoom = 128;
constexpr int32_t reanchorSpan = 50;
constexpr int32_t maxEqualSteps = 1000000;

int64_t deviation(const ArrivalDelayEstimator::Sample& s) noexcept
{
    return std::llabs(s.remote - s.local);
}
} // namespace

ArrivalDelayEstimator::ArrivalDelayEstimator(int32_t windowMilliseconds, int32_t resetThresholdMilliseconds,
                                             bool reanchor)
    : mWindow(int64_t(windowMilliseconds) * 1000),
      mResetThreshold(int64_t(resetThresholdMilliseconds) * 1000),
      mReanchor(reanchor)
{
    resetRoom();
}

void ArrivalDelayEstimator::resetRoom()
{
    // The test of mRing speaks for mPeaks too, because both are resized together here and in grow.
    // Heads and counts are left alone; the callers set them.
    if (mRing.size() == initialRoom)
        return;
    mRing.resize(0);
    mRing.resize(initialRoom);
    mPeaks.resize(0);
    mPeaks.resize(initialRoom);
}

// Back to the state before the first sample, with window, threshold and re-anchoring choice kept.
// The next sample supplies new origins.
void ArrivalDelayEstimator::clear()
{
    resetRoom();
    mHead = mCount = 0;
    mPushed = 0;
    mPeakHead = mPeakCount = 0;
    mLocalOrigin = mRemoteOrigin = 0;
    mStarted = false;
    mMaximum = 0;
    mLastStep = 0;
    mEqualSteps = 0;
    mLastOffset = 0;
    mEqualOffsets = 0;
}

// The newest sample ends every peak that is not larger. A queue it empties starts again at the first slot, so
// that a steady stream's single peak stays in one place instead of walking through the whole ring. The state
// is worked in locals: a store into the ring could otherwise be taken to change the members.
void ArrivalDelayEstimator::pushPeak(int64_t d) noexcept
{
    Peak* const peaks = mPeaks.data();
    const int32_t size = mPeaks.size();
    const auto wrap = [size](int32_t i) { return i < size ? i : i - size; };
    // Relies on mPushed already counting the new sample, which push and rebuildPeaks see to.
    const int64_t sequence = mPushed - 1;
    int32_t head = mPeakHead;
    int32_t count = mPeakCount;
    // An equal deviation is ended too, since the newer sample stays in the window longer.
    // Deviations 5, 3, 4 leave the peaks 5, 4: the 4 ends the 3, and becomes the maximum once the
    // 5 is dropped.
    while (count > 0 && peaks[wrap(head + count - 1)].deviation <= d)
        --count;
    if (count == 0)
        head = 0;
    // There is room without a check, as the peaks are never more than the samples and both rings
    // have the same size.
    peaks[wrap(head + count)] = {sequence, d};
    mPeakHead = head;
    mPeakCount = count + 1;
}

void ArrivalDelayEstimator::rebuildPeaks() noexcept
{
    const int32_t count = mCount;
    mPeakHead = mPeakCount = 0;
    // Winds the sequence back to the oldest sample and counts up again, so mPushed ends where it
    // started and the numbers match what dropOldest derives from mPushed - mCount.
    mPushed -= count;
    for (mCount = 1; mCount <= count; ++mCount) {
        ++mPushed;
        pushPeak(deviation(at(mCount - 1)));
    }
    mCount = count;
    mMaximum = peakDeviation();
}

[[gnu::noinline]] void ArrivalDelayEstimator::grow()
{
    // From 128 the room goes to 193, then 290. Sequence numbers count pushes and not slots, so the
    // peaks stay valid after the move.
    const int32_t room = mRing.size() + mRing.size() / 2 + 1;
    qor::array<Sample> grown;
    grown.resize(room);
    for (int32_t i = 0; i < mCount; ++i)
        grown[i] = at(i);
    qor::array<Peak> peaks;
    peaks.resize(room);
    for (int32_t i = 0; i < mPeakCount; ++i)
        peaks[i] = peak(i);
    mRing = std::move(grown);
    mHead = 0;
    mPeaks = std::move(peaks);
    mPeakHead = 0;
}

void ArrivalDelayEstimator::push(const Sample& sample, int64_t d)
{
    if (mCount == mRing.size())
        grow();
    // Taken after grow, which changes head and size, and before the count rises. In a full ring
    // this slot would be the oldest sample's.
    const int32_t tail = slot(mCount);
    ++mCount;
    ++mPushed;
    mRing[tail] = sample;
    pushPeak(d);
}

// The peaks go with the samples that held them. The state is worked in locals, as in pushPeak.
void ArrivalDelayEstimator::dropOldest(int32_t n) noexcept
{
    const Peak* const peaks = mPeaks.data();
    const int32_t peakSize = mPeaks.size();
    int32_t peakHead = mPeakHead;
    int32_t peakCount = mPeakCount;
    // With 10 pushed and 4 held, the oldest has sequence 6, and n = 2 drops 6 and 7. Peaks are
    // ordered by sequence, so comparing the front one is enough.
    for (int64_t oldest = mPushed - mCount, end = oldest + n; oldest < end; ++oldest)
        if (peakCount > 0 && peaks[peakHead].sequence == oldest) {
            peakHead = peakHead + 1 < peakSize ? peakHead + 1 : 0;
            --peakCount;
        }
    mPeakHead = peakHead;
    mPeakCount = peakCount;
    mHead = slot(n);
    mCount -= n;
}

inline bool ArrivalDelayEstimator::dropBefore(int64_t start) noexcept
{
    const Sample* const ring = mRing.data();
    const int32_t size = mRing.size();
    const int64_t origin = mLocalOrigin;
    int32_t n = 0;
    // Stops at the first sample inside the window, so the cost is that of the samples dropped and
    // not of the whole ring.
    for (int32_t i = mHead; n < mCount && origin + ring[i].local < start; i = i + 1 < size ? i + 1 : 0)
        ++n;
    if (n == 0)
        return false;
    dropOldest(n);
    return true;
}

// The maximum is the largest deviation in the ring at every step: raised by a larger new sample, and
// taken from the peaks when pruning drops the sample that held it.
void ArrivalDelayEstimator::addSample(int64_t localMicroseconds, int64_t remoteMicroseconds)
{
    if (!mStarted) {
        mStarted = true;
        mLocalOrigin = localMicroseconds;
        mRemoteOrigin = remoteMicroseconds;
    }
    const Sample sample{localMicroseconds - mLocalOrigin, remoteMicroseconds - mRemoteOrigin};
    const int64_t d = deviation(sample);
    if (d > mMaximum) {
        // The offending sample is not stored either: the history empties, and the following sample
        // becomes the new origin with deviation 0.
        if (d > mResetThreshold) {
            clear();
            return;
        }
        mMaximum = d;
    }
    push(sample, d);

    // With a window of 2000 milliseconds, a sample at 5000000 drops those before 3000000.
    const bool dropped = dropBefore(localMicroseconds - mWindow);
    if (dropped)
        mMaximum = peakDeviation();
    // The runs of equal offsets and steps serve re-anchoring alone.
    if (!mReanchor)
        return;
    const int64_t offset = sample.remote - sample.local;
    mEqualOffsets = mEqualOffsets > 0 && offset == mLastOffset ? mEqualOffsets + 1 : 1;
    mLastOffset = offset;
    // A run cannot be longer than the history that is left after pruning.
    if (dropped)
        mEqualOffsets = std::min(mEqualOffsets, mCount);

    if (mCount >= 2) {
        const int64_t step = at(mCount - 1).remote - at(mCount - 2).remote;
        // The cap keeps the counter from overflowing on a long steady stream; only whether it
        // exceeds reanchorSpan matters.
        mEqualSteps = step == mLastStep && mEqualSteps > 0 ? std::min(mEqualSteps + 1, maxEqualSteps) : 1;
        mLastStep = step;
    } else {
        mLastStep = 0;
        mEqualSteps = 0;
    }

    // The count is tested as well because pruning can leave fewer samples than the run of steps,
    // and reanchor reads the newest 50 by index.
    if (mEqualSteps > reanchorSpan && mCount >= reanchorSpan) {
        // A steady stream already anchored re-anchors on a mean of 0 on every packet: that only keeps the
        // samples before the newest, which taking samples off the ends does without rebuilding the history.
        if (mEqualOffsets >= reanchorSpan && mLastOffset == 0) {
            // Computed before the newest is taken back. From 80 samples, 50 are kept: 79 remain
            // after the next line, and dropOldest then removes 29. From exactly 50, 49 are kept
            // and none is dropped.
            const int32_t kept = std::min(reanchorSpan, mCount - 1);
            dropNewestOfZeroRun();
            dropOldest(mCount - kept);
            mMaximum = peakDeviation();
            mEqualOffsets = std::min(mEqualOffsets - 1, mCount);
        } else {
            reanchor();
        }
    }
}

// The newest sample is always the last peak; the one before it, of deviation 0 as well, was ended by it and is
// below every peak left, so it takes the newest's place.
void ArrivalDelayEstimator::dropNewestOfZeroRun() noexcept
{
    --mCount;
    --mPushed;
    // The slot given up is simply overwritten by the next push, which will also reuse its sequence
    // number; the peak must therefore carry the number of the sample now newest.
    peak(mPeakCount - 1).sequence = mPushed - 1;
}

// Recounts from the newest sample backwards. Needed after reanchor, where subtracting the mean
// changes the offsets the running count was based on.
void ArrivalDelayEstimator::countEqualOffsets() noexcept
{
    mEqualOffsets = 0;
    if (mCount == 0)
        return;
    mLastOffset = at(mCount - 1).remote - at(mCount - 1).local;
    while (mEqualOffsets < mCount &&
           at(mCount - 1 - mEqualOffsets).remote - at(mCount - 1 - mEqualOffsets).local == mLastOffset)
        ++mEqualOffsets;
}

// The kept samples move to the front of the same storage: re-anchoring repeats on every packet of a steady
// stream, and must not allocate each time.
void ArrivalDelayEstimator::reanchor()
{
    int64_t sum = 0;
    for (int32_t i = mCount - reanchorSpan; i < mCount; ++i)
        sum += at(i).remote - at(i).local;
    const int64_t mean = sum / reanchorSpan;
    // The sum over 400 is an eighth of the mean of 50. For a mean of 8000 the sum is 400000 and
    // the tolerance 1000, so offsets from 7000 to 9000 pass; one outside leaves the history
    // untouched.
    const int64_t tolerance = std::llabs(sum / 400);
    for (int32_t i = mCount - reanchorSpan; i < mCount; ++i)
        if (std::llabs(at(i).remote - at(i).local - mean) > tolerance)
            return;
    const int32_t kept = std::min(reanchorSpan, mCount - 1);
    // Copied out first, because resetRoom may resize the ring and the copy back overwrites its
    // front. The newest sample is not among those kept.
    Sample held[reanchorSpan];
    for (int32_t i = 0; i < kept; ++i) {
        held[i] = at(mCount - 1 - kept + i);
        held[i].remote -= mean;
    }
    resetRoom();
    std::copy_n(held, kept, mRing.data());
    mHead = 0;
    mCount = kept;
    mPushed = kept;
    // Balances the mean subtracted from the kept samples: origin plus remote is the same time as
    // before, so later samples are measured on the same scale as these.
    mRemoteOrigin += mean;
    // Needs the ring, mCount and mPushed set above; with mPushed equal to kept, the sequence
    // numbers start again at 0.
    rebuildPeaks();
    countEqualOffsets();
}

// A copy, with times relative to the current origins; after a re-anchoring the remote times have
// the mean taken off.
qor::array<ArrivalDelayEstimator::Sample> ArrivalDelayEstimator::samples() const
{
    qor::array<Sample> out;
    for (int32_t i = 0; i < mCount; ++i)
        out.push_back(at(i));
    return out;
}
} // namespace Private
} // namespace Rtp

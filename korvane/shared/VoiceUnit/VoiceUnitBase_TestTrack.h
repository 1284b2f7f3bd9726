// The audio console's test track: channels on the voice unit's four probes that play a file into the microphone
// path, loop the sent audio back (in memory or over a UDP cross-over), shunt the microphone to the loudspeaker and
// record the output; the composite tests and the file tests built on it.
#pragma once

#include "VoiceUnit/VoiceUnitBase.h"
#include "core/qor_noncopyable.h"
#include "core/qor_relaxed.h"
#include "core/qor_string.h"
#include "core/qor_thread.h"
#include "core/qor_thread_light_mutex.h"

#include <cstdint>
#include <string>
#include <vector>

// The console's track and its operations. The current track is the console thread's; each channel's buffer is
// shared with the I/O threads and the test timer under the channel's lock.
struct VoiceUnitBase::Console
{
    class Track;

    // One hooked probe: the callback it replaced, a buffer of interleaved frames with a play or fill position, the
    // buffer's format and the share of the live signal when the buffer is mixed in. Attached on construction and
    // detached on destruction on the console thread; `process` runs on the probe's I/O thread. Owned by its track.
    class Probe : qor::noncopyable
    {
    public:
        // Two channels at the rate until the track sets the channel's format.
        Probe(Track& track, int32_t index, int32_t rate);
        // Frees the buffer and gives the replaced callback back to the unit's probe.
        virtual ~Probe();
        virtual void process(int16_t* samples, int32_t count);

        // The replaced callback fills the block, then the buffer's frames from the position are mixed in.
        void playInto(int16_t* samples, int32_t count);
        // The block's frames are copied to the buffer from the position, then the replaced callback gets it.
        void recordFrom(int16_t* samples, int32_t count);
        // Room for `frames` more frames after the buffer's end.
        void grow(int64_t frames);
        // The frames converted to this channel's format and written after the buffer's end.
        void append(const int16_t* samples, int32_t count, int32_t rate, int32_t channels);
        // Drops the frames before the position.
        void compact();
        // The file converted to this channel's format with its gain; false, reported, when it cannot be read.
        bool load(const char* path, bool clear);
        void empty();

        void setFormat(int32_t channels, int32_t rate);
        int32_t channels() const noexcept { return mChannels; }
        int32_t rate() const noexcept { return mRate; }
        int32_t fileRate() const noexcept { return mFileRate; }
        void setFileRate(int32_t rate) noexcept { mFileRate = rate; }
        int32_t index() const noexcept { return mIndex; }
        int64_t length();
        int64_t position();
        // A copy of the buffer's frames.
        std::vector<int16_t> frames();

        qor::relaxed<int32_t> mix{0};
        qor::relaxed<float> gain{1.0f};

    protected:
        friend class Track;
        void growHeld(int64_t frames);

        Track& mTrack;
        qor::thread::light_mutex mLock;
        ProbeCallback mSaved;
        std::vector<int16_t> mBuffer;
        int64_t mLength = 0;
        int64_t mPosition = 0;
        qor::relaxed<int32_t> mChannels{2};
        qor::relaxed<int32_t> mRate{16000};
        qor::relaxed<int32_t> mFileRate{0};
        const int32_t mIndex;
    };

    // The microphone's channel: the file plays again each time it ends while the loop flag is set.
    class Input final : public Probe
    {
    public:
        using Probe::Probe;
        qor::relaxed<bool> loop{true};
        qor::relaxed<int32_t> plays{0};
    };

    // Where captured audio leaves for the media path.
    class Send final : public Probe
    {
    public:
        using Probe::Probe;
    };

    // The send and return channels with the loop between them and the cross-over's sockets (-1 for none). The
    // sockets are used under their channel's lock: sending by the capture thread, receiving by the render thread.
    class Loopback : qor::noncopyable
    {
    public:
        explicit Loopback(Track& track);
        // Closes both sockets.
        ~Loopback();

        Send send;
        Probe back;
        qor::relaxed<bool> shunt{false};
        qor::relaxed<bool> loopback{false};
        qor::relaxed<int64_t> receiver{-1};
        qor::relaxed<int64_t> sender{-1};
        qor::relaxed<int64_t> receivedPackets{0};
        qor::relaxed<int64_t> sentPackets{0};
        qor::relaxed<int64_t> receivedBytes{0};
        qor::relaxed<int64_t> sentBytes{0};
    };

    // The four channels and the track's flags. Made and ended on the console thread; the I/O threads run its
    // handler, the test timer its end of test. Owned by the console as its current track.
    class Track : qor::noncopyable
    {
    public:
        // Attaches the channels (making the unit when none exists) and sets their formats from the unit's
        // configurations.
        Track();
        // Ends the test timer, stops and deletes the unit after handing its probes back, then detaches.
        ~Track();

        // The block a channel received.
        void handle(Probe& channel, int16_t* samples, int32_t count);
        // The track's figures, then the system status text.
        bool status(qor::string& out);
        // Runs the test timer of composite test `n` on a thread of its own.
        void startTimer(int32_t n);
        // Waits for the test timer to end.
        void joinTimer();
        // The cross-over: "local remote", each "address:port"; port -1 closes that side.
        void crossOver(const std::string& text);

        Input input;
        Loopback loopback;
        Probe output;
        qor::relaxed<bool> record{false};
        qor::relaxed<bool> exit{false};
        qor::relaxed<bool> exited{false};
        qor::relaxed<bool> progress{false};

    private:
        // `capturing` is the unit's capture flag, or null without a unit.
        void timer(int32_t n, const qor::relaxed<bool>* capturing);
        // Opens one side; true when the port is -1 or the socket is open.
        bool openSide(const std::string& address, int32_t port, bool receiver);

        qor::relaxed<bool> mReady{false};
        qor::thread::thread_handle mTimer;
    };

    // Prints to the console's output and flushes it.
    [[gnu::format(printf, 1, 2)]] static void print(const char* format, ...);
    // The integer at the text as the console reads one: leading blanks, a sign and digits; 0 without digits, the
    // nearest 32-bit value past the range.
    static int32_t number(const char* text);
    // "ON" or "OFF".
    static const char* onOff(bool value) noexcept;
    // The flag's new state.
    static bool toggle(qor::relaxed<bool>& flag) noexcept;

    // The console's current track, or null.
    static Track* host() noexcept;
    // Ends the current track (and so the unit) and takes this one, or none.
    static void setHost(Track* track);

    // The input buffer against the recorded output: the matched frame count after leading silence, -1 when a
    // buffer is missing, -2 when one side holds only silence, -3 when the walk ended without a match.
    static int32_t compare(const std::vector<int16_t>& input, int32_t inputChannels, const std::vector<int16_t>& output,
                           int32_t outputChannels, const char*& text);
    // The seventeen cases of the frame converter; the number that failed.
    static int32_t resampleSelfTest();
    static void compositeTest(int32_t n);
    // "ns" and "rs": the rest of the line after the command's digit.
    static void noiseSuppressionTest(int32_t level, const std::string& arguments);
    static void resampleFileTest(int32_t channels, const std::string& arguments);

    // Platform: a non-blocking UDP socket with address reuse, bound (receiver) or connected (sender) to the
    // numeric address and port; -1 when that fails.
    static int64_t openCrossOverSocket(const char* address, int32_t port, bool receiver);
    static void closeCrossOverSocket(int64_t socket) noexcept;
    // Platform: the bytes moved as one datagram, 0 when the socket would block, -1 (printed) on another error.
    static int64_t sendCrossOver(int64_t socket, const int16_t* samples, int32_t count);
    static int64_t receiveCrossOver(int64_t socket, int16_t* samples, int32_t count);
    // Platform: names the calling thread "Audio test<n>".
    static void nameTestThread(int32_t n) noexcept;
};

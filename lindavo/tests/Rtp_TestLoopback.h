// Our session on network streams over real media sockets on 127.0.0.1, on the platform loop; with the audio I/O of
// the mixer over a device that the test plays: a tone into the microphone, the speaker's samples kept.
#pragma once

#include "Rtp_TestAudioIo.h"
#include "Rtp_TestSession.h"
#include "Rtp_TestTone.h"
#include "Rtp_TestZrtp.h"
#include "core/qor_message_loop.h"
#include "qor_test_dispatcher.h"
#include "qor_test_peer.h"
#include "qor_test_sockets.h"

#include "net/qor_net_low_latency_sockets.h"
#include "rtp/Rtp_AudioCodecs.h"
#include "rtp/Rtp_Network.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace Rtp::Test
{
// The loopback interface, up, with 127.0.0.1.
inline qor::network::interface_info loopbackInterface()
{
    qor::network::interface_info lo;
    lo.name = "lo";
    lo.address = qor::test::loopback(0);
    lo.prefix_length = 8;
    lo.flags = qor::network::interface_flags::up;
    return lo;
}

// The media sockets bind on that interface alone.
inline Shared::InterfaceRating interfaceOnly(const qor::network::interface_info& only)
{
    return [only](qor::network::interface_snapshot& list, qor::array_const_ref<char>,
                  const HintAddresses::SignallingChannel&) {
        list.clear();
        list.push_back(only);
    };
}

// The media sockets bind on 127.0.0.1 alone.
inline Shared::InterfaceRating loopbackOnly()
{
    return interfaceOnly(loopbackInterface());
}

// A device that the test plays, under the audio mixer made over it: a tone into the microphone, the speaker's
// samples kept.
struct ToneDevice
{
    explicit ToneDevice(int32_t tone) : toneHz(tone) {}

    // The mixer over the device, for the media of one side; the device outlives it.
    qor::auto_ptr<Private::AudioIo> makeMixer(const char* codecs = "0,9,111")
    {
        mixer = new Private::AudioIoMixer(Codec::createAudioCodecInfos(codecs), device);
        return qor::auto_ptr<Private::AudioIo>(mixer);
    }
    // 20 ms of the device: the tone into the microphone, the speaker's samples kept.
    void playBlock()
    {
        if (!mixer)
            return;
        int16_t block[160];
        for (int16_t& sample : block)
            sample = int16_t(8000 * std::sin(2 * std::numbers::pi * toneHz * double(phase++) / 8000));
        mixer->audioDataSinkWrite(8000, block, 160);
        const int32_t read = mixer->audioDataSourceRead(8000, block, 160, 0, 0);
        played.insert(played.end(), block, block + read);
        played.resize(played.size() + size_t(160 - read));
    }
    // The strongest frequency heard lately.
    int32_t heardHz() const { return rtp_test::recentPeak(played.data(), played.size(), 8000); }

    const int32_t toneHz;
    int64_t phase = 0;
    std::vector<int16_t> played;
    AudioDevice device;
    Private::AudioIoMixer* mixer = nullptr;
};

struct LoopbackSide : ToneDevice
{
    // With `tone` in Hz the audio I/O is the mixer, which hears that tone and codes the codecs listed; without it
    // the tests' fake. With an MSRP user agent the session offers the text-message stream too. ZRTP keeps its
    // secrets in `cache`, or in the one given. With a platform factory the media goes through the platform's
    // media sockets instead of `sockets`.
    LoopbackSide(const qor::shared_ptr<qor::network::low_latency::communicator>& sockets, Direction direction,
                 uint16_t port, qor::auto_ptr<Settings> settings = rtp_test::defaultSettings(), int32_t tone = 0,
                 unsigned char zid = 0x11, Msrp::Core::UserAgent* msrp = nullptr, const char* codecs = "0,9,111",
                 Bridge::Zrtp::ICache* zrtpCache = nullptr,
                 Private::UdpSocket::PlatformSocketFactory platformFactory = nullptr)
        : ToneDevice(tone), cache(zid)
    {
        qor::auto_ptr<Private::AudioIo> audio;
        if (tone) {
            audio = makeMixer(codecs);
        } else {
            fake->maker.makes = true;
            audio = qor::auto_ptr<Private::AudioIo>(fake);
            fake = nullptr;
        }
        Private::UdpSocket::Context context;
        context.sockets = sockets.get();
        context.platformSockets = platformFactory != nullptr;
        context.platformFactory = platformFactory;
        shared = new Shared(dispatcher, std::move(audio), {},
                            qor::auto_ptr<Private::NetworkFactory>(new Private::NetworkStreamFactory(
                                context, zrtpCache ? zrtpCache : &cache, &totalHashes)));
        shared->addReference();
        shared->setInterfaceRating(loopbackOnly());
        settings->rtpPortRangeStart = port;
        settings->rtpPortRangeEnd = uint16_t(port + 2);
        const MediaKinds media = MediaKind::Audio | (msrp ? MediaKind::TextMessage : 0);
        session.reset(
            new Session(*shared, 1, std::move(settings), direction, HoldState::Active, media, msrp, "Call[1]"));
        session->setSignallingChannel({qor::test::loopback(5060), qor::test::loopback(5062)});
    }
    ~LoopbackSide()
    {
        session.reset();
        shared->release();
        delete fake;
    }

    Session::Statistics statistics()
    {
        Session::Statistics out;
        session->updateStats(out);
        return out;
    }

    qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    rtp_test::FakeAudioIo* fake = new rtp_test::FakeAudioIo;
    MemoryCache cache;
    Private::ZrtpTotalHashes totalHashes;
    Shared* shared = nullptr;
    qor::auto_ptr<Session> session;
};

// An even port below 65000 for RTP, free when asked and reserved with its odd neighbour for RTCP, so that no
// parallel test starts a peer on either before the session binds them.
inline uint16_t evenFreePort()
{
    uint16_t port = qor::test::free_port(true);
    while (port % 2 != 0 || port > 65000)
        port = qor::test::free_port(true);
    return port;
}

// An even free port whose pair stays clear of another side's.
inline uint16_t portApartFrom(uint16_t other)
{
    uint16_t port = evenFreePort();
    while (port >= other - 2 && port <= other + 2)
        port = evenFreePort();
    return port;
}
} // namespace Rtp::Test

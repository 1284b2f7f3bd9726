/*
 * Checks the registry that the calls of all user agents share: its call numbers, its list of live
 * calls, its codec catalogue and the media networks it makes. The registry is counted by
 * reference; the engine's handle holds one reference and each live call entry another, so an entry
 * can outlast the handle. The first tests work on the registry itself through Registry, the later
 * ones through the Siphone::Shared handle.
 */
#include "Rtp_TestLoopback.h"
#include "Rtp_TestSession.h"

#include "siphone/Siphone_Shared.h"

#include <gtest/gtest.h>

namespace
{
// The registry as the engine's handle holds it: one reference, given back at the end.
struct Registry
{
    Registry() : registry(*new Siphone::Private::Shared(nullptr, dispatcher, platform())) { registry.addReference(); }
    // A copy would give back the same single reference a second time.
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;
    ~Registry() { registry.release(); }

    // Publishing two codecs, out of order.
    static rtp_test::FakeAudioIo* audio()
    {
        // Returned as a raw pointer that the caller must take over, as platform() does by wrapping
        // it in an auto_ptr.
        rtp_test::FakeAudioIo* io = new rtp_test::FakeAudioIo;
        io->list.push_back(rtp_test::codec("9"));
        io->list.push_back(rtp_test::codec("0"));
        for (Rtp::Codec::Description& d : io->list)
            d.media = Rtp::Codec::Media::Audio;
        return io;
    }
    static Siphone::Platform platform()
    {
        return {.audio = qor::auto_ptr<Siphone::Platform::AudioIo>(audio()),
                .video = qor::auto_ptr<Siphone::Platform::VideoIo>(new rtp_test::FakeVideoIo),
                .networks = qor::auto_ptr<Siphone::Platform::NetworkFactory>(new rtp_test::FakeNetworks)};
    }

    // Must stay declared before registry, whose initialiser passes it on: members are built in
    // declaration order.
    qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    Siphone::Private::Shared& registry;
};

using Kind = Siphone::Private::Shared::Kind;
using Siphone::Private::BasicCall;

// Makes distinct addresses, such as 0x2000 for 2, that can be stored and compared. No call lives
// there, so they must never be dereferenced.
BasicCall* fake(int n)
{
    return reinterpret_cast<BasicCall*>(uintptr_t(0x1000 * n));
}

TEST(SiphoneShared, NumbersCallsAndListsThemInCreationOrder)
{
    Registry r;
    Siphone::Private::Shared& registry = r.registry;
    EXPECT_EQ(registry.references(), 1);
    EXPECT_EQ(registry.takeCallNumber(), 1u);
    EXPECT_EQ(registry.takeCallNumber(), 2u);
    EXPECT_EQ(registry.takeCallNumber(), 3u);

    qor::shared_ptr<Siphone::Private::Shared::CallEntry> a = registry.add(Kind::Sip, fake(1));
    qor::shared_ptr<Siphone::Private::Shared::CallEntry> b = registry.add(Kind::Xmpp, fake(2));
    qor::shared_ptr<Siphone::Private::Shared::CallEntry> c = registry.add(Kind::Sip, fake(3));
    qor::shared_ptr<Siphone::Private::Shared::CallEntry> d = registry.add(Kind::Sip, fake(4));
    EXPECT_EQ(registry.activeCallCount(), 4);
    // One reference for the handle and one for each of the four entries.
    EXPECT_EQ(registry.references(), 5);
    ASSERT_EQ(registry.calls(Kind::Sip).size(), 3);
    // Each kind has its own list: the XMPP call was added second of all but is at index 0 here.
    EXPECT_EQ(registry.calls(Kind::Xmpp)[0], fake(2));

    // The last share takes the call out; the others keep their order.
    qor::shared_ptr<Siphone::Private::Shared::CallEntry> share = c;
    // Only one of two shares goes, so the call stays listed until share is emptied as well.
    c = {};
    EXPECT_EQ(registry.calls(Kind::Sip).size(), 3);
    share = {};
    ASSERT_EQ(registry.calls(Kind::Sip).size(), 2);
    EXPECT_EQ(registry.calls(Kind::Sip)[0], fake(1));
    EXPECT_EQ(registry.calls(Kind::Sip)[1], fake(4));
    b = {};
    EXPECT_EQ(registry.activeCallCount(), 2);
    // The entries a and d are left, plus the handle's own reference.
    EXPECT_EQ(registry.references(), 3);
}

TEST(SiphoneShared, ACallEntryKeepsTheRegistryAfterTheEnginesHandle)
{
    // Declared outside the block so that it outlives r; after the block its reference is the only
    // one left on the registry.
    qor::shared_ptr<Siphone::Private::Shared::CallEntry> entry;
    {
        Registry r;
        entry = r.registry.add(Kind::Sip, fake(1));
    }
    // Released with the entry, under the sanitizers' eyes.
    entry = {};
}

TEST(SiphoneShared, LooksUpCodecsByExactIdentifier)
{
    const qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    Siphone::Shared shared(nullptr, dispatcher, Registry::platform());
    ASSERT_EQ(shared.audioCodecs().size(), 2);
    // audio() lists "9" before "0", so finding "0" in front shows that the catalogue was put in
    // order.
    EXPECT_EQ(shared.audioCodecs()[0].identifier, qor::string("0"));
    const Rtp::Codec::Description* found = shared.findAudioCodec("9");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->identifier, qor::string("9"));
    // "9" is a prefix of "99" and still no match; an empty identifier finds nothing either.
    EXPECT_EQ(shared.findAudioCodec("99"), nullptr);
    EXPECT_EQ(shared.findAudioCodec(""), nullptr);
    EXPECT_EQ(shared.findVideoCodec(""), nullptr);
}

// The engine's registry runs the calls' media on network streams over the platform's media sockets.
TEST(SiphoneShared, TheEnginesRegistryMakesNetworkStreamsOnThePlatformsSockets)
{
    // Made first and therefore destroyed last, after the registry and the stream that work on it.
    qor::message_loop loop;
    const qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    // Handed over by address, so it has to be declared before shared and outlive it.
    Rtp::Test::MemoryCache cache(0x42);
    Siphone::Shared shared(
        nullptr, dispatcher,
        {.audio = qor::auto_ptr<Siphone::Platform::AudioIo>(Registry::audio()), .zrtpCache = &cache});
    const uint16_t port = Rtp::Test::evenFreePort();
    Rtp::Settings settings;
    // The range begins at the port found free, and the stream is expected to take exactly that
    // one.
    settings.rtpPortRangeStart = port;
    settings.rtpPortRangeEnd = uint16_t(port + 2);
    qor::network::interface_snapshot interfaces;
    interfaces.push_back(Rtp::Test::loopbackInterface());
    Rtp::Private::StreamState state;
    Rtp::Private::NetworkParameters parameters;
    // State, settings and interfaces are passed by address, so these locals must live as long as
    // the network made from them.
    parameters.streamState = &state;
    parameters.settings = &settings;
    parameters.interfaces = &interfaces;
    parameters.dispatcher = dispatcher;
    qor::auto_ptr<Rtp::Private::Network> network = shared.rtp().networks().create(parameters);
    // Tells a real network stream from any other Network; no network factory was given in the
    // platform above.
    Rtp::Private::NetworkStream* stream = dynamic_cast<Rtp::Private::NetworkStream*>(network.get());
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->rtpPort(), port);
    EXPECT_TRUE(
        qor::message_loop::run_until([&] { return stream->state() == Rtp::Private::Network::State::Ready; }, 5000));
    // The stream pointer looks into this object and is dead from here on.
    network.reset();
}
} // namespace

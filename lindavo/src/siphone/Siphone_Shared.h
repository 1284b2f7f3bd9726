// The process-wide registry of the phone user agents: call numbers, the live calls of every account, and what
// their media sessions and SIP agents share.
#pragma once

#include "rtp/Rtp_AudioIoMixer.h"
#include "rtp/Rtp_Session.h"
#include "sipua/Sip_Shared.h"

#include "core/qor_array.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_message.h"
#include "core/qor_shared_ptr.h"
#include "crypto/qor_random_uniform.h"
#include "net/qor_net_communicator2.h"
#include "net/qor_net_low_latency_sockets.h"

#include <cstdint>

namespace Siphone
{
// What the platform lends the phones of a process: the media I/O over its audio and video devices and the networks the
// calls' media travels on. A value, handed to the registry once on the engine's loop thread; the registry owns its
// parts from then on.
struct Platform
{
    // The kinds a platform implements or picks, under the names a program uses.
    using AudioIo = Rtp::Private::AudioIo;
    using VideoIo = Rtp::Private::VideoIo;
    using NetworkFactory = Rtp::Private::NetworkFactory;
    // The stack's audio I/O for a platform with one sound device: every call mixed onto the device it opens.
    using AudioMixer = Rtp::Private::AudioIoMixer;
    using AudioDevice = Rtp::Bridge::AudioIo::IDevice;

    // Null: no audio, no video.
    qor::auto_ptr<AudioIo> audio{};
    qor::auto_ptr<VideoIo> video{};
    // Null: network streams over the platform's media sockets, which the registry keeps; ZRTP keeps its retained
    // secrets in the cache then (borrowed; null keeps none).
    qor::auto_ptr<NetworkFactory> networks{};
    Rtp::Bridge::Zrtp::ICache* zrtpCache = nullptr;
};

namespace Private
{
class BasicCall;

// The registry behind Siphone::Shared: the calls of every account, the call numbers, and what the SIP agents and media
// sessions share. Runs on the engine's loop thread; the handle and each live call share it, and the last to go releases
// it.
class Shared
{
public:
    enum class Kind : int32_t
    {
        Sip = 0,
        Xmpp = 1,
    };

    // A call's place in its list; the last share takes the call out and releases the registry.
    class CallEntry
    {
    public:
        CallEntry(Shared& registry, Kind kind, BasicCall* call);
        CallEntry(const CallEntry&) = delete;
        CallEntry& operator=(const CallEntry&) = delete;
        ~CallEntry();

    private:
        Shared& mRegistry;
        Kind mKind;
        BasicCall* mCall;
    };

    Shared(qor::network::communicator2* communicator, const qor::shared_ptr<qor::message::dispatcher>& dispatcher,
           Platform platform);
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

    void addReference() noexcept { ++mReferences; }
    // The last reference destroys the registry.
    void release() noexcept;
    int32_t references() const noexcept { return mReferences; }

    // The number of the next media session: 1 for the process's first call.
    uint32_t takeCallNumber() noexcept { return mCallCounter++; }
    qor::shared_ptr<CallEntry> add(Kind kind, BasicCall* call);
    // In creation order.
    qor::array_const_ref<BasicCall*> calls(Kind kind) const noexcept
    {
        return kind == Kind::Sip ? mSipCalls : mXmppCalls;
    }
    int32_t activeCallCount() const noexcept { return mSipCalls.size() + mXmppCalls.size(); }

    qor::network::communicator2* communicator() const noexcept { return mCommunicator; }
    const qor::shared_ptr<qor::message::dispatcher>& dispatcher() const noexcept { return mDispatcher; }
    ::Sip::Global& sipGlobal() noexcept { return mSipGlobal; }
    // For the random delays and identifiers of the calls.
    qor::random::uniform::generator& random() noexcept { return mRandom.get(); }
    Rtp::Shared& rtp() noexcept { return *mRtp; }
    // The cache the platform lent the network streams the registry made; null when it lent none or brought its own
    // network streams.
    Rtp::Bridge::Zrtp::ICache* zrtpCache() const noexcept { return mZrtpCache; }
    // Exact match of the identifier in the shared catalogue; null when absent.
    const Rtp::Codec::Description* findAudioCodec(qor::array_const_ref<char> identifier) const noexcept;
    const Rtp::Codec::Description* findVideoCodec(qor::array_const_ref<char> identifier) const noexcept;
    // Replaces the audio or video codec list of one network profile (0 Wi-Fi, 1 mobile data) by the catalogue's
    // entries of the identifiers; unknown ones are left out. False for another profile.
    bool setProfileCodecs(Rtp::Settings& settings, bool video, int32_t profile,
                          qor::array_const_ref<qor::string> identifiers) const;

private:
    ~Shared();

    int32_t mReferences = 0;
    uint32_t mCallCounter = 1;
    qor::array<BasicCall*> mSipCalls;
    qor::array<BasicCall*> mXmppCalls;
    qor::network::communicator2* mCommunicator;
    qor::shared_ptr<qor::message::dispatcher> mDispatcher;
    ::Sip::Global mSipGlobal;
    qor::random::uniform::generator_ref mRandom;
    // Only where the registry made the network streams; they outlive the media sessions.
    qor::shared_ptr<qor::network::low_latency::communicator> mMediaSockets;
    qor::auto_ptr<Rtp::Private::ZrtpTotalHashes> mZrtpTotalHashes;
    Rtp::Bridge::Zrtp::ICache* mZrtpCache = nullptr;
    Rtp::Shared* mRtp = nullptr;
};
} // namespace Private

// The engine's handle on the registry of the phones, made once per process. Runs on the engine's loop thread; the
// program owns it, and the last call to go releases the registry behind it.
class Shared
{
public:
    // The calls' SIP and HTTP traffic goes through the communicator, their results through the dispatcher.
    Shared(qor::network::communicator2* communicator, const qor::shared_ptr<qor::message::dispatcher>& dispatcher,
           Platform platform);
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;
    ~Shared();

    // What the SIP agents of the process share.
    ::Sip::Global& sipGlobal() const noexcept { return mRegistry->sipGlobal(); }
    // What the calls' media sessions share: the media I/O, the networks and the codec lists.
    Rtp::Shared& rtp() const noexcept { return mRegistry->rtp(); }
    // The live SIP and XMPP calls of every account.
    int32_t activeCallCount() const noexcept { return mRegistry->activeCallCount(); }
    // Sorted by identifier.
    const Rtp::Codec::List& audioCodecs() const noexcept { return mRegistry->rtp().audioCodecs(); }
    const Rtp::Codec::List& videoCodecs() const noexcept { return mRegistry->rtp().videoCodecs(); }
    // Exact match of the identifier; null when absent.
    const Rtp::Codec::Description* findAudioCodec(qor::array_const_ref<char> identifier) const noexcept;
    const Rtp::Codec::Description* findVideoCodec(qor::array_const_ref<char> identifier) const noexcept;
    void setInterfaceRating(Rtp::Shared::InterfaceRating rating);
    // Where the calls' ZRTP keeps its identity and retained secrets, the cache the platform lent; null: none kept.
    Rtp::Bridge::Zrtp::ICache* zrtpCache() const noexcept { return mRegistry->zrtpCache(); }

private:
    template <typename Protocol>
    friend class UserAgent;

    Private::Shared& registry() const noexcept { return *mRegistry; }

    Private::Shared* mRegistry;
};
} // namespace Siphone

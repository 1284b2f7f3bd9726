/*
 * Keeps the lists of live SIP and XMPP calls and builds the media stack they share. The registry
 * is reference counted: the public handle holds one reference and each CallEntry another, so calls
 * that outlast the handle keep the registry and its media stack alive. Codec lookups go to the
 * media stack's catalogue, from which setProfileCodecs also fills an account's lists.
 */
#include "siphone/Siphone_Shared.h"

#include "rtp/Rtp_Network.h"
#include "rtp/Rtp_NetworkZrtp.h"

namespace Siphone::Private
{
Shared::CallEntry::CallEntry(Shared& registry, Kind kind, BasicCall* call)
    : mRegistry(registry), mKind(kind), mCall(call)
{
    // Given back by the destructor's release.
    mRegistry.addReference();
    (kind == Kind::Sip ? mRegistry.mSipCalls : mRegistry.mXmppCalls).push_back(call);
}

Shared::CallEntry::~CallEntry()
{
    qor::array<BasicCall*>& list = mKind == Kind::Sip ? mRegistry.mSipCalls : mRegistry.mXmppCalls;
    for (int32_t i = 0; i < list.size(); ++i)
        if (list[i] == mCall) {
            list.erase(i);
            break;
        }
    // Comes last, because it may delete the registry that owns the list edited above.
    mRegistry.release();
}

namespace
{
qor::auto_ptr<Rtp::Private::NetworkFactory> networkStreams(qor::network::low_latency::communicator* sockets,
                                                           Rtp::Bridge::Zrtp::ICache* zrtpCache,
                                                           Rtp::Private::ZrtpTotalHashes* totalHashes)
{
    Rtp::Private::UdpSocket::Context context;
    context.sockets = sockets;
    return qor::auto_ptr<Rtp::Private::NetworkFactory>(
        new Rtp::Private::NetworkStreamFactory(context, zrtpCache, totalHashes));
}
} // namespace

Shared::Shared(qor::network::communicator2* communicator, const qor::shared_ptr<qor::message::dispatcher>& dispatcher,
               Platform platform)
    : mCommunicator(communicator), mDispatcher(dispatcher)
{
    // When the platform brings its own networks, the block below is skipped and mZrtpCache stays
    // null, even if a cache was lent.
    qor::auto_ptr<Rtp::Private::NetworkFactory> networks = std::move(platform.networks);
    if (!networks) {
        mMediaSockets = qor::network::low_latency::make_platform_communicator();
        mZrtpTotalHashes = qor::auto_ptr<Rtp::Private::ZrtpTotalHashes>(new Rtp::Private::ZrtpTotalHashes);
        // The factory receives raw pointers to the sockets and hashes, so the registry keeps both
        // as members.
        networks = networkStreams(mMediaSockets.get(), platform.zrtpCache, mZrtpTotalHashes.get());
        mZrtpCache = platform.zrtpCache;
    }
    mRtp = new Rtp::Shared(dispatcher, std::move(platform.audio), std::move(platform.video), std::move(networks));
    mRtp->addReference();
    mRtp->setCommunicator(communicator);
}

Shared::~Shared()
{
    // Released in the body, before the members are destroyed, so the sockets and hashes are still
    // there while the media stack goes.
    mRtp->release();
}

void Shared::release() noexcept
{
    // The count is a plain integer, so references are taken and dropped on one thread. After the
    // last release the object is gone, and a caller must not touch it again.
    if (--mReferences == 0)
        delete this;
}

qor::shared_ptr<Shared::CallEntry> Shared::add(Kind kind, BasicCall* call)
{
    return qor::shared_ptr<CallEntry>(new CallEntry(*this, kind, call));
}

namespace
{
const Rtp::Codec::Description* findCodec(const Rtp::Codec::List& list, qor::array_const_ref<char> identifier) noexcept
{
    // The result points into the list itself, so it is valid only as long as that list stays
    // unchanged.
    for (const Rtp::Codec::Description& codec : list)
        if (qor::array_const_ref<char>(codec.identifier) == identifier)
            return &codec;
    return nullptr;
}
} // namespace

const Rtp::Codec::Description* Shared::findAudioCodec(qor::array_const_ref<char> identifier) const noexcept
{
    return findCodec(mRtp->audioCodecs(), identifier);
}

const Rtp::Codec::Description* Shared::findVideoCodec(qor::array_const_ref<char> identifier) const noexcept
{
    return findCodec(mRtp->videoCodecs(), identifier);
}

bool Shared::setProfileCodecs(Rtp::Settings& settings, bool video, int32_t profile,
                              qor::array_const_ref<qor::string> identifiers) const
{
    // Checked before anything is written, so a refused profile leaves the settings as they were.
    if (profile != 0 && profile != 1)
        return false;
    // Every entry is the catalogue's own description.
    Rtp::Codec::List codecs;
    // The result follows the order of the identifiers, and a repeated one is added twice. Three
    // identifiers with one unknown give two codecs.
    for (const qor::string& identifier : identifiers)
        if (const Rtp::Codec::Description* codec = video ? findVideoCodec(identifier) : findAudioCodec(identifier))
            codecs.push_back(*codec);
    Rtp::Settings::PerNetworkType& target = settings.perNetworkType[profile];
    (video ? target.videoCodecs : target.audioCodecs) = std::move(codecs);
    // True even if no identifier was known; the profile's list is then empty.
    return true;
}
} // namespace Siphone::Private

namespace Siphone
{
Shared::Shared(qor::network::communicator2* communicator, const qor::shared_ptr<qor::message::dispatcher>& dispatcher,
               Platform platform)
    : mRegistry(new Private::Shared(communicator, dispatcher, std::move(platform)))
{
    // The count starts at 0 and becomes 1 here. Without this reference, the last call to end would
    // delete the registry while the handle still points to it.
    mRegistry->addReference();
}

Shared::~Shared()
{
    mRegistry->release();
}

const Rtp::Codec::Description* Shared::findAudioCodec(qor::array_const_ref<char> identifier) const noexcept
{
    return mRegistry->findAudioCodec(identifier);
}

const Rtp::Codec::Description* Shared::findVideoCodec(qor::array_const_ref<char> identifier) const noexcept
{
    return mRegistry->findVideoCodec(identifier);
}

void Shared::setInterfaceRating(Rtp::Shared::InterfaceRating rating)
{
    mRegistry->rtp().setInterfaceRating(std::move(rating));
}
} // namespace Siphone

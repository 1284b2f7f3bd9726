/*
 * Builds an account's SIP agent: it takes over the settings, completes their routes, hooks its
 * handlers into the transaction layer, and then supplies identifiers, header lists and channel
 * addresses. Lifetime rests on a count in the agent that Reference objects raise and lower; a
 * Listener holds such a reference and is a node of a linked list whose head the agent keeps. A
 * request for channel addresses builds on both: its handle owns a listener and a sender, and waits
 * for a report or a timer. Count and list have no lock, so everything must stay on the agent's
 * thread.
 */
#include "sipua/Sip_Shared.h"

#include "core/qor_hex.h"
#include "core/qor_incident.h"
#include "core/qor_number_text.h"
#include "core/qor_time_platform.h"
#include "crypto/qor_hash_computer.h"
#include "crypto/qor_random.h"

#include <utility>

namespace Sip
{
using qor::array_const_ref;
using qor::stable_string;
using qor::string;
using qor::xml::tree;

// Holds the agent through its listener; the user callback runs once, with what was learnt or with nothing.
class Shared::ChannelAddressesHandle final : public qor::handle
{
public:
    ChannelAddressesHandle(Shared& agent, qor::callback<void(ChannelAddresses)> callback)
        : mListener(agent), mCallback(std::move(callback)), mSender(agent.dispatcher())
    {
    }
    ChannelAddressesHandle(const ChannelAddressesHandle&) = delete;
    ChannelAddressesHandle& operator=(const ChannelAddressesHandle&) = delete;
    ~ChannelAddressesHandle() override
    {
        // The time-out message refers to this handle by plain reference, so it must be withdrawn
        // before the members go.
        mSender.cancel_all();
        mCallback = nullptr;
    }

    // The delivery cancels whichever of the report and the time-out is still to come.
    void deliver()
    {
        // The report and the time-out both end here; the first one delivers and a later one does
        // nothing.
        if (mDelivered)
            return;
        mDelivered = true;
        // Must come before the post below, which uses the same sender and would otherwise be
        // cancelled with the rest.
        mSender.cancel_all();
        mListener.onChannelAddressesChanged = nullptr;
        // Posted even when the addresses are known already, so the user callback does not run
        // inside channelAddresses() and its caller has the handle first.
        mSender.post(qor::make_handing_message(QOR_LOCATION, mCallback,
                                               ChannelAddresses(mListener.agent().channelAddressesNow())));
    }

    // Declared first and so destroyed last: its reference keeps the agent alive until the sender
    // and the callback are gone.
    Listener mListener;
    qor::callback<void(ChannelAddresses)> mCallback;
    qor::message::sender mSender;
    bool mDelivered = false;
};

namespace
{
// The prefix followed by the agent's kind and object tag.
const string& correlationIdOf(string& prefix, const Shared* agent)
{
    return qor::append_name_and_address(prefix, "SipUserAgent", agent);
}
} // namespace

Shared::Reference::Reference(Shared* agent) noexcept : mAgent(agent)
{
    if (mAgent)
        mAgent->addReference();
}

// The parameter is a counted copy, so after the swap its destructor releases the agent held
// before. Self-assignment works too: a count of 1 goes to 2 and back to 1, not through 0.
Shared::Reference& Shared::Reference::operator=(Reference other) noexcept
{
    std::swap(mAgent, other.mAgent);
    return *this;
}

Shared::Reference::~Reference()
{
    if (mAgent)
        mAgent->releaseReference();
}

// Links in at the head, in constant time; mPrevious stays null, which marks the head for the
// destructor.
Shared::Listener::Listener(Shared& agent) : mAgent(&agent), mSender(agent.dispatcher())
{
    mNext = agent.mListeners;
    if (mNext)
        mNext->mPrevious = this;
    agent.mListeners = this;
}

// Unlinks in the body, while mAgent still holds its reference. That reference is released only
// afterwards, when the members are destroyed, and may take the agent with it, so mListeners must
// not be touched any later.
Shared::Listener::~Listener()
{
    if (mPrevious)
        mPrevious->mNext = mNext;
    else
        mAgent->mListeners = mNext;
    if (mNext)
        mNext->mPrevious = mPrevious;
    mSender.cancel_all();
}

array_const_ref<char> Shared::GlobalContact::nameOf(State state) noexcept
{
    switch (state) {
    case State::Off:
        return "Off";
    case State::Discovering:
        return "Discovering";
    case State::Discovered:
        return "Discovered";
    case State::Error:
        return "Error";
    }
    return "!!!";
}

Shared::Shared(qor::network::communicator2& communicator, Global* global, qor::shared_ptr<Transport> transport,
               qor::auto_ptr<Settings> settings, array_const_ref<char> prefix)
    : Shared(communicator, global, Construction{std::move(transport), std::move(settings)}, prefix)
{
}

// The braces of Construction matter: a braced list is evaluated from left to right, so the
// transport parameters are read before settings is moved away. Ordinary function arguments have no
// such order. The settings must not be null.
Shared::Shared(qor::network::communicator2& communicator, Global& global, qor::auto_ptr<Settings> settings,
               array_const_ref<char> prefix)
    : Shared(communicator, &global,
             Construction{qor::shared_ptr<Transport>(new qor::network::sip::layer::transport2(
                              communicator, global.remotes, settings->optional.transport, prefix)),
                          std::move(settings)},
             prefix)
{
}

// Members are initialised in the order of their declaration. mCorrelationId therefore has to stay
// declared before mLayer, whose initialiser extends it in place and passes on the finished id. The
// transport is not moved into mLayer, because the initialiser of mSender still reads it.
Shared::Shared(qor::network::communicator2& communicator, Global* global, Construction construction,
               array_const_ref<char> prefix)
    : mCorrelationId(prefix),
      mGlobal(global),
      mServiceCapabilitiesNotifier(construction.transport->dispatcher()),
      mLayer(communicator, construction.transport, correlationIdOf(mCorrelationId, this)),
      mSender(construction.transport->dispatcher())
{
    mSettings.swap(*construction.settings);
    enter("Sip::Shared::constructorBody");
    // Before the copy below, so that the current route set starts out with its schemes filled in
    // as well.
    completeRouteSchemes();
    mCurrentRouteSet = mSettings.routeSet;
    Settings::Optional& optional = mSettings.optional;
    // The SMS over IP feature tag needs both the IMS variant and permission for MESSAGE, the
    // method that carries such messages. It goes into the agent's own settings, so settings()
    // shows it too.
    if (optional.interopVariant == Settings::InteropVariant::IpMultimediaSubsystem && optional.allowMessage)
        optional.capabilities.parse_value("g.3gpp.smsip", "TRUE");
    using Layer = qor::network::sip::layer::transaction;
    // The observers are set only now that settings and routes are complete, so no handler can meet
    // an agent without them.
    mLayer.request_observer = Layer::message_observer(this, &Shared::requestHandler);
    mLayer.response_observer = Layer::message_observer(this, &Shared::responseHandler);
    mLayer.response_error_observer = Layer::error_observer(this, &Shared::responseError);
    mLayer.request_error_observer = Layer::error_observer(this, &Shared::requestError);
    mLayer.pre_send_hook = Layer::message_hook(this, &Shared::messagePreSend);
    mLayer.authenticate_hook = qor::callback<void(qor::xml::tree&)>(this, &Shared::messageAuthenticate);
    mLayer.transport_error_observer =
        qor::callback<void(qor::auto_ptr<Transport::error_info>)>(this, &Shared::transportError);
    mLayer.channel_addresses_observer = qor::callback<void(qor::auto_ptr<Transport::channel_addresses_info>)>(
        this, &Shared::transportChannelAddressesChanged);
    authMemberChanged();
}

Shared::~Shared()
{
    enter("Sip::Shared::~Shared");
}

void Shared::enter(const char* name) noexcept
{
    QOR_THREAD_CHECK(mThread.here(), name, "the agent's thread");
    mTrace.enter(name);
}

// The count starts at 0: a new agent belongs to nobody until the first Reference or Listener takes
// it to 1.
void Shared::addReference() noexcept
{
    ++mRefCount;
}

// The agent must be on the heap, and nothing may use it after a release that could be the last.
// One temporary Reference on a new agent is enough to destroy it: the count goes 0, 1, 0.
void Shared::releaseReference() noexcept
{
    if (--mRefCount == 0)
        delete this;
}

const string& Shared::correlationId()
{
    enter("Sip::Shared::correlationId");
    return mCorrelationId;
}

Global* Shared::global()
{
    enter("Sip::Shared::global");
    return mGlobal;
}

const Settings& Shared::settings()
{
    enter("Sip::Shared::settings");
    return mSettings;
}

qor::shared_ptr<qor::message::dispatcher> Shared::dispatcher()
{
    enter("Sip::Shared::dispatcher");
    return mLayer.dispatcher();
}

uint32_t Shared::activeCallCount()
{
    enter("Sip::Shared::activeCallCount");
    return mActiveCallCount;
}

int32_t Shared::unfinishedClientTransactionCount()
{
    enter("Sip::Shared::unfinishedClientTransactionCount");
    return mLayer.client_count();
}

Shared::IdentifierSeed Shared::newIdentifierSeed()
{
    // Strong randomness: a Call-ID and the tags are all it takes to end someone's dialog.
    unsigned char bytes[4];
    qor::random::generate(qor::array_ref<unsigned char>(bytes, 4));
    // Each byte is widened before its shift; as a promoted int, a byte of 128 or more would not
    // fit when shifted by 24. Bytes 1, 2, 3, 4 give 0x04030201.
    return {qor::time::unix_seconds_now(),
            uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24};
}

// Shifts lay out the input, so it depends neither on the host's byte order nor on padding in the
// seed. Seconds 1 and random 2 give 01, seven zero bytes, 02 and three zero bytes. The algorithm
// sets the length: 20 bytes of SHA-1 make 40 digits, 16 of MD5 make 32.
string Shared::identifierDigest(const IdentifierSeed& seed, int32_t algorithm)
{
    unsigned char input[12];
    for (int32_t i = 0; i < 8; ++i)
        input[i] = static_cast<unsigned char>(uint64_t(seed.seconds) >> (8 * i));
    for (int32_t i = 0; i < 4; ++i)
        input[8 + i] = static_cast<unsigned char>(seed.random >> (8 * i));
    qor::hash::computer digest{qor::hash::computer::algorithm(algorithm)};
    digest.update(array_const_ref<unsigned char>(input, 12));
    string out;
    qor::append_hex(out, digest.finish(), false);
    return out;
}

string Shared::newCallId()
{
    enter("Sip::Shared::newCallId");
    return identifierDigest(newIdentifierSeed(), qor::hash::computer::sha1);
}

string Shared::newTag()
{
    enter("Sip::Shared::newTag");
    return identifierDigest(newIdentifierSeed(), qor::hash::computer::md5);
}

string Shared::newRinstance()
{
    enter("Sip::Shared::newRinstance");
    const IdentifierSeed seed = newIdentifierSeed();
    if (mSettings.optional.capabilities.find("sip.instance")) {
        string out;
        // Added in 64 bits, so the sum cannot wrap; the remainder plus 1 is never 0. Seconds
        // 2147483640 and random 10 add up to 2147483650, which leaves 3 and gives "4".
        qor::format_append(out, "%{}", (uint64_t(seed.seconds) + seed.random) % 2147483647u + 1);
        return out;
    }
    string text = identifierDigest(seed, qor::hash::computer::sha1);
    // Keeps the first 8 of the 40 digits.
    text.erase(8);
    return text;
}

qor::auto_ptr<qor::handle> Shared::channelAddresses(qor::callback<void(ChannelAddresses)> callback)
{
    enter("Sip::Shared::channelAddresses");
    // On the heap from the start, because getChannelAddresses stores lambdas that refer to the
    // handle by address; moving the auto_ptr later leaves the object where it is.
    qor::auto_ptr<ChannelAddressesHandle> handle(new ChannelAddressesHandle(*this, std::move(callback)));
    if (!getChannelAddresses(*handle))
        return nullptr;
    return qor::auto_ptr<qor::handle>(std::move(handle));
}

bool Shared::getChannelAddresses(ChannelAddressesHandle& handle)
{
    enter("Sip::Shared::getChannelAddresses");
    if (channelAddressesKnown()) {
        handle.deliver();
        return true;
    }
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mCorrelationId); log.entry)
        log.message("\nDiscovering transport channel addresses...");
    // Set before discovery starts, so that a report arriving during the start is not missed.
    handle.mListener.onChannelAddressesChanged = [&handle] { handle.deliver(); };
    startGlobalContactDiscovery(DiscoveryPurpose::ChannelAddresses);
    // After 30 seconds the user gets whatever channelAddressesNow() holds. Should the delivery
    // already have happened by the time this is armed, mDelivered makes the late run harmless.
    handle.mSender.post_delayed(
        qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([&handle] { handle.deliver(); })), 30000);
    return true;
}

namespace
{
// The lists that every request carries and their entries, named once.
struct ListNames
{
    stable_string allow = stable_string::permanent("Allow-List");
    stable_string supported = stable_string::permanent("Supported-List");
    stable_string ack = stable_string::permanent("ACK");
    stable_string bye = stable_string::permanent("BYE");
    stable_string cancel = stable_string::permanent("CANCEL");
    stable_string info = stable_string::permanent("INFO");
    stable_string invite = stable_string::permanent("INVITE");
    stable_string message = stable_string::permanent("MESSAGE");
    stable_string notify = stable_string::permanent("NOTIFY");
    stable_string options = stable_string::permanent("OPTIONS");
    stable_string refer = stable_string::permanent("REFER");
    stable_string replaces = stable_string::permanent("replaces");
    stable_string path = stable_string::permanent("path");
    stable_string ciscoCallInfo = stable_string::permanent("X-cisco-callinfo");
    stable_string eventlist = stable_string::permanent("eventlist");
    stable_string gruu = stable_string::permanent("gruu");
    stable_string outbound = stable_string::permanent("outbound");

    static const ListNames& get()
    {
        // Built on first use and then shared, so the names do not depend on the order in which
        // static objects are initialised.
        static const ListNames names;
        return names;
    }
};
} // namespace

void Shared::addAllowList(tree& message)
{
    enter("Sip::Shared::addAllowList");
    const ListNames& n = ListNames::get();
    tree& list = message["Headers"].children.add(n.allow);
    // Room for the longest list: five methods, MESSAGE when the settings allow it, and three more.
    list.children.reserve(9);
    for (const stable_string* method : {&n.ack, &n.bye, &n.cancel, &n.info, &n.invite})
        list.children.add(*method);
    if (mSettings.optional.allowMessage)
        list.children.add(n.message);
    for (const stable_string* method : {&n.notify, &n.options, &n.refer})
        list.children.add(*method);
}

// The list depends on the message: the Cisco and event-list tags go only into requests of the
// matching method, so a response never has them. A REGISTER with enableFeatureHold and
// "sip.instance" gets replaces, path, X-cisco-callinfo, gruu and outbound; a plain SUBSCRIBE gets
// replaces, path and eventlist.
void Shared::addSupportedList(tree& message)
{
    enter("Sip::Shared::addSupportedList");
    const ListNames& n = ListNames::get();
    const bool request = message.name == array_const_ref<char>("Request");
    const array_const_ref<char> method = message.attributes.get("method").value;
    const Settings::Cisco& cisco = mSettings.optional.cisco;
    tree& list = message["Headers"].children.add(n.supported);
    list.children.add(n.replaces);
    list.children.add(n.path);
    if ((cisco.enableFeatureHold || cisco.enableSessionPersistency) && request &&
        method == array_const_ref<char>("REGISTER"))
        list.children.add(n.ciscoCallInfo);
    if (request && method == array_const_ref<char>("SUBSCRIBE"))
        list.children.add(n.eventlist);
    // Both extensions identify the device by its instance id, so they are offered only along with
    // that capability.
    if (mSettings.optional.capabilities.find("sip.instance")) {
        list.children.add(n.gruu);
        list.children.add(n.outbound);
    }
}

int32_t Shared::expiresToMilliseconds(uint32_t seconds) noexcept
{
    // Limited before multiplying, because 2147484 × 1000 already exceeds a signed 32-bit integer.
    // 3600 gives 3600000, and 4294967295 gives 2147483000.
    return int32_t(seconds < 2147483u ? seconds : 2147483u) * 1000;
}

// Fills in only empty schemes; one that is set stays, whatever the transport. "TLS" gives "sips",
// while "udp", an empty transport and "tls+sip:" give "sip". The redundant Cisco route sets are
// treated like the main one.
void Shared::completeRouteSchemes()
{
    const auto complete = [](qor::xml::trees& routes) {
        for (tree& route : routes) {
            tree& uri = route["Uri"];
            qor::small_string_map_entry& scheme = uri.attributes["scheme"];
            if (!scheme.value.empty())
                continue;
            const bool tls = array_const_ref<char>::equals_nocase(uri.attributes["transport"].value, "tls");
            // Looked up again rather than written through scheme, since indexing "transport" may
            // add an entry and the earlier reference need not survive that.
            uri.attributes["scheme"] = array_const_ref<char>(tls ? "sips" : "sip");
        }
    };
    complete(mSettings.routeSet);
    for (qor::xml::trees& routes : mSettings.optional.cisco.redundantRouteSets)
        complete(routes);
}
} // namespace Sip

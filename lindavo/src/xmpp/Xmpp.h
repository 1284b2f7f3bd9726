// The XMPP client of one account: its stream, server location, login state machine and stanza routing, and
// the voice calls placed and answered over its Jingle sessions.
#pragma once

#include "xmpp/Xmpp_Contacts.h"
#include "xmpp/Xmpp_Iq.h"
#include "xmpp/Xmpp_Jingle.h"
#include "xmpp/Xmpp_Messaging.h"
#include "xmpp/Xmpp_Sasl.h"
#include "xmpp/Xmpp_Settings.h"

#include "core/qor_array.h"
#include "core/qor_array_map.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_block_cache.h"
#include "core/qor_handle.h"
#include "core/qor_message.h"
#include "core/qor_ring_queue.h"
#include "core/qor_string.h"
#include "core/qor_thread_check.h"
#include "crypto/qor_random_uniform.h"
#include "net/qor_net_address.h"
#include "net/qor_net_communicator2.h"
#include "net/qor_net_connection2.h"
#include "net/qor_net_dns.h"
#include "text/qor_xml_namespaces.h"
#include "text/qor_xml_parser.h"
#include "text/qor_xml_tree.h"

#include <cstdint>

namespace Xmpp
{
class Shared;

// The namespace table of incoming stanzas: namespace URI to the fixed prefix that all XMPP code compares.
const qor::array_map<qor::string, qor::string>& namespacePrefixes();

// One XML stream each way over the account's connection: stanzas are cut from the incoming bytes and handed out one at
// a time. Runs on the engine's loop thread; the account owns it for one connection.
class Stream
{
public:
    // Each read takes at most this many bytes.
    static constexpr int32_t readSize = 512;
    // The attributes an element may carry.
    static constexpr int32_t maxAttributes = 256;

    // Why reading stopped before the server ended its stream: one of our bounds was passed.
    enum class Violation : int32_t
    {
        None,
        StanzaTooLarge,
        TooManyAttributes,
    };

    // A stanza counts the bytes read since the stanza before it ended, in whole reads; past `maxStanzaBytes`
    // reading stops.
    Stream(qor::network::connection2& connection, const qor::string& logOrigin,
           const qor::shared_ptr<qor::message::dispatcher>& dispatcher,
           int32_t maxStanzaBytes = Settings().maxStanzaBytes);
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    ~Stream();

    // Dropped once the closing tag is written; `logged` replaces the text in the log when it is not empty.
    void write(qor::array_const_ref<char> text, qor::array_const_ref<char> logged = {});
    // What the log shows of a stanza: as sent, its SRTP keys and ICE passwords masked, or its text masked.
    enum class Logged : int32_t
    {
        AsSent,
        SecretsMasked,
        TextMasked,
    };
    // A stanza in the form every stanza is sent in, written straight into what waits to be sent; the masked
    // copy for the log is made only while the log takes the entry.
    void writeStanza(const qor::xml::tree& stanza, Logged logged = Logged::AsSent);
    void close();
    // The oldest stanza, its namespaces rewritten to the fixed prefixes; null when none is queued.
    qor::auto_ptr<qor::xml::tree> read();
    void reset();
    // Arms the connection's read notification.
    void startReading();
    // Each fires at once when what it waits for is already there.
    void notifyWhenReadable(qor::auto_ptr<qor::message> notification);
    void notifyWhenClosed(qor::auto_ptr<qor::message> notification);
    void connCanRead(int32_t connectionId);

    // Cuts the parse events into stanzas: the children of the stream's root element. Part of its stream.
    class Xml final : public qor::xml::observer
    {
    public:
        Xml() = default;
        ~Xml() override;

        bool on_start_element(qor::array_const_ref<char> name) override;
        bool on_end_element() override;
        bool on_end_element_named(qor::array_const_ref<char> name) override;
        bool on_attribute(qor::array_const_ref<char> name, qor::array_const_ref<char> value) override;
        bool on_char(char byte) override;
        int32_t on_chars(qor::array_const_ref<char> bytes) override;
        void reset() override;

        // The short texts met lately: a stream repeats a few dozen names and values, which would otherwise be looked up
        // in the pool or copied each time they come. Part of the stream's parser.
        class RecentTexts
        {
        public:
            // A name goes into the pool on a miss; a value is made outside it.
            qor::stable_string get(qor::array_const_ref<char> text, bool name);

        private:
            static qor::stable_string made(qor::array_const_ref<char> text, bool name);

            static constexpr int32_t slots = 256;
            static constexpr int32_t longest = 40;
            qor::stable_string mSlots[slots];
        };

        qor::array<qor::auto_ptr<qor::xml::tree>> mOpen;
        qor::array<int32_t> mTextStarts;
        qor::string mText;
        qor::ring_queue<qor::auto_ptr<qor::xml::tree>> mStanzas;
        bool mRootSeen = false;
        RecentTexts mRecent;
        // Each stanza's child lists and attribute maps are carved from slabs of its own.
        qor::block_carver mCarver;
        // Set when an element passed maxAttributes.
        bool mTooManyAttributes = false;

    private:
        // The names of the open element's attributes by hash, once it has more than a few: a repeated name is
        // found without comparing it with every other.
        class AttributeNames
        {
        public:
            // The index of the name among the attributes of the element, or their count when absent.
            int32_t find(qor::array_const_ref<char> name, const qor::xml::attribute_map& attributes);
            // The next element's attributes begin.
            void restart() noexcept;

        private:
            static constexpr int32_t linearUpTo = 8;
            static constexpr int32_t slots = 2 * maxAttributes;
            static uint32_t slotOf(qor::array_const_ref<char> name) noexcept;

            // A slot holds the index of an attribute entered for the element of its stamp; the next element
            // takes the next stamp, which leaves every slot free without clearing them.
            struct Slot
            {
                uint32_t stamp = 0;
                int32_t index = 0;
            };
            // The attributes entered, the first ones.
            int32_t mIndexed = 0;
            uint32_t mStamp = 1;
            Slot mSlots[slots];
        };

        AttributeNames mNames;
    };

    Violation violation() const noexcept { return mViolation; }

    bool writeClosed() const noexcept { return mWriteClosed; }
    bool readEnded() const noexcept { return mReadEnded; }

private:
    void fireClosedWhenEnded();
    void flush(int32_t connectionId);

    qor::network::connection2& mConnection;
    const qor::string& mLog;
    bool mWriteClosed = false;
    bool mReadEnded = false;
    // Written but not yet taken by the connection.
    qor::string mUnsent;
    qor::message::notifier mStanzaReady;
    qor::message::notifier mClosed;
    Xml mXml;
    qor::auto_ptr<qor::xml::parser> mParser;
    qor::xml::namespace_normalizer mNormalizer;
    // The writer's, kept from stanza to stanza.
    qor::xml::namespace_scope mWriteScope;
    const int32_t mMaxStanzaBytes;
    int32_t mStanzaBytes = 0;
    Violation mViolation = Violation::None;
    unsigned char mReadBuffer[readSize];
};

// Where the account reports whether it is online; the presence model of the engine stands behind it. Called on the
// engine's loop thread; the engine owns it and it outlives the accounts.
class ServiceStatusModel
{
public:
    virtual ~ServiceStatusModel() = default;
    // 0 open, 1 otherwise.
    virtual int32_t myServiceStatus(qor::array_const_ref<char> accountId) const = 0;
    virtual void setMyServiceStatus(qor::array_const_ref<char> accountId, int32_t status,
                                    qor::array_const_ref<char> contact) = 0;
};

// The XMPP client of one account: its stream, server location, login state machine and stanza routing. Runs on the
// engine's loop thread; the account's XMPP user agent owns it.
class Shared
{
public:
    enum State : int32_t
    {
        NotRegistered = 0,
        Registering = 1,
        Registered = 2,
        Unregistering = 3,
        Unauthorized = 4,
        Error = 5,
    };
    // The kinds of the first error since the last reset.
    static constexpr int32_t networkError = 1;
    static constexpr int32_t protocolError = 4;

    Shared(qor::network::communicator2& comm, qor::auto_ptr<Settings> settings, qor::array_const_ref<char> ownerOrigin);
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;
    ~Shared();

    // Intrusive and single-threaded; the last release deletes.
    void addRef() noexcept { ++mRefCount; }
    void release() noexcept;

    void registerWithServer();
    void unregisterFromServer();
    // Back to NotRegistered, the connection closed; the listener hears of it only when asked.
    void reset(bool notify);

    void setState(State next);
    void setStateError(int32_t kind, qor::array_const_ref<char> text);
    // Written only while the state permits it.
    void sendStanza(const qor::xml::tree& stanza);
    void sendIq(qor::auto_ptr<Iq> request);
    // Takes from the stanza, which is dropped after it.
    void iqRead(qor::xml::tree& stanza);
    // The established stream's routing of one stanza to the requests, contacts and messages; public for the
    // engine's tests, which play the stream.
    void registeredRead(qor::xml::tree& stanza);
    // 8 upper-case hexadecimal digits.
    qor::string makeRandomId();
    void setServiceStatusModel(ServiceStatusModel* model);
    // The engine's presence model (null: none): the account's own status goes there and the contacts follow it.
    void setPresence(Presence* presence);

    const Settings& settings() const noexcept { return *mSettings; }
    const qor::string& logOrigin() const noexcept { return mLog; }
    const qor::shared_ptr<qor::message::dispatcher>& dispatcher() const noexcept { return mComm.dispatcher(); }
    bool writingPermitted() const noexcept;
    int32_t pendingRequests() const noexcept { return mPending.size(); }
    const qor::array<qor::network::address>& servers() const noexcept { return mServers; }
    bool hasSaslMechanism() const noexcept { return bool(mSasl); }
    // For tests: the mechanism of the exchange under way, null outside it.
    const SaslMechanism* saslMechanism() const noexcept { return mSasl.get(); }
    bool secured() const noexcept { return mSecured; }
    // For tests: the options of the connection's sockets (SASL kind: TLS on request).
    qor::network::stream_socket_options& socketOptions() noexcept { return mSocketOptions; }
    // Ends the process in the checked builds when `call` runs off the thread that made the account.
    void checkThread([[maybe_unused]] const char* call) const noexcept
    {
        QOR_THREAD_CHECK(mThread.here(), call, "the engine's loop thread");
    }

    State mPrevState = NotRegistered;
    State mState = NotRegistered;
    int32_t mErrorKind = 0;
    qor::message::notifier mStateListener;
    Jid mOwnJid;

    class IqBind;
    class IqSession;

private:
    // The presence model as the place of the own service status.
    struct PresenceStatus final : ServiceStatusModel
    {
        int32_t myServiceStatus(qor::array_const_ref<char> accountId) const override;
        void setMyServiceStatus(qor::array_const_ref<char> accountId, int32_t status,
                                qor::array_const_ref<char> contact) override;
        Presence* model = nullptr;
    };

    using StanzaHandler = void (Shared::*)(qor::xml::tree& stanza);
    struct Phase
    {
        StanzaHandler stanza;
    };
    static const Phase firstFeatures;
    static const Phase tlsProceed;
    static const Phase saslMechanisms;
    static const Phase saslExchange;
    static const Phase bindingFeatures;
    static const Phase established;

    void stateChanged();
    // Writes the presence and the closing tag, then disconnects.
    void closeStream(const qor::xml::tree& presence);
    void publishOwnState();
    void enterRegistered();
    void clearLogin();

    void streamStart();
    void streamCanRead();
    void streamClosed();
    void unexpected(qor::xml::tree& stanza);
    void sasl0Read(qor::xml::tree& stanza);
    void sasl1Read(qor::xml::tree& stanza);
    void sasl2Read(qor::xml::tree& stanza);
    void sasl3Read(qor::xml::tree& stanza);
    void bind1Read(qor::xml::tree& stanza);
    void resourceBound();
    void sessionEstablished();

    void dnsSrvDone(qor::auto_ptr<qor::network::dns::request> request,
                    qor::auto_ptr<qor::array<qor::network::dns::srv::record>> records);
    void connConnect();
    void connStateChanged(int32_t connectionId);
    void connStateChangedWhileRegistering();
    void connStateChangedWhileRegistered();
    void connStateChangedWhileUnregistering();
    void logConnection(qor::array_const_ref<char> where, qor::array_const_ref<char> text);
    void tryNextServer();

    int32_t mRefCount = 0;
    qor::network::communicator2& mComm;
    qor::auto_ptr<Settings> mSettings;
    qor::string mLog;
    qor::array<qor::network::address> mServers;
    qor::auto_ptr<qor::handle> mDnsRequest;
    qor::network::stream_socket_options mSocketOptions;
    qor::network::connection2 mConnection;
    Stream mStream;
    const Phase* mPhase = &firstFeatures;
    bool mSecured = false;
    qor::xml::tree mFeatures;
    qor::auto_ptr<SaslMechanism> mSasl;
    qor::array_map<qor::string, qor::auto_ptr<Iq>> mPending;
    ServiceStatusModel* mServiceStatus = nullptr;
    qor::random::uniform::generator_ref mRandom;
    PresenceStatus mPresenceStatus;
    qor::thread::affinity mThread;
    Disco mDisco;

public:
    Contacts mContacts;
    Messaging mMessaging;
    Jingle mJingle;

private:
    friend class Iq;
};

// Resource binding: asks for the resource of the settings, "Tessaron" when it is empty. A request of the login; the
// account's pending table owns it until its answer came.
class Shared::IqBind final : public Iq
{
public:
    IqBind() : Iq(set) {}
    void fillRequest(qor::xml::tree& iq, Shared& account) override;
    void doFinish(qor::xml::tree& answer, Shared& account) override;
};

// The session request of the login. Owned like every request.
class Shared::IqSession final : public Iq
{
public:
    IqSession() : Iq(set) {}
    void fillRequest(qor::xml::tree& iq, Shared& account) override;
    void doFinish(qor::xml::tree& answer, Shared& account) override;
};

// A voice call being set up or in progress; the account's Jingle service drives it by its sid. Runs on the engine's
// loop thread; the phone call owns it.
class Call
{
public:
    enum State : int32_t
    {
        Trying = 0,
        Ringing,
        Established,
        Terminated,
        Unauthorized,
        CalledPartyBusy,
        Error,
    };
    // Whom a call goes to. A value, given to the call.
    struct Target
    {
        Jid jid;
        qor::sdp::session_description offer;
    };

    // An outgoing call: a resource with "voice-v1" is looked up for a bare JID, then the session starts.
    Call(Shared& account, qor::auto_ptr<Target> target, qor::array_const_ref<char> ownerOrigin);
    // The call of an accepted incoming call, Established from the start.
    Call(Shared& account, IncomingCall& accepted, qor::array_const_ref<char> ownerOrigin);
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    // Ends the session: "cancel" before it was established, "success" after.
    ~Call();

    // "!!!" for a value outside the table.
    static qor::array_const_ref<char> stateName(int32_t state) noexcept;
    qor::array_const_ref<char> stateName() const noexcept { return stateName(mState); }
    void notifyOnStateChange(qor::auto_ptr<qor::message> notification) { mStateNotifier.set(std::move(notification)); }
    void makeOffer(const qor::sdp::session_description& offer, qor::auto_ptr<qor::message> answered);
    bool canMakeOffer() const noexcept;
    void notifyOnTheirOffer(qor::auto_ptr<qor::message> notification);
    void acceptTheirOffer(const qor::sdp::session_description& answer);
    void rejectTheirOffer();

    // What the Jingle service reports.
    void sessionAccepted(qor::auto_ptr<qor::sdp::session_description> theirs);
    void theirOfferReceived(qor::auto_ptr<qor::sdp::session_description> theirs);
    void ourOfferAnswered(qor::auto_ptr<qor::sdp::session_description> theirs);
    void setState(State next);
    void setStateError(qor::array_const_ref<char> reason);
    void terminated(qor::array_const_ref<char> reason);

    const qor::string& sid() const noexcept { return mSid; }

    Shared* mShared;
    qor::string mLog;
    State mState = Trying;
    qor::message::notifier mStateNotifier;
    qor::auto_ptr<Target> mTarget;
    Jid mInitiator;
    Jid mRemote;
    bool mTheirOfferPending = false;
    qor::auto_ptr<qor::sdp::session_description> mTheirOffer;
    qor::auto_ptr<qor::sdp::session_description> mRemoteDescription;
    qor::message::notifier mTheirOfferNotifier;
    qor::message::notifier mOfferAnsweredNotifier;

private:
    void enter();
    void logReason(qor::array_const_ref<char> where, qor::array_const_ref<char> reason) const;

    qor::string mSid;
};

// An offered call not yet answered. Runs on the engine's loop thread; the user agent queues it until its owner takes
// it.
class IncomingCall
{
public:
    static constexpr int32_t Offered = 0;
    static constexpr int32_t Accepted = 1;
    static constexpr int32_t Rejected = 2;
    // The caller ended the session before our decision.
    static constexpr int32_t Ended = 3;
    // Dropped by its owner without a word to the caller.
    static constexpr int32_t Ignored = 4;

    IncomingCall(Shared& account, qor::array_const_ref<char> sid, const Jid& caller,
                 qor::auto_ptr<qor::sdp::session_description> offer);
    IncomingCall(const IncomingCall&) = delete;
    IncomingCall& operator=(const IncomingCall&) = delete;
    // Nothing goes to the caller.
    ~IncomingCall();

    qor::auto_ptr<Call> accept(const qor::sdp::session_description& answer, qor::array_const_ref<char> ownerOrigin);
    void ringing();
    void rejectBusy();
    void rejectUnsupported();
    void setState(int32_t next);
    void stopNotifications() { mStateNotifier.cancel(); }

    const qor::string& sid() const noexcept { return mSid; }

    Shared* mShared;
    int32_t mState = Offered;
    qor::message::notifier mStateNotifier;
    Jid mRemote;
    qor::auto_ptr<qor::sdp::session_description> mTheirOffer;

private:
    qor::string mSid;
};

// The XMPP side of one account for the phone user agent: owns the account and queues its incoming calls. Runs on the
// engine's loop thread; the phone user agent's shared record owns it.
class UserAgent
{
public:
    UserAgent(qor::network::communicator2& comm, qor::auto_ptr<Settings> settings,
              qor::array_const_ref<char> ownerOrigin);
    // Over an account the caller made, which it holds a reference to from now on.
    explicit UserAgent(Shared& account);
    UserAgent(const UserAgent&) = delete;
    UserAgent& operator=(const UserAgent&) = delete;
    // Queued calls go without a word to their callers.
    ~UserAgent();

    qor::auto_ptr<Call> makeCall(qor::auto_ptr<Call::Target> target, qor::array_const_ref<char> ownerOrigin);
    void setPresence(Presence* presence);
    // The oldest queued call, null when none waits.
    qor::auto_ptr<IncomingCall> popIncomingCall();
    Shared& shared() const noexcept { return *mShared; }

    Shared* mShared;
    qor::ring_queue<qor::auto_ptr<IncomingCall>> mIncoming;
    qor::message::notifier mIncomingNotifier;

private:
    void incomingCall(qor::auto_ptr<IncomingCall> call);
};
} // namespace Xmpp

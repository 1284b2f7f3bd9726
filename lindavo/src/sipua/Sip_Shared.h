// The shared SIP user agent of one account, with the address, expiry and header-value helpers its users share.
#pragma once

#include "sipua/Sip_Authentication.h"
#include "sipua/Sip_NonStandardHeaders.h"
#include "sipua/Sip_Settings.h"
#include "sipua/Sip_TraceRing.h"

#include "core/qor_array_map.h"
#include "core/qor_array_set.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_error.h"
#include "core/qor_handle.h"
#include "core/qor_message.h"
#include "core/qor_optional.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_stable_string.h"
#include "core/qor_string.h"
#include "core/qor_thread_check.h"
#include "crypto/qor_random_uniform.h"
#include "net/qor_net_communicator2.h"
#include "sip/qor_net_sip_layer_transaction.h"
#include "sip/qor_net_sip_layer_transport.h"
#include "text/qor_xml_tree.h"

#include <cstdint>

namespace Sip
{
class Dialog;
class Shared;
class RegistrationRefresherFactory;

// What the SIP accounts of one engine share: the transport's table of remote addresses, and the engine's refresh
// provider for registrations (not owned; null without one). The phone registry owns it; the engine's loop thread only.
struct Global
{
    qor::network::sip::layer::transport2::remote_table remotes;
    RegistrationRefresherFactory* registrationRefresherFactory = nullptr;
};

// The seconds of an expiry text: a whole unsigned 32-bit number, 86400 for a longer run of digits, else
// the default; always within 30 to 86400. For what we ask.
uint32_t expiresFromText(qor::array_const_ref<char> text, uint32_t defaultSeconds) noexcept;
// The same for what a server granted, taken as given: within 0 to 86400.
uint32_t grantedExpiresFromText(qor::array_const_ref<char> text, uint32_t defaultSeconds) noexcept;

// The text of the message's header with the name; empty without one.
qor::array_const_ref<char> headerText(const qor::xml::tree& message, qor::array_const_ref<char> name) noexcept;

// The value of the element's first attribute with the name, ignoring ASCII case; empty without one.
qor::array_const_ref<char> attributeNocase(const qor::xml::tree& element, qor::array_const_ref<char> name) noexcept;

// Whether an entry of the stack carries the code of the domain.
bool holdsError(const qor::error_stack& error, const qor::error_domain& domain, int32_t code) noexcept;

// The seconds of the message's Retry-After, when it has one whose "seconds" is a whole signed 32-bit number.
qor::optional<int32_t> retryAfterSeconds(const qor::xml::tree& message);

// The text with every CR LF as LF, as error notes quote messages.
qor::string withLineFeeds(qor::array_const_ref<char> text);

// A code of the SIP layer's error domain.
qor::error_code sipErrorCode(int32_t code) noexcept;

// The flat record of one failure: the domain's name, the code, the text, and "In " the place as details.
qor::error errorOf(const qor::error_code& code, qor::array_const_ref<char> text, qor::location where);

// The first digit of a status code, as its class; 0 for an empty code.
char statusClass(qor::array_const_ref<char> code) noexcept;

// A Warning header value, copied freely; code 0 means none.
class Warning
{
public:
    Warning() = default;
    // Code 399 for a text, 0 for none.
    explicit Warning(qor::array_const_ref<char> text);
    // The code with its standard text, or 0 with no text.
    static Warning fromCode(int32_t code);
    // The standard text of a code: "Unspecified" for 0, "Unknown Warning Code" for codes without one.
    static qor::array_const_ref<char> standardText(int32_t code) noexcept;

    int32_t code() const noexcept { return mCode; }
    const qor::string& phrase() const noexcept { return mText; }
    // The standard text of the code, not the stored one.
    qor::array_const_ref<char> text() const noexcept { return standardText(mCode); }
    // A "Warning" appended to "Headers"/"Warning-List", unless both code and text are empty.
    void addTo(qor::xml::tree& message) const;

private:
    int32_t mCode = 0;
    qor::string mText;
};

// A Reason header value, copied freely.
struct Reason
{
    qor::string protocol;
    qor::string cause;
    qor::string text;

    // Replaces the message's first Reason, the text in double quotes unless it is quoted already.
    void addTo(qor::xml::tree& message) const;
    // The first Reason of protocol "SIP", else the last one; empty texts without any.
    static Reason fromMessage(const qor::xml::tree& message);
    // RFC 3326: protocol "SIP" and cause "200", in any case, say the call was answered elsewhere.
    static bool isCallCompletedElsewhere(const Reason& reason) noexcept;
};

// The caller verification of an incoming request. A value, read from the request.
struct StirVerification
{
    // 0: no information, 2: passed, 3: failed.
    int32_t status = 0;
    // 0: none, 1 to 3: attestation A to C.
    int32_t attestation = 0;
    qor::stable_string originationId;

    // From an incoming INVITE: its status and attestation headers, else the "verstat" of the first caller
    // identity header in the agent's order for incoming calls.
    static void fromRequest(Shared& agent, StirVerification& verification, const qor::xml::tree& request);
};

// A Content-Type value, copied freely: type and subtype as one text, and the parameters.
struct ContentType
{
    qor::string type;
    qor::array_map<qor::string, qor::string> params;

    void fromTree(const qor::xml::tree& header);
    void toTree(qor::xml::tree& header) const;
    void toLoggingXml(qor::xml::tree& element) const;
};

// The caller's id of a dialog-creating request. Dropping it cancels the attempt with the Reason and Warning set here (a
// CANCEL once the peer has answered provisionally) and every callback of it not yet run. Runs on the engine's loop
// thread; the caller owns it.
class CreateDialogRequestId final : public qor::handle
{
public:
    explicit CreateDialogRequestId(Shared& agent);
    CreateDialogRequestId(const CreateDialogRequestId&) = delete;
    CreateDialogRequestId& operator=(const CreateDialogRequestId&) = delete;
    ~CreateDialogRequestId() override;
    // False once the request has ended, been cancelled or the agent is gone.
    bool attached() const noexcept { return mAgent != nullptr; }

    Reason cancelReason;
    Warning cancelWarning;

private:
    friend class Shared;

    Shared* mAgent;
    qor::message::sender mSender;
};

// The shared SIP user agent of one account: its requests, dialogs, dispatch of incoming requests, routes and contacts,
// over the transaction layer. Runs on the SIP layer's thread, the engine's loop; counted: its users hold it through
// references, and the call user agent makes it.
class Shared
{
public:
    // A counted holder of the agent; the last one to let go destroys it. Held by the agent's users, on its thread.
    class Reference
    {
    public:
        Reference() noexcept = default;
        explicit Reference(Shared* agent) noexcept;
        Reference(const Reference& other) noexcept : Reference(other.mAgent) {}
        Reference(Reference&& other) noexcept : mAgent(other.mAgent) { other.mAgent = nullptr; }
        Reference& operator=(Reference other) noexcept;
        ~Reference();

        Shared* get() const noexcept { return mAgent; }
        Shared* operator->() const noexcept { return mAgent; }
        Shared& operator*() const noexcept { return *mAgent; }
        explicit operator bool() const noexcept { return mAgent != nullptr; }

    private:
        Shared* mAgent = nullptr;
    };

    // The node through which an object on the agent hears of network changes, channel-address changes, transport errors
    // and REGISTERs about to leave. Linked at the head of the agent's list while it lives; destroying it cancels the
    // notifications posted to it, and no other listener's. A member of its object, on the agent's thread.
    class Listener
    {
    public:
        explicit Listener(Shared& agent);
        Listener(const Listener&) = delete;
        Listener& operator=(const Listener&) = delete;
        ~Listener();

        qor::callback<void()> onNetworkParametersChanged;
        qor::callback<void()> onChannelAddressesChanged;
        qor::callback<void(qor::shared_ptr<const qor::error_stack>)> onTransportError;
        qor::callback<void(qor::xml::tree&)> onRegisterPreSend;

        Shared& agent() const noexcept { return *mAgent; }

    private:
        friend class Shared;

        Reference mAgent;
        Listener* mPrevious = nullptr;
        Listener* mNext = nullptr;
        qor::message::sender mSender;
    };

    // Client requests: the caller's id, and the agent's record of a request held back or in flight.
    using ResponseCallback =
        qor::callback<void(qor::auto_ptr<qor::xml::tree> request, qor::auto_ptr<qor::xml::tree> response)>;
    using ErrorCallback = qor::callback<void(qor::shared_ptr<const qor::error_stack>)>;
    using SequenceSource = qor::callback<uint32_t()>;

    // The caller's id of a request outside dialogs. Dropping it cancels the request and every callback of it not yet
    // run. Runs on the engine's loop thread; the caller owns it.
    class ClientRequestId final : public qor::handle
    {
    public:
        explicit ClientRequestId(Shared& agent, Dialog* dialog = nullptr);
        ~ClientRequestId() override;
        // False once the request has finished or the agent is gone.
        bool attached() const noexcept { return mAgent != nullptr; }

    private:
        friend class Shared;

        Shared* mAgent;
        // Null outside dialogs.
        Dialog* mDialog;
        qor::message::sender mSender;
    };

    // One request outside dialogs, held back or in flight. The agent keeps it until its final response or error.
    struct ClientRequest
    {
        ClientRequest(ClientRequestId& requestId, qor::auto_ptr<qor::xml::tree> sent, SequenceSource next,
                      ResponseCallback response, ErrorCallback error);
        ClientRequest(const ClientRequest&) = delete;
        ClientRequest& operator=(const ClientRequest&) = delete;
        // Detaches the id; the callbacks go uncalled.
        ~ClientRequest();

        ClientRequestId* id;
        qor::auto_ptr<qor::xml::tree> request;
        int32_t authenticationAttempts = 0;
        SequenceSource nextSequenceNumber;
        ResponseCallback onResponse;
        ErrorCallback onError;
        // Fails the request when the registration it waits for does not come in time.
        qor::auto_ptr<qor::message::sender> registrationWait;
    };

    // A request held for the registration fails after this long.
    static constexpr int32_t registrationWaitMilliseconds = 32000;
    // A request goes out at most this often in answer to 401 and 407.
    static constexpr int32_t maxAuthenticationAttempts = 30;

    // The discovery of the account's globally routable contact, and where it stands. Part of the agent.
    struct GlobalContact
    {
        enum class State : int32_t
        {
            Off = 0,
            Discovering = 1,
            Discovered = 2,
            Error = 3,
        };
        // "!!!" for a value outside the enumeration.
        static qor::array_const_ref<char> nameOf(State state) noexcept;

        State state = State::Off;
        // The CSeq numbers of the discovery requests.
        uint32_t cseq = 1;
        // As it goes into a URI, IPv6 in brackets; and the port in decimal.
        qor::string host;
        qor::string port;
        // The discovery OPTIONS in flight; dropping it abandons that request.
        qor::auto_ptr<ClientRequestId> request;
    };

    enum class DiscoveryPurpose : int32_t
    {
        GlobalContact = 0,
        ChannelAddresses = 1,
    };

    using ChannelAddresses = qor::network::sip::layer::abstract_transport::channel_addresses;
    using Transport = qor::network::sip::layer::abstract_transport;

    // Over a transport the caller built.
    Shared(qor::network::communicator2& communicator, Global* global, qor::shared_ptr<Transport> transport,
           qor::auto_ptr<Settings> settings, qor::array_const_ref<char> prefix);
    // Over the standard transport, built from the settings' transport parameters and the global remote table.
    Shared(qor::network::communicator2& communicator, Global& global, qor::auto_ptr<Settings> settings,
           qor::array_const_ref<char> prefix);
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;
    ~Shared();

    // Not atomic: the agent belongs to its thread.
    void addReference() noexcept;
    void releaseReference() noexcept;

    const qor::string& correlationId();
    Global* global();
    const Settings& settings();
    qor::shared_ptr<qor::message::dispatcher> dispatcher();
    uint32_t activeCallCount();
    // Counted by the calls on the agent as they come up and end.
    void callStarted() noexcept { ++mActiveCallCount; }
    void callEnded() noexcept { --mActiveCallCount; }
    int32_t unfinishedClientTransactionCount();
    // 40 upper-case hexadecimal digits.
    qor::string newCallId();
    // 32 upper-case hexadecimal digits.
    qor::string newTag();
    // With "sip.instance" among the capabilities a decimal number from 1 to 2147483647, else 8 hexadecimal digits.
    qor::string newRinstance();
    // The callback receives the channel addresses once: when known now, when the transport reports them, or
    // empty after 30 s. Destroying the handle withdraws it; null when nothing can be delivered.
    qor::auto_ptr<qor::handle> channelAddresses(qor::callback<void(ChannelAddresses)> callback);

    // A new "Allow-List" and "Supported-List" under "Headers", even when the message has them already.
    void addAllowList(qor::xml::tree& message);
    void addSupportedList(qor::xml::tree& message);
    // Seconds as milliseconds that a signed 32-bit timer holds: min(seconds, 2147483) × 1000.
    static int32_t expiresToMilliseconds(uint32_t seconds) noexcept;

    bool parseContact(UriParts& record, qor::array_const_ref<char> text);
    bool parseUri(UriParts& record, qor::array_const_ref<char> text);
    qor::string formatUri(const qor::xml::tree& uri);
    UriParts& getRemoteContactForIncomingCall(UriParts& record, const qor::xml::tree& request);
    UriParts& getRemoteContactForOutgoingCall(UriParts& record, const qor::xml::tree& response);
    // The refresh factor applied without forming ms × factor.
    int32_t effectiveExpires(int32_t milliseconds);
    // 5 to 20 s before the effective expiry, never below 0.
    int32_t timeoutFromExpires(int32_t milliseconds);
    // The refresh of a granted registration: as timeoutFromExpires, yet never before half the effective expiry
    // nor within minimumRefreshMilliseconds, so that a grant of a few seconds draws no run of REGISTERs.
    int32_t refreshTimeoutFromGrant(int32_t milliseconds);
    static constexpr int32_t minimumRefreshMilliseconds = 1000;
    uint32_t preferredRegistrationExpires(uint32_t defaultSeconds);
    uint32_t preferredSubscriptionExpires(uint32_t defaultSeconds);

    // The message as the layer prints it with the account's settings, every CR LF as LF, as error notes quote it.
    qor::string printedMessage(const qor::xml::tree& message);
    // "401", "403", "407" and the settings' additional unauthorized codes.
    bool isUnauthorizedCode(qor::array_const_ref<char> code);
    // For an INVITE: the challenges left unmet ("401", "407") and the additional codes. A 403 is the server's
    // refusal, a failure with its code.
    bool isUnauthorizedCallCode(qor::array_const_ref<char> code);

    void setCurrentContact(const qor::xml::tree& contact);
    void resetCurrentContact();
    const qor::xml::tree& currentContact();
    void setCurrentRouteSet(const qor::xml::trees& routes);
    const qor::xml::trees& currentRouteSet();
    void setRegistered(bool registered);
    bool isRegistered();
    void setServiceCapabilities(uint8_t capabilities);
    uint8_t serviceCapabilities();
    // Notified when the service capabilities change; its owner arms it.
    qor::message::notifier& serviceCapabilitiesNotifier() noexcept { return mServiceCapabilitiesNotifier; }
    // "sips" when the first route's transport is "tls" in any case, else "sip".
    qor::array_const_ref<char> sipScheme();
    // The first route's transport is exactly "tls" or "tls+sip:".
    bool usesEncryptedChannel();
    // Completes the Contact, and a request's top Via, from the discovered global contact.
    void updateContactHeader(qor::xml::tree& message);
    // The message's next hop from a URI.
    void updateHostPortTransport(qor::xml::tree& message, const qor::xml::tree& uri);
    const ChannelAddresses& channelAddressesNow();
    void networkParametersChanged();
    // The transport keeps its channels alive at the interval while enabled; disabled it sends nothing.
    void enableKeepAlive(bool enabled, uint32_t intervalMilliseconds);
    bool isValidRinstance(qor::array_const_ref<char> rinstance);

    const GlobalContact& globalContact() const noexcept { return mGlobalContact; }
    // Discovery ends with the address: discovered when it has an IP and a port.
    void startGlobalContactDiscovery(DiscoveryPurpose purpose);
    void finishGlobalContactDiscovery(const qor::network::address& address);

    // The authentication state of one Call-ID: one authenticator per scheme, for servers (kind 0) or proxies (1). The
    // agent keeps it per Call-ID.
    struct AuthMember
    {
        // One scheme's authenticator. Part of its member.
        struct Entry
        {
            qor::auto_ptr<Authentication> authentication;
            ChallengeList pending;
        };

        AuthMember(int32_t kind, const Settings& settings, qor::array_const_ref<char> origin);

        void authorize(qor::xml::tree& message);
        void authorized(const qor::xml::tree& response);
        // True when the request may be sent again with new credentials.
        bool handleUnauthorized(const qor::xml::tree& request, qor::xml::tree& response);

        int32_t kind;
        const Settings* settings;
        qor::string origin;
        qor::array_map<qor::stable_string, qor::auto_ptr<Entry>, qor::nocase_comparator> entries;
    };
    using AuthMembers = qor::array_map<qor::string, qor::auto_ptr<AuthMember>>;

    using HeaderCallback = qor::callback<void(qor::auto_ptr<qor::xml::tree>)>;
    using BodyCallback = qor::callback<void(qor::auto_ptr<qor::xml::tree> contentType, qor::string body)>;
    using HeaderObserver = qor::callback<void(const qor::xml::tree& message)>;

    // One registration: the callback and the sender that owns its deliveries. Kept by its list while its handle lives.
    template <typename Callback>
    struct CallbackEntry
    {
        CallbackEntry(Callback c, qor::shared_ptr<qor::message::dispatcher> target)
            : callback(std::move(c)), sender(std::move(target))
        {
        }

        Callback callback;
        qor::message::sender sender;
    };
    // The registrations of one header name or content type; a freed slot is null and reused first. Part of the agent.
    template <typename Callback>
    struct CallbackList
    {
        qor::array<qor::auto_ptr<CallbackEntry<Callback>>> entries;
    };
    template <typename Callback>
    using CallbackMap = qor::array_map<qor::string, qor::auto_ptr<CallbackList<Callback>>, qor::nocase_comparator>;

    // Every response and incoming request header of that name (in any case), as a copy, posted.
    qor::auto_ptr<qor::handle> registerHeaderCallback(qor::array_const_ref<char> name, HeaderCallback callback);
    // The same for responses alone: a value that only the server of our own requests may set.
    qor::auto_ptr<qor::handle> registerResponseHeaderCallback(qor::array_const_ref<char> name, HeaderCallback callback);
    // Every non-empty body of that content type (in any case) with a copy of its "Content-Type", posted.
    qor::auto_ptr<qor::handle> registerBodyCallback(qor::array_const_ref<char> contentType, BodyCallback callback);
    // Called at once with every response and incoming request, before the header callbacks.
    void setHeaderObserver(qor::shared_ptr<HeaderObserver> observer);
    void scheduleHeaderCallbacks(const qor::xml::tree& message);
    // True when callbacks are registered for the message's content type, body or not.
    bool scheduleBodyCallbacks(const qor::xml::tree& message);

    // The "Call-ID" text, or empty.
    qor::array_const_ref<char> authIdOf(const qor::xml::tree& message);
    // Adds the credentials of the message's Call-ID just before the layer writes it.
    void messageAuthenticate(qor::xml::tree& message);
    void authMemberChanged();
    // A final answer other than 401 and 407 to one of the agent's requests.
    void authorizedHandler(const qor::xml::tree& request, const qor::xml::tree& response);
    // A 401 or 407: true when the request is to be sent again.
    bool unauthorizedHandler(const qor::xml::tree& request, qor::xml::tree& response);
    // Forgets every authentication member, as a network change does.
    void dropAuthMembers();
    const AuthMembers& wwwAuthMembers() const noexcept { return mWwwAuthMembers; }
    const AuthMembers& proxyAuthMembers() const noexcept { return mProxyAuthMembers; }

    // Incoming requests and the agent's answers to them.
    using ServerRequestHandler = qor::callback<void(int32_t serverId, qor::auto_ptr<qor::xml::tree> request)>;
    // The handler receives the method's requests from outside dialogs, posted. Registering again replaces it
    // and drops what it has not received yet; destroying any handle of the method removes its current handler.
    qor::auto_ptr<qor::handle> registerServerRequestHandler(qor::array_const_ref<char> method,
                                                            ServerRequestHandler handler);
    // A handler that takes a new dialog made from the request: a dialog-creating method's, or a SUBSCRIBE
    // package's. Registering and removing as for the server request handlers.
    using DialogRequestHandler =
        qor::callback<void(qor::auto_ptr<Dialog> dialog, int32_t serverId, qor::auto_ptr<qor::xml::tree> request)>;
    qor::auto_ptr<qor::handle> registerDialogRequestHandler(qor::array_const_ref<char> method,
                                                            DialogRequestHandler handler);
    qor::auto_ptr<qor::handle> registerSubscribeRequestHandler(qor::array_const_ref<char> eventPackage,
                                                               DialogRequestHandler handler);
    // The layer's callback for every incoming request, with its server transaction (0 for an ACK of none).
    void requestHandler(int32_t serverId, qor::auto_ptr<qor::xml::tree> request);
    // The layer's callback for a failed server transaction: nobody is told.
    void requestError(int32_t serverId, qor::shared_ptr<const qor::error_stack> errors);
    // A response to the request with the agent's Contact, Allow, Supported and non-standard headers.
    qor::auto_ptr<qor::xml::tree> createServerResponse(qor::array_const_ref<char> code,
                                                       qor::array_const_ref<char> phrase,
                                                       const qor::xml::tree& request);
    qor::auto_ptr<qor::xml::tree> createServerResponse500WithRetryAfter(int32_t seconds, const qor::xml::tree& request);
    // Sends the response on its server transaction, or holds it back with the rest of the traffic.
    void writeServerResponse(int32_t serverId, qor::auto_ptr<qor::xml::tree> response);
    // The To names another user or host than the account: users match when one ends with the other, and a
    // host name never differs from an IP address.
    bool isToHeaderMismatch(const qor::xml::tree& request);

    // The methods entered last; read by diagnostics and tests.
    const TraceRing& traceRing() const noexcept { return mTrace; }

    // A new out-of-dialog request from the account (or `from`) over the routes: no To, Call-ID, CSeq or Route.
    qor::auto_ptr<qor::xml::tree> newRequest(const qor::xml::trees& routes, qor::array_const_ref<char> method,
                                             const UriParts* from = nullptr);
    qor::auto_ptr<qor::xml::tree> newRequest(qor::array_const_ref<char> method, const UriParts* from = nullptr);
    // The same for a dialog's writeClientRequest, which fills the From left empty in its place.
    qor::auto_ptr<qor::xml::tree> newDialogRequest(qor::array_const_ref<char> method);
    // A new From tag, the CSeq and the Route of the outbound proxies.
    void fillClientRequestHeaders(const qor::xml::trees& routes, qor::xml::tree& request,
                                  const SequenceSource& nextSequenceNumber);
    // Sends, or holds back, the request; no callback runs before this returns.
    qor::auto_ptr<ClientRequestId> writeClientRequest(const qor::xml::trees& routes,
                                                      qor::auto_ptr<qor::xml::tree> request,
                                                      SequenceSource nextSequenceNumber, ResponseCallback onResponse,
                                                      ErrorCallback onError);
    // A copy of the request goes to the transaction layer; its id.
    int32_t startClientTransaction(const qor::xml::tree& request);
    // Outside any transaction, or held back.
    void writeMessage(qor::auto_ptr<qor::xml::tree> message);
    void cancelClientRequest(ClientRequestId& id);
    // The listeners may change a REGISTER just before it leaves.
    void messagePreSend(qor::xml::tree& message);
    void responseHandler(int32_t transactionId, qor::auto_ptr<qor::xml::tree> response);
    void responseError(int32_t transactionId, qor::shared_ptr<const qor::error_stack> error);
    // The table of extra headers for new requests and for the responses built here; null for none.
    void setNonStandardHeaders(qor::shared_ptr<const NonStandardHeaders> table);

    bool isDelayingRequestsWaitingForGlobalContact();
    bool isDelayingRequestsWaitingForRegistration();
    // Sends what may go now: a REGISTER alone while only the registration is awaited, else everything held.
    void processDelayedRequests();
    // Held requests hear the error; held messages go, held responses' transactions end unanswered.
    void failDelayedRequests(const qor::shared_ptr<const qor::error_stack>& error);
    // Keeps a server response back while traffic waits (replacing one of the same id); true when it was kept.
    bool delayServerResponse(int32_t serverId, qor::auto_ptr<qor::xml::tree>& response);
    int32_t delayedRequestCount() const noexcept { return mDelayedRequests.size(); }

private:
    class ChannelAddressesHandle;
    template <typename Callback>
    class CallbackHandle;
    template <typename Callback>
    qor::auto_ptr<qor::handle> registerCallback(CallbackMap<Callback>& map, qor::array_const_ref<char> key,
                                                Callback callback);
    // Posts a copy of the header to every registration of its name in the map.
    static void postHeader(const CallbackMap<HeaderCallback>& map, const qor::xml::tree& header);

    struct Construction
    {
        qor::shared_ptr<Transport> transport;
        qor::auto_ptr<Settings> settings;
    };

    Shared(qor::network::communicator2& communicator, Global* global, Construction construction,
           qor::array_const_ref<char> prefix);

    // The input of the identifiers: the current Unix time and a strong random value.
    struct IdentifierSeed
    {
        int64_t seconds;
        uint32_t random;
    };

    // Enters the trace ring; in the checked builds, the call must run on the agent's thread.
    void enter(const char* name) noexcept;
    void completeRouteSchemes();
    void resetGlobalContact();
    bool channelAddressesKnown() const noexcept;
    static IdentifierSeed newIdentifierSeed();
    // The digest of the seed's 12 bytes (the time, then the random value, little-endian) in upper-case hex.
    static qor::string identifierDigest(const IdentifierSeed& seed, int32_t algorithm);

    bool getChannelAddresses(ChannelAddressesHandle& handle);
    void transportChannelAddressesChanged(qor::auto_ptr<Transport::channel_addresses_info> info);
    void transportError(qor::auto_ptr<Transport::error_info> info);

    // Client requests and held traffic.
    void requestResponseHandler(int32_t index, qor::auto_ptr<qor::xml::tree> response);
    void requestFinished(const qor::xml::tree& request);
    // The record at the index leaves the in-flight map for good.
    qor::auto_ptr<ClientRequest> finishClientRequest(int32_t index);
    // `dialogId` is the response's dialog id when the caller has worked it out already.
    void dispatchResponse(int32_t transactionId, qor::auto_ptr<qor::xml::tree> response,
                          const qor::string* dialogId = nullptr);
    // A 403 in place of an answer from a server or user agent that the settings do not accept.
    void refuseUnacceptedRemoteParty(qor::xml::tree& response);
    void holdClientRequest(qor::auto_ptr<ClientRequest> record);
    void registrationWaitEnded(ClientRequestId* id);
    void onGlobalContactDiscoveryResponse(qor::auto_ptr<qor::xml::tree> request,
                                          qor::auto_ptr<qor::xml::tree> response);
    void onGlobalContactDiscoveryError(qor::shared_ptr<const qor::error_stack> error);
    void logDelayedItems(qor::array_const_ref<char> operation);
    // One entry of the SIP layer's domain with the note.
    static qor::shared_ptr<const qor::error_stack> sipError(int32_t code, qor::array_const_ref<char> note);
    // The in-dialog requests held with the rest of the traffic: counted, sent, or failed.
    int32_t delayedDialogRequestCount() const noexcept;
    void releaseDelayedDialogRequests();
    void failDelayedDialogRequests(const qor::shared_ptr<const qor::error_stack>& error);
    // Starts the 32 s wait of a request held for the registration, which then runs `ended`.
    void startRegistrationWait(qor::auto_ptr<qor::message::sender>& wait, qor::callback<void()> ended);
    // Every held request but a REGISTER waits so for the registration while it is missing, and only then.
    void updateRegistrationWaits();

    qor::random::uniform::generator_ref mRandom;
    int32_t mRefCount = 0;
    qor::string mCorrelationId;
    Global* mGlobal;
    Settings mSettings;
    qor::xml::trees mCurrentRouteSet;
    CallbackMap<HeaderCallback> mHeaderCallbacks;
    CallbackMap<HeaderCallback> mResponseHeaderCallbacks;
    CallbackMap<BodyCallback> mBodyCallbacks;
    qor::shared_ptr<HeaderObserver> mHeaderObserver;
    AuthMembers mWwwAuthMembers;
    AuthMembers mProxyAuthMembers;
    // An INVITE's credential lists under its Call-ID, "+" and CSeq number, for its ACK.
    qor::array_map<qor::string, qor::auto_ptr<qor::xml::tree>> mInviteCredentials;
    GlobalContact mGlobalContact;
    qor::xml::tree mCurrentContact;
    uint8_t mServiceCapabilities = 0;
    qor::message::notifier mServiceCapabilitiesNotifier;
    ChannelAddresses mChannelAddresses;
    // Client requests and held traffic; the held lists keep the newest first.
    qor::shared_ptr<const NonStandardHeaders> mNonStandardHeaders;
    qor::array<qor::auto_ptr<qor::xml::tree>> mDelayedMessages;
    qor::array_map<int32_t, qor::auto_ptr<qor::xml::tree>> mDelayedResponses;
    qor::array<qor::auto_ptr<ClientRequest>> mDelayedRequests;
    qor::array_map<int32_t, qor::auto_ptr<ClientRequest>> mClientRequests;
    Listener* mListeners = nullptr;
    qor::network::sip::layer::transaction mLayer;
    uint32_t mActiveCallCount = 0;
    bool mRegistered = false;
    TraceRing mTrace;
    qor::thread::affinity mThread;

    // One handler of incoming requests per key, which match exactly.
    template <typename Handler>
    using RequestHandlerMap = qor::array_map<qor::string, qor::auto_ptr<CallbackEntry<Handler>>>;
    template <typename Handler>
    class RequestHandlerHandle;
    template <typename Handler>
    qor::auto_ptr<qor::handle> registerRequestHandler(RequestHandlerMap<Handler>& map, qor::array_const_ref<char> key,
                                                      Handler handler);
    void answerRequest(int32_t serverId, const qor::xml::tree& request, qor::array_const_ref<char> code,
                       qor::array_const_ref<char> phrase);
    // A request that a SUBSCRIBE handler of its package or a dialog request handler of its method takes with
    // the dialog made from it.
    bool dispatchWithNewDialog(int32_t serverId, qor::auto_ptr<qor::xml::tree>& request);

    RequestHandlerMap<ServerRequestHandler> mServerRequestHandlers;
    RequestHandlerMap<DialogRequestHandler> mDialogRequestHandlers;
    RequestHandlerMap<DialogRequestHandler> mSubscribeRequestHandlers;

    // Dialogs: the table of the account's dialogs, the handle's operations, in-dialog requests both ways.
public:
    struct CreateDialogRequest;

    // A request sent in a dialog, kept until its final response or error. The agent keeps it with its dialog.
    struct DialogClientRequest
    {
        ClientRequestId* id = nullptr;
        qor::auto_ptr<qor::xml::tree> request;
        ResponseCallback onResponse;
        ErrorCallback onError;
        int32_t authenticationAttempts = 0;
        // Fails the request when the registration it waits for does not come in time.
        qor::auto_ptr<qor::message::sender> registrationWait;
    };
    using DialogClientRequests = qor::array_map<int32_t, qor::auto_ptr<DialogClientRequest>>;

    // The state of one dialog; a zombie (no owner) stays until its transactions end. The agent keeps it, keyed by the
    // dialog's id.
    struct DialogData
    {
        DialogData() = default;
        DialogData(const DialogData&) = delete;
        DialogData& operator=(const DialogData&) = delete;
        // Detaches every token that still names the dialog.
        ~DialogData();

        Dialog* owner = nullptr;
        qor::string callId;
        // The Call-ID as one text that every request of the dialog shares.
        qor::stable_string callIdText;
        qor::string localTag;
        qor::string remoteTag;
        uint32_t localSequenceNumber = 1;
        qor::optional<uint32_t> remoteSequenceNumber;
        qor::xml::tree localUri;
        qor::xml::tree remoteUri;
        qor::xml::tree remoteTarget;
        // The remote target's URI as last formatted for a Request-URI, and what it was formatted from, so
        // that each request of the dialog shares one text.
        mutable qor::xml::tree formattedTargetUri;
        mutable bool formattedTargetOption = false;
        mutable qor::stable_string formattedTarget;
        qor::xml::tree routeSet;
        qor::array<qor::string> allowedMethods;
        qor::auto_ptr<qor::xml::tree> last2xx;
        qor::auto_ptr<qor::xml::tree> lastAck;
        qor::array<qor::auto_ptr<DialogClientRequest>> delayedRequests;
        DialogClientRequests activeRequests;
        qor::array<ClientRequestId*> requestIds;
        qor::array<qor::auto_ptr<ClientRequestId>> ownedRequestIds;
        qor::auto_ptr<ClientRequestId> closeRequestId;
        CreateDialogRequest* createRequest = nullptr;
    };
    using DialogTable = qor::array_map<qor::string, qor::auto_ptr<DialogData>>;

    // What a dialog-creating request hands its user: the new dialog (or none), its request with a final
    // response, and the response.
    using CreateDialogResponseCallback = qor::callback<void(
        qor::auto_ptr<Dialog> dialog, qor::auto_ptr<qor::xml::tree> request, qor::auto_ptr<qor::xml::tree> response)>;

    enum class CancelState : int32_t
    {
        None = 0,
        // The CANCEL waits for the first provisional response.
        Requested = 1,
        Sent = 2,
    };

    // One dialog-creating request, held back or in flight until its final response or error. The agent keeps it for its
    // id.
    struct CreateDialogRequest
    {
        CreateDialogRequest(CreateDialogRequestId& requestId, CreateDialogResponseCallback response,
                            ErrorCallback error);
        CreateDialogRequest(const CreateDialogRequest&) = delete;
        CreateDialogRequest& operator=(const CreateDialogRequest&) = delete;
        // Detaches the id; the callbacks go uncalled.
        ~CreateDialogRequest();

        // Null once the user cancelled.
        CreateDialogRequestId* id;
        qor::string callId;
        qor::string localTag;
        // The CSeq number of the next transmission.
        uint32_t sequenceNumber = 1;
        qor::auto_ptr<qor::xml::tree> request;
        // The Contact of the last provisional response that had one.
        qor::auto_ptr<qor::xml::tree> provisionalContact;
        // The peer's requests in the dialog that came before the final response, by server transaction.
        qor::array_map<int32_t, qor::auto_ptr<qor::xml::tree>> postponedRequests;
        qor::auto_ptr<qor::xml::tree> closeRequest;
        bool provisionalReceived = false;
        CancelState cancelState = CancelState::None;
        Reason cancelReason;
        Warning cancelWarning;
        int32_t authenticationAttempts = 0;
        // The dialog that its first reliable provisional response made, linked back until the final response.
        DialogData* earlyDialog = nullptr;
        // The RSeq of the last reliable provisional response accepted.
        qor::optional<uint32_t> lastRSeq;
        CreateDialogResponseCallback onResponse;
        ErrorCallback onError;
        // Fails the request when the registration it waits for does not come in time.
        qor::auto_ptr<qor::message::sender> registrationWait;
    };
    using CreateDialogRequests = qor::array_map<int32_t, qor::auto_ptr<CreateDialogRequest>>;

    // Call-ID, local tag and remote tag joined, in lower case.
    static qor::string dialogId(qor::array_const_ref<char> callId, qor::array_const_ref<char> localTag,
                                qor::array_const_ref<char> remoteTag);
    // Call-ID, To tag, From tag; empty without Call-ID or To tag: the request is out of dialog.
    static qor::string requestDialogId(const qor::xml::tree& request);
    // Call-ID, From tag, To tag; empty without Call-ID or From tag.
    static qor::string responseDialogId(const qor::xml::tree& response);
    // The ids of the table joined by "\n", or "(None)".
    qor::string dialogIdList();
    const DialogTable& dialogs() const noexcept { return mDialogs; }

    // The dialog of an incoming dialog-creating request; null when its Contact, From or To has no "Uri".
    qor::auto_ptr<Dialog> createDialogFromRequest(qor::auto_ptr<qor::xml::tree> request);
    // Sends the close request in the dialog and leaves a zombie while transactions run.
    void closeDialog(Dialog& dialog, qor::auto_ptr<qor::xml::tree> closeRequest);
    qor::string dialogCallId(const Dialog& dialog);
    qor::string dialogLocalTag(const Dialog& dialog);
    qor::string dialogRemoteTag(const Dialog& dialog);
    void setDialogLocalUri(const Dialog& dialog, const qor::xml::tree& uri);
    // A dialog's allowed methods from the message that established it, and the four every dialog allows,
    // each name once in any case, sorted ignoring case.
    void saveAllowList(DialogData& dialog, const qor::xml::tree& message);
    // With the agent on "sips", a remote target of another scheme becomes sips over TCP, unless a proxy record-routed.
    void hackDialogRemoteTargetScheme(DialogData& dialog);

    // From, To, Call-ID, CSeq, Request-URI and Route from the dialog; a handle whose dialog was taken over
    // by a newer one gets the error callback.
    qor::auto_ptr<ClientRequestId> writeClientRequest(Dialog& dialog, qor::auto_ptr<qor::xml::tree> request,
                                                      ResponseCallback onResponse, ErrorCallback onError);
    void cancelClientRequest(Dialog& dialog, ClientRequestId& id);
    // The response to a request of the peer in the dialog, with our tag and the route set.
    void writeServerResponse(Dialog& dialog, int32_t requestId, qor::auto_ptr<qor::xml::tree> response);
    // Outside any transaction in the dialog: a request along the route set, a response with our tag.
    void writeMessage(Dialog& dialog, qor::auto_ptr<qor::xml::tree> message);
    // Ends the server transaction without a response.
    void cancelServerRequest(int32_t requestId);

    // A request of the peer with a To tag that matches a dialog: its CSeq checked, then queued on the handle or
    // answered for a zombie. False, and the request left alone, when no dialog has its id.
    bool dispatchToDialog(int32_t requestId, qor::auto_ptr<qor::xml::tree>& request);
    // The request of the dialog that the response names (`dialogId`, when the caller has worked it out), under
    // its client transaction; null when none.
    const qor::xml::tree* dialogRequestFor(int32_t transactionId, const qor::xml::tree& response,
                                           const qor::string* dialogId = nullptr);
    // A 401 or 407 to a request of a dialog: true when the request went again with credentials.
    bool retryDialogRequest(int32_t transactionId, qor::xml::tree& response);
    // The response to a request of a dialog (named as for dialogRequestFor); false, and the response left alone,
    // when no dialog has its id.
    bool dispatchDialogResponse(int32_t transactionId, qor::auto_ptr<qor::xml::tree>& response,
                                const qor::string* dialogId = nullptr);
    // False when no dialog has a request under the id.
    bool dispatchDialogError(int32_t transactionId, const qor::shared_ptr<const qor::error_stack>& errors);
    void dialogResponseHandler(int32_t dialogIndex, int32_t requestIndex, qor::auto_ptr<qor::xml::tree> response);
    void dialogResponseError(int32_t dialogIndex, int32_t requestIndex,
                             const qor::shared_ptr<const qor::error_stack>& errors);
    qor::auto_ptr<DialogClientRequest> finalEraseAt(DialogClientRequests& requests, int32_t index);

private:
    // A reliable provisional response to a pending INVITE not cancelled: in RSeq order it makes the early
    // dialog when there is none, goes out with a PRACK and reaches the user; out of order it is dropped.
    void handleReliableProvisional(int32_t index, qor::auto_ptr<qor::xml::tree> response);
    // True, and the RSeq kept, when it follows the last one accepted; logs why not.
    bool acceptRSeq(CreateDialogRequest& record, const qor::xml::tree& response);
    // The PRACK of the last RSeq, in the early dialog.
    void writePrack(CreateDialogRequest& record);
    // Nobody uses the early dialog any more: a 2xx to an INVITE is acknowledged, the close request sent; after
    // any other final response nothing is.
    void finishEarlyDialog(CreateDialogRequest& record, qor::auto_ptr<qor::xml::tree> response);
    // The early dialog no longer waits for the record, and leaves the table when nothing else is pending.
    void releaseEarlyDialog(CreateDialogRequest& record);
    // Sent in the dialog on the agent's own behalf, with no callbacks; the token names nothing.
    qor::auto_ptr<ClientRequestId> writeOwnRequest(DialogData& dialog, qor::auto_ptr<qor::xml::tree> request);
    // The state that the handle owns; null for a handle whose id a newer dialog took.
    DialogData* ownedState(const Dialog& dialog);
    // Inserts under the id; a live state there hands its requests their error first.
    void insertDialog(const qor::string& id, qor::auto_ptr<DialogData> state);
    qor::auto_ptr<ClientRequestId> writeClientRequest(DialogData& dialog, qor::auto_ptr<qor::xml::tree> request,
                                                      ResponseCallback onResponse, ErrorCallback onError);
    // No longer cancelling anything when destroyed.
    static void detach(ClientRequestId& id) noexcept;
    // Out of the dialog's list, and detached.
    static void detachRequestId(DialogData& dialog, ClientRequestId* id) noexcept;
    // A zombie with nothing pending leaves the table.
    void removeIfFinished(int32_t dialogIndex);
    // A re-INVITE, or an UPDATE where the settings let it, and their 2xx move the remote target to their Contact.
    void refreshRemoteTarget(DialogData& dialog, const qor::xml::tree& message);
    void writeServerResponse(DialogData& dialog, int32_t requestId, qor::auto_ptr<qor::xml::tree> response);
    void answerDialogRequest(DialogData* dialog, int32_t requestId, qor::array_const_ref<char> code,
                             qor::array_const_ref<char> phrase, const qor::xml::tree& request);
    void writeMessage(DialogData& dialog, qor::auto_ptr<qor::xml::tree> message);
    // Whether the settings let the method go in the dialog; logs the refusal.
    bool allowedInDialog(const DialogData& dialog, const qor::xml::tree& request);
    // The held request fails as one held out of dialogs does.
    void dialogRegistrationWaitEnded(DialogClientRequest* entry);

    // Declared before the dialogs: a dialog goes first and unlinks itself from its record.
    CreateDialogRequests mCreateDialogRequests;
    DialogTable mDialogs;

    // Dialog-creating requests, the ACK of a 2xx and the CANCEL of a pending request.
public:
    // Completes From tag, Call-ID, CSeq and the outbound proxy's routes, then sends or holds the request. A 2xx
    // comes with the new dialog's handle, which takes the close request; no callback runs before this returns.
    qor::auto_ptr<CreateDialogRequestId> createDialog(qor::auto_ptr<qor::xml::tree> request,
                                                      qor::auto_ptr<qor::xml::tree> closeRequest,
                                                      CreateDialogResponseCallback onResponse, ErrorCallback onError);
    template <typename T>
    qor::auto_ptr<CreateDialogRequestId> createDialog(
        qor::auto_ptr<qor::xml::tree> request, qor::auto_ptr<qor::xml::tree> closeRequest, T* object,
        void (T::*onResponse)(qor::auto_ptr<Dialog>, qor::auto_ptr<qor::xml::tree>, qor::auto_ptr<qor::xml::tree>),
        void (T::*onError)(qor::shared_ptr<const qor::error_stack>))
    {
        return createDialog(std::move(request), std::move(closeRequest),
                            CreateDialogResponseCallback(object, onResponse), ErrorCallback(object, onError));
    }
    // No callback of the attempt runs any more; the id is detached.
    void cancelCreateDialog(CreateDialogRequestId& id, const Reason& reason, const Warning& warning);
    // "486", "600", "603" and the settings' additional busy codes.
    bool isCalledPartyBusy(qor::array_const_ref<char> code);
    const CreateDialogRequests& createDialogRequests() const noexcept { return mCreateDialogRequests; }
    int32_t delayedCreateDialogRequestCount() const noexcept { return mDelayedCreateDialogRequests.size(); }
    void createDialogResponseHandler(int32_t index, qor::auto_ptr<qor::xml::tree> response);
    void createDialogResponseError(int32_t index, const qor::shared_ptr<const qor::error_stack>& errors);
    // Takes the record out and dispatches its postponed requests again, in the order of their ids.
    qor::auto_ptr<CreateDialogRequest> finalEraseAt(CreateDialogRequests& requests, int32_t index);

    // The ACK of a 2xx to the INVITE in the dialog; null for a handle whose id a newer dialog took.
    qor::auto_ptr<qor::xml::tree> createACK(const Dialog& dialog, const qor::xml::tree& invite,
                                            const qor::xml::tree& response);
    qor::auto_ptr<qor::xml::tree> createACK(const DialogData& dialog, const qor::xml::tree& invite,
                                            const qor::xml::tree& response);
    // Keeps the 2xx and its ACK, which goes again for every retransmission of that 2xx, and sends the ACK.
    void writeACK(const Dialog& dialog, qor::auto_ptr<qor::xml::tree> response, qor::auto_ptr<qor::xml::tree> ack);
    // Sends nothing when the transaction has ended.
    void createAndWriteCancelRequestFor(int32_t transactionId, const Reason& reason, const Warning& warning);
    const qor::array_set<int32_t>& cancelTransactions() const noexcept { return mCancelTransactions; }
    // A 2xx to a dialog-creating INVITE stays answerable this long after the first one: later forks get ACK and BYE.
    static constexpr int32_t forkedAnswerMilliseconds = 32000;

private:
    // No callback of the pending attempt at the index runs any more, its id is detached, and its CANCEL goes
    // once a provisional response came.
    void abandonCreateDialog(int32_t index, const Reason& reason, const Warning& warning);
    // The first 2xx to an INVITE, for the 2xx of other forks that follow it.
    struct AnsweredInvite
    {
        qor::string callId;
        qor::string localTag;
        qor::string remoteTag;
        uint32_t sequenceNumber = 1;
        qor::auto_ptr<qor::xml::tree> request;
        qor::auto_ptr<qor::message::sender> expiry;
    };

    // Completes the Contact and starts the transaction; the record is in flight under the new id.
    template <typename Record>
    void startPending(qor::auto_ptr<Record> record, qor::array_map<int32_t, qor::auto_ptr<Record>>& table)
    {
        record->registrationWait.reset();
        updateContactHeader(*record->request);
        const int32_t transactionId = startClientTransaction(*record->request);
        table.set(transactionId, std::move(record));
    }
    // The held record of the id fails: the registration it waited for did not come.
    template <typename Record, typename Id>
    void failWaitingForRegistration(qor::array<qor::auto_ptr<Record>>& held, Id* id)
    {
        for (int32_t index = 0; index < held.size(); ++index) {
            if (held[index]->id != id)
                continue;
            qor::auto_ptr<Record> record = std::move(held[index]);
            held.erase(index);
            id->mSender.post(qor::make_handing_message(
                QOR_LOCATION, std::move(record->onError),
                sipError(qor::network::sip::error::transaction_timed_out, "Waiting for registration.")));
            return;
        }
    }
    void holdCreateDialogRequest(qor::auto_ptr<CreateDialogRequest> record);
    void createDialogRegistrationWaitEnded(CreateDialogRequestId* id);
    void releaseDelayedCreateDialogRequests();
    void failDelayedCreateDialogRequests(const qor::shared_ptr<const qor::error_stack>& error);
    // A 401 or 407 to a request not cancelled: true when it went again with credentials.
    bool retryCreateDialogRequest(int32_t transactionId, qor::xml::tree& response);
    void handleProvisional(int32_t index, qor::auto_ptr<qor::xml::tree> response);
    // RFC 3261 section 12.1.2: the UAC's route set, the response's Record-Route in reverse order.
    static qor::xml::tree routeSetFromResponse(const qor::xml::tree& response);
    // The dialog of a response; null, with the reason logged, when its Contact (or the fallback), To or From
    // has no "Uri". The fallback is the provisional Contact, else the first route.
    qor::auto_ptr<Dialog> createDialogFromResponse(const qor::xml::tree& response, const qor::string& callId,
                                                   const qor::string& localTag, uint32_t sequenceNumber,
                                                   qor::auto_ptr<qor::xml::tree> fallbackContact,
                                                   qor::array_const_ref<char> handler,
                                                   qor::array_const_ref<char> missingContactReason);
    // "Dialog created." with the dialog's dump, after the operation's name.
    void logDialogCreated(qor::array_const_ref<char> operation, const DialogData& dialog);
    // Keeps the 2xx and its ACK in the state, and sends the ACK.
    void acknowledge(DialogData& dialog, const qor::xml::tree& invite, qor::auto_ptr<qor::xml::tree> response);
    // A dialog nobody takes: a 2xx of an INVITE acknowledged, then the handle dropped, which sends its close request.
    void finishUnwantedDialog(qor::auto_ptr<Dialog> dialog, const qor::xml::tree& request,
                              qor::auto_ptr<qor::xml::tree> response);
    void rememberAnsweredInvite(int32_t transactionId, const CreateDialogRequest& record,
                                const qor::xml::tree& response);
    // The answered INVITE whose other fork (same Call-ID and local tag, another remote tag) sent this 2xx.
    const AnsweredInvite* answeredInviteOfOtherFork(int32_t transactionId, const qor::xml::tree& response,
                                                    qor::array_const_ref<char> callId,
                                                    qor::array_const_ref<char> localTag,
                                                    qor::array_const_ref<char> remoteTag) const;
    // A 2xx of another fork after the first: acknowledged and ended with a BYE. False when it is none.
    bool acknowledgeForkedAnswer(int32_t transactionId, const qor::xml::tree& response);
    // The same for a fork whose early dialog is still held or busy: acknowledged in it and ended with a BYE,
    // once its holder lets it go. False when it is none.
    bool acknowledgeForkedAnswerInEarlyDialog(DialogData& dialog, int32_t transactionId,
                                              const qor::xml::tree& response);
    // A 2xx that the settings refuse is still acknowledged and its dialog closed before the caller hears 403.
    void acknowledgeRefusedAnswer(int32_t transactionId, const qor::xml::tree& response);
    // A request with a To tag whose Call-ID is that of a pending request waits for its final response.
    bool postponeRacingRequest(int32_t serverId, qor::auto_ptr<qor::xml::tree>& request);
    // The stored ACK again when the response repeats the dialog's last 2xx.
    void resendAckFor(const DialogData& dialog, const qor::xml::tree& response);
    // Request-URI and Route from the route set and remote target, strict routers taken care of; the next hop.
    const qor::xml::tree& applyDialogRoute(const DialogData& dialog, qor::xml::tree& request);
    // newRequest's work; a dialog's request keeps its From empty.
    qor::auto_ptr<qor::xml::tree> buildRequest(const qor::xml::trees& routes, qor::array_const_ref<char> method,
                                               const UriParts* from, bool dialogFrom);
    // The text of the dialog's remote target URI, formatted again only when the URI or the option changed.
    const qor::stable_string& formattedTarget(const DialogData& dialog, const qor::xml::tree& target);
    // The outbound proxies of the routes as Route headers, a strict one taking the Request-URI.
    void applyOutboundRoutes(const qor::xml::trees& routes, qor::xml::tree& request);

    // The newest first.
    qor::array<qor::auto_ptr<CreateDialogRequest>> mDelayedCreateDialogRequests;
    qor::array_set<int32_t> mCancelTransactions;
    qor::array_map<int32_t, qor::auto_ptr<AnsweredInvite>> mAnsweredInvites;
    // Owns what the agent posts to itself; declared last, so that it goes first.
    qor::message::sender mSender;
};
} // namespace Sip

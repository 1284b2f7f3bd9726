// The MSRP core of one account: relay settings, the shared relay connection with its framing and dispatch,
// sessions with relay authentication and binding, and the user agent that shares connections among sessions.
#pragma once

#include "msrp/Msrp_CoreSettings.h"
#include "msrp/Msrp_Error.h"
#include "msrp/Msrp_Message.h"
#include "msrp/Msrp_Uri.h"

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_error.h"
#include "core/qor_location.h"
#include "core/qor_message.h"
#include "core/qor_ring_queue.h"
#include "core/qor_string.h"
#include "net/qor_http_auth.h"
#include "net/qor_net_address.h"
#include "net/qor_net_communicator2.h"
#include "net/qor_net_connection2.h"
#include "text/qor_mime_content_type.h"
#include "text/qor_xml_tree.h"

#include <cstdint>

namespace Msrp::Core
{
class PrivateSession;
class Shared;

constexpr uint16_t defaultPort = 2855;

// One user of a core: holds a counted reference to it and hears of its state changes. Empty callbacks are skipped. A
// member of its user, on the core's thread.
class SharedClient
{
public:
    explicit SharedClient(Shared& core);
    SharedClient(const SharedClient&) = delete;
    SharedClient& operator=(const SharedClient&) = delete;
    // May destroy the core.
    ~SharedClient();

    Shared& core() const noexcept { return *mCore; }

    qor::callback<void()> onLeavingState;
    qor::callback<void()> onEnteredState;
    qor::callback<void()> onSessionsChanged;

private:
    Shared* mCore;
};

// One piece of a message, in either direction. A value, handed from the core to the session it is addressed to.
struct Chunk
{
    qor::string messageId;
    qor::mime::content_type contentType;
    qor::mime::content_disposition contentDisposition;
    qor::string data;
    Continuation end = Continuation::Complete;
    // 0-based position of the first data byte in the whole message.
    int64_t offset = 0;
    // -1 while unknown.
    int64_t total = -1;
};

// The outcome of a sent chunk (a response) or a REPORT from the peer. A value, handed to the sending session.
struct Report
{
    // Set for a response to one of the session's requests, empty for a REPORT.
    qor::string transactionId;
    qor::string messageId;
    qor::string statusNamespace;
    qor::string statusCode;
    qor::string statusComment;
    int64_t offset = 0;
    int64_t length = 0;
};

// The relay connection shared by sessions: writes queued messages, frames and parses what arrives and hands each
// message to the session it is addressed to. Reference-counted by its clients; one thread, the engine's loop.
class Shared
{
public:
    enum class State : int32_t
    {
        NotConnected = 0,
        Connecting = 1,
        ConnectingPause = 2,
        Connected = 3,
        Disconnecting = 4,
        Error = 5,
    };
    // "Not Connected", "Connecting", "Connecting Pause", "Connected", "Disconnecting", "Error"; "!!!!" otherwise.
    static qor::array_const_ref<char> stateName(State state) noexcept;

    // Incoming bytes without a complete message among them may not reach this.
    static constexpr int32_t maximumPacket = 10240;
    static constexpr int32_t reconnectDelay = 3000;
    static constexpr int32_t readStep = 1024;

    Shared(qor::network::communicator2& comm, Settings settings, qor::array_const_ref<char> ownerOrigin);
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;
    ~Shared();

    void add(PrivateSession& session);
    void remove(PrivateSession& session);
    void connConnect();
    // Queued only while Connected; dropped otherwise.
    void send(qor::auto_ptr<Message> message);
    qor::auto_ptr<Request> newRequest(qor::array_const_ref<char> method);
    // 8 characters from the strong random source: relays and cores route by it.
    void newSessionId(qor::string& id);
    void setState(State next);
    // The first error stays until recovery.
    void setStateError(qor::error_code error, qor::location where, qor::array_const_ref<char> details);
    // Back to Not Connected without telling the clients: the error, the queue and the buffers cleared.
    void recover();
    // Posts the sessions-changed notification (coalesced).
    void sessionsChanged();

    State state() const noexcept { return mState; }
    qor::array_const_ref<PrivateSession*> sessions() const noexcept { return mSessions; }
    const qor::error_stack::entry& lastError() const noexcept { return mLastError; }
    const Settings& settings() const noexcept { return mSettings; }
    const qor::string& logOrigin() const noexcept { return mLog; }
    const qor::shared_ptr<qor::message::dispatcher>& dispatcher() const noexcept { return mComm.dispatcher(); }
    qor::network::connection2& connection() noexcept { return mConnection; }
    int32_t queuedMessages() const noexcept { return mQueue.size(); }
    int32_t bufferedInput() const noexcept { return mInput.size(); }

private:
    friend class SharedClient;

    void connStateChanged(int32_t);
    void connStateChangedWhileConnecting();
    void connCanWrite(int32_t);
    void connCanRead(int32_t);
    void parsePacket();
    bool dispatch(qor::auto_ptr<Message> message);
    // The response of the connection itself, outside any session.
    void answer(const Request& request, int32_t code);
    void notifyObserversSessionStateChanged();
    void armSessionsChanged();
    void formatPacket();
    void clearTraffic();
    void logConnection(qor::array_const_ref<char> where);
    template <typename Call>
    void tellClients(Call call);

    int32_t mRefCount = 0;
    qor::network::communicator2& mComm;
    qor::string mLog;
    Settings mSettings;
    // Empty without relays.
    qor::network::address mRemote;
    qor::network::connection2 mConnection;
    qor::error_stack::entry mLastError;
    State mState = State::NotConnected;
    qor::message::notifier mSessionsChanged;
    qor::array<PrivateSession*> mSessions;
    qor::array<SharedClient*> mClients;
    qor::ring_queue<qor::auto_ptr<Message>> mQueue;
    qor::string mOutput;
    qor::string mInput;
    qor::message::sender mReconnect;
};

// A session as its owner holds it. Runs on the engine's loop thread; the owner holds it, such as a call's text-message
// stream or a file transfer.
class Session
{
public:
    enum class State : int32_t
    {
        Initializing = 0,
        Ready = 1,
        Listening = 2,
        Connecting = 3,
        Established = 4,
        Error = 5,
    };
    // "Initializing", "Ready", "Listening", "Connecting", "Established", "Error"; "!!!!" otherwise.
    static qor::array_const_ref<char> stateName(State state) noexcept;

    virtual ~Session() = default;
    virtual State state() const noexcept = 0;
    // The relays' Use-Path reversed, then the local URI; its first URI carries the host and port for SDP.
    virtual qor::array_const_ref<Uri> localPath() const noexcept = 0;
    // Their path in use; empty before connect or listen.
    virtual const Path& remotePath() const noexcept = 0;
    virtual void connect(const Path& remote) = 0;
    virtual void listen(const Path& remote) = 0;
    // Returns the SEND's transaction id.
    virtual qor::string sendChunk(const Chunk& chunk, ReportMode successReport) = 0;
    // Later chunks of the message are refused.
    virtual void abortMessage(qor::array_const_ref<char> messageId) = 0;
    // Oldest first; none when nothing waits.
    virtual qor::auto_ptr<Chunk> takeChunk() = 0;
    virtual qor::auto_ptr<Report> takeReport() = 0;
    // Posted once on the next change of state, and when chunks or reports arrive.
    virtual qor::message::notifier& stateNotifier() noexcept = 0;
    virtual qor::message::notifier& incomingNotifier() noexcept = 0;
};

// One MSRP session over a shared core: authenticates with the relays, binds to the peer, sends chunks and answers the
// peer's. Made by the user agent; the owner installs the three notifiers' callbacks. Runs on the engine's loop thread.
class PrivateSession final : public Session
{
public:
    enum class ErrorKind : int32_t
    {
        None = 0,
        Unauthorized = 1,
        ProtocolError = 2,
        NotConnected = 3,
    };
    // "None", "Unauthorized", "Protocol Error", "Not Connected"; "!!!!" otherwise.
    static qor::array_const_ref<char> errorName(ErrorKind kind) noexcept;

    // Chunks of more data than this go out with an end of "*".
    static constexpr int32_t chunkSize = 2048;
    static constexpr int32_t defaultExpiry = 300;
    static constexpr int32_t minimumExpiry = 60;

    explicit PrivateSession(Shared& core);
    PrivateSession(const PrivateSession&) = delete;
    PrivateSession& operator=(const PrivateSession&) = delete;
    ~PrivateSession() override;

    State state() const noexcept override { return mState; }
    qor::array_const_ref<Uri> localPath() const noexcept override { return mLocalPath.uris; }
    ErrorKind error() const noexcept { return mError; }
    const Uri& localUri() const noexcept { return mLocalUri; }
    const Path& localPathRecord() const noexcept { return mLocalPath; }
    const Path& remotePath() const noexcept override { return mRemotePath; }
    const Path& lastUsePath() const noexcept { return mLastUsePath; }
    int32_t expiry() const noexcept { return mExpiry; }
    Shared& core() const noexcept { return mClient.core(); }

    qor::message::notifier& stateNotifier() noexcept override { return mStateNotifier; }
    qor::message::notifier& localPathNotifier() noexcept { return mLocalPathNotifier; }
    qor::message::notifier& incomingNotifier() noexcept override { return mIncomingNotifier; }

    // "*" works as a wildcard for the type or the subtype.
    qor::array<qor::mime::content_type> acceptedTypes;

    void connect(const Path& remote) override;
    void listen(const Path& remote) override;
    // Returns the SEND's transaction id.
    qor::string sendChunk(const Chunk& chunk, ReportMode successReport) override;
    // Later chunks of the message are refused with 413.
    void abortMessage(qor::array_const_ref<char> messageId) override;
    qor::auto_ptr<Chunk> takeChunk() override;
    qor::auto_ptr<Report> takeReport() override;

    // Called by the core's dispatch.
    void received(qor::auto_ptr<Message> message);
    void sharedEnteredState();
    void setState(State next);
    void setStateError(ErrorKind kind, qor::array_const_ref<char> details);

    void startAuthentication();
    void resetAuthentication();

private:
    void prepareAuthenticator();
    void sendAuth();
    void authResponseRead(const Response& response);
    qor::auto_ptr<Request> newSend(qor::array_const_ref<char> messageId, const qor::mime::content_type* type,
                                   const qor::mime::content_disposition* disposition, qor::array_const_ref<char> body,
                                   Continuation end, const ByteRange& range);
    void fillPaths(Message& message, bool response) const;
    void bindResponseRead(const Response& response);
    void bindReportRead(const Request& request);
    void sendRead(qor::auto_ptr<Message> message);
    void reportRead(const Request& request);
    void responseRead(const Response& response);
    void sendResponse(const Request& request, int32_t code);
    void sendReport(const Request& request, int32_t code);
    bool accepted(const qor::mime::content_type& type) const noexcept;
    bool fromPeer(const Message& message) const noexcept;
    void log(qor::array_const_ref<char> where, qor::array_const_ref<char> text,
             qor::array_const_ref<char> reason = {}) const;

    SharedClient mClient;
    qor::string mLog;
    ErrorKind mError = ErrorKind::None;
    State mState = State::Initializing;
    qor::message::notifier mStateNotifier;
    qor::message::notifier mLocalPathNotifier;
    qor::message::notifier mIncomingNotifier;
    Uri mLocalUri;
    Path mLocalPath;
    Path mRemotePath;
    Path mLastUsePath;
    Path mPathUnderConstruction;
    int32_t mExpiry = defaultExpiry;
    int32_t mRelayIndex = 0;
    qor::auto_ptr<qor::network::http::auth::digest::client> mAuthenticator;
    // Credentials were sent to the current relay: its next refusal is final unless the nonce went stale.
    bool mCredentialsSent = false;
    qor::message::sender mRefresh;
    qor::string mAuthTransactionId;
    qor::string mBindTransactionId;
    qor::string mBindMessageId;
    qor::ring_queue<qor::auto_ptr<Chunk>> mChunks;
    qor::ring_queue<qor::auto_ptr<Report>> mReports;
    // Sorted by byte order.
    qor::array<qor::string> mAborted;
};

// The MSRP entry point of one account: makes sessions, on one shared core or one core each, connects a core while it
// has live sessions and closes it a minute after the last one, and recovers failed cores. Runs on the engine's loop
// thread; the account's phone user agent owns it.
class UserAgent
{
public:
    static constexpr int32_t idleTimeout = 60000;

    UserAgent(qor::network::communicator2& comm, Settings settings, qor::array_const_ref<char> ownerOrigin);
    UserAgent(const UserAgent&) = delete;
    UserAgent& operator=(const UserAgent&) = delete;
    ~UserAgent();

    qor::auto_ptr<PrivateSession> createSession();
    // Error over Connecting over Disconnecting over Connecting Pause over Connected; Not Connected otherwise.
    Shared::State state() const noexcept;
    // Drops sessionless connections (sharing off) and brings cores in Error back to Not Connected.
    void maintain();

    // Runs, coalesced through one posted notification, after any core has entered a state.
    void setCoreCallback(qor::callback<void()> callback);
    int32_t connectionCount() const noexcept { return mConnections.size(); }
    Shared& core(int32_t index) const noexcept { return mConnections[index]->client.core(); }

private:
    struct ConnectionInfo
    {
        ConnectionInfo(UserAgent& owner, Shared& core);

        void sessionsChanged();
        void idle();

        UserAgent& agent;
        SharedClient client;
        qor::message::sender idleTimer;
    };

    qor::network::communicator2& mComm;
    Settings mSettings;
    qor::string mLog;
    void armCoreNotifier();

    qor::message::notifier mCoreNotifier;
    qor::callback<void()> mCoreCallback;
    qor::array<qor::auto_ptr<ConnectionInfo>> mConnections;
};
} // namespace Msrp::Core

/*
 * Runs MSRP sessions over a connection to the first configured relay. A session created by
 * UserAgent registers with a Shared core, authenticates to the relays in turn with AUTH, and then
 * binds to its peer or listens for it. Incoming bytes go from connCanRead through parsePacket and
 * dispatch to the session whose local URI matches, which queues chunks and reports for its owner;
 * outgoing messages pass through send into one queue that connCanWrite drains. Core state changes
 * reach clients through setState, and session changes travel back through sessionsChanged, where
 * UserAgent decides to connect or start the idle timer. The core is counted by its clients and
 * deletes itself with the last one.
 */
#include "msrp/Msrp_Core.h"

#include "core/qor_incident.h"
#include "core/qor_integer_text.h"
#include "core/qor_number_text.h"
#include "crypto/qor_random.h"
#include "net/qor_net_socket_error.h"

#include <algorithm>

namespace Msrp::Core
{
namespace
{
using view = qor::array_const_ref<char>;
using qor::network::connection2;

constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr int32_t sessionIdLength = 8;

// The object's address follows the tag, so the log lines of two sessions or two cores under the
// same owner can be told apart.
qor::string originOf(view owner, view tag, const void* object)
{
    qor::string out(owner);
    return qor::append_name_and_address(out, tag, object);
}

void logLine(qor::location where, const qor::string& origin, view method, view text)
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(where, origin); log.entry)
        log.message(method).message(text);
}

// The result is a window into text, not a copy: resizing or erasing text ends its use, and from +
// count must stay within the current size. connCanRead therefore enlarges the buffer before it
// asks for the window.
qor::array_ref<unsigned char> bytesOf(qor::string& text, int32_t from, int32_t count) noexcept
{
    return qor::array_ref<unsigned char>(reinterpret_cast<unsigned char*>(text.data()) + from, count);
}

// Serves the first AUTH to a relay, while no earlier Use-Path supplies a URI for it. The result
// has no session id, since it names the relay itself.
Uri relayUri(const Settings::Relay& relay)
{
    Uri uri;
    uri.setScheme(relay.UseTls ? "msrps" : "msrp");
    uri.setAddress(qor::network::address::parse(relay.Address, defaultPort));
    uri.setTransport("tcp");
    return uri;
}
} // namespace

// ---- SharedClient

SharedClient::SharedClient(Shared& core) : mCore(&core)
{
    // Each client counts as one reference, and the core deletes itself when the count returns to
    // zero. A core must therefore come from new and get its first client right away, as
    // createSession does.
    ++core.mRefCount;
    core.mClients.push_back(this);
}

// The pointer leaves the list before the reference is given up, so a tellClients pass that is
// under way does not reach a destroyed client. That pass holds a reference of its own, which keeps
// the core alive until the loop is done.
SharedClient::~SharedClient()
{
    qor::array<SharedClient*>& clients = mCore->mClients;
    for (int32_t i = 0; i < clients.size(); ++i)
        if (clients[i] == this) {
            clients.erase(i);
            break;
        }
    onLeavingState = nullptr;
    onEnteredState = nullptr;
    onSessionsChanged = nullptr;
    // This may destroy the core, so nothing after it may use mCore.
    if (--mCore->mRefCount == 0)
        delete mCore;
}

// ---- Shared

view Shared::stateName(State state) noexcept
{
    switch (state) {
    case State::NotConnected:
        return "Not Connected";
    case State::Connecting:
        return "Connecting";
    case State::ConnectingPause:
        return "Connecting Pause";
    case State::Connected:
        return "Connected";
    case State::Disconnecting:
        return "Disconnecting";
    case State::Error:
        return "Error";
    }
    // Reached for a value outside the enumeration. The switch has no default label, which lets a
    // compiler warn when a new state gets no name here.
    return "!!!!";
}

Shared::Shared(qor::network::communicator2& comm, Settings settings, view ownerOrigin)
    : mComm(comm),
      mLog(originOf(ownerOrigin, "MsrpUserAgent", this)),
      mSettings(std::move(settings)),
      mConnection(comm, 0),
      mSessionsChanged(comm.dispatcher()),
      mReconnect(comm.dispatcher())
{
    // The first relay is the one connected to directly; further relays are reached through it, by
    // the To-Path of the AUTH requests. With no relays mRemote stays as constructed, and
    // connConnect goes to Error instead of using it.
    if (!mSettings.relays.empty())
        mRemote = qor::network::address::parse(mSettings.relays[0].Address, defaultPort);
    // The notifier needs its message before the first session is added, because add notifies at
    // once.
    armSessionsChanged();
}

Shared::~Shared()
{
    // The connection has been given callbacks bound to this object, so it is let go first, while
    // the other members still exist.
    mConnection.reset();
}

// Clients may drop their registration from inside a callback: each is looked up again before it runs, and the
// core holds itself alive meanwhile.
template <typename Call>
void Shared::tellClients(Call call)
{
    ++mRefCount;
    // The pass runs from the newest client to the oldest and checks the index again each time,
    // since a callback may shrink the list. With three clients, if the callback at index 2 removes
    // itself and the client at index 1, the size is 1: index 1 is skipped and index 0 still runs.
    for (int32_t i = mClients.size(); i-- > 0;) {
        if (i >= mClients.size())
            continue;
        qor::callback<void()>& callback = mClients[i]->*call;
        if (callback)
            callback();
    }
    // The core may be gone when this returns. A caller that goes on using members afterwards must
    // hold a reference of its own, as setState does.
    if (--mRefCount == 0)
        delete this;
}

void Shared::armSessionsChanged()
{
    mSessionsChanged.set(
        qor::make_fun_message(QOR_LOCATION, qor::callback<void()>(this, &Shared::notifyObserversSessionStateChanged)));
}

void Shared::sessionsChanged()
{
    mSessionsChanged.notify();
}

// The list holds plain pointers and owns nothing: a session adds itself in its constructor and
// takes itself out in its destructor. The notification is what makes the user agent open a
// connection for a first session.
void Shared::add(PrivateSession& session)
{
    mSessions.push_back(&session);
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mLog); log.entry)
        log.message("Msrp::Core::Shared::add")
            .message("\nSession added.")
            .attribute("Current Session Count", mSessions.size());
    sessionsChanged();
}

void Shared::remove(PrivateSession& session)
{
    for (int32_t i = 0; i < mSessions.size(); ++i)
        if (mSessions[i] == &session) {
            mSessions.erase(i);
            break;
        }
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mLog); log.entry)
        log.message("Msrp::Core::Shared::remove")
            .message("\nSession removed.")
            .attribute("Current Session Count", mSessions.size());
    // Removal is announced too, because the departure of the last live session is what starts the
    // idle timer.
    sessionsChanged();
}

void Shared::notifyObserversSessionStateChanged()
{
    logLine(QOR_LOCATION, mLog, "Msrp::Core::Shared::notifyObserversSessionStateChanged", {});
    // The notifier is armed again before the clients run, so that a session change made by one of
    // them finds a message to send. tellClients comes last because it may delete the core.
    armSessionsChanged();
    tellClients(&SharedClient::onSessionsChanged);
}

// The transaction id is filled in here, but paths and message id are left to the caller. A caller
// that expects a response copies the id before handing the request to send, which takes ownership.
qor::auto_ptr<Request> Shared::newRequest(view method)
{
    qor::auto_ptr<Request> request(new Request);
    newIdentifier(request->transactionId, identifierLength);
    request->method = method;
    return request;
}

void Shared::newSessionId(qor::string& id)
{
    id.clear();
    // sizeof counts the terminating zero of the literal, so one is subtracted: 62 characters
    // remain to choose from, and a zero byte can't get into an id.
    qor::random::fill_from_alphabet(id, sessionIdLength, view(alphabet, int32_t(sizeof alphabet - 1)));
}

// The text in where also selects the detail. A connect attempt logs just the remote host, while a
// state change adds the connection state, the reason when it is down, and the error stack when
// that reason is an error.
void Shared::logConnection(view where)
{
    qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mLog);
    if (!log.entry)
        return;
    log.message(where).attribute("Remote Host", mRemote);
    if (where != view("Msrp::Core::Shared::connStateChanged"))
        return;
    const bool down = mConnection.state() == connection2::not_connected;
    log.attribute("State", connection2::connection_state_name(mConnection.state()));
    log.attribute("Not Connected Reason", down ? connection2::state_name(mConnection.reason()) : view("-"));
    qor::string errors("-");
    if (down && mConnection.reason() == connection2::error) {
        qor::error_stack stack;
        mConnection.append_error(stack);
        errors.clear();
        stack.format(errors);
    }
    log.attribute("Error", errors);
}

// Entered from the user agent, from maintain, after a lost connection and from the reconnect
// timer. Each attempt goes through Connecting, the state in which connStateChanged looks for the
// outcome.
void Shared::connConnect()
{
    logConnection("Msrp::Core::Shared::connConnect");
    if (mSettings.relays.empty())
        return setState(State::Error);
    setState(State::Connecting);
    qor::network::stream_socket_options options;
    options.kind = mSettings.relays[0].UseTls ? qor::network::stream_protocol::tls : qor::network::stream_protocol::tcp;
    options.no_delay = true;
    mConnection.connect(qor::network::address(), mRemote, options);
    // Called by hand once after connect: it installs the state callback and also picks up an
    // outcome that connect has already reached, such as an immediate failure.
    connStateChanged(mConnection.id());
}

void Shared::connStateChanged(int32_t)
{
    // The callback is installed again on each call and before the state is read, so a change that
    // follows this look is still reported.
    mConnection.set_state_callback(this, &Shared::connStateChanged);
    logConnection("Msrp::Core::Shared::connStateChanged");
    switch (mState) {
    case State::Connecting:
        return connStateChangedWhileConnecting();
    case State::Connected:
        if (mConnection.state() != connection2::not_connected)
            return;
        // NotConnected is entered even if a new attempt follows at once. On the way, sessions past
        // Initializing fail, and the queue and both buffers are emptied, so nothing of the old
        // connection leaks into the next one.
        setState(State::NotConnected);
        if (!mSessions.empty())
            connConnect();
        return;
    // Entered through the idle timer. An orderly close ends in NotConnected, from which a new live
    // session can connect again; another reason for going down counts as an error.
    case State::Disconnecting:
        if (mConnection.state() != connection2::not_connected)
            return;
        if (mConnection.reason() == connection2::disconnected)
            return setState(State::NotConnected);
        return setStateError(qor::generic_error::make(qor::generic_error::subcomponent_failure), QOR_LOCATION,
                             "Connection failure.");
    default:
        return;
    }
}

// Tells three ends of an attempt apart: connected, a peer that can't be reached, which is tried
// again after reconnectDelay, and other failures, which lead to Error and stay there until
// maintain recovers the core. States in between just wait for the next callback.
void Shared::connStateChangedWhileConnecting()
{
    if (mConnection.state() == connection2::connected) {
        logLine(QOR_LOCATION, mLog, "Msrp::Core::Shared::connStateChangedWhileConnecting", "\nConnected.");
        return setState(State::Connected);
    }
    if (mConnection.state() != connection2::not_connected)
        return;
    // The error stack can hold several entries, and one cannot_connect among them is enough to
    // choose the retry.
    bool cannotConnect = false;
    if (mConnection.reason() == connection2::error) {
        qor::error_stack stack;
        mConnection.append_error(stack);
        for (const qor::error_stack::entry& e : stack.entries)
            cannotConnect = cannotConnect ||
                            e.error == qor::network::socket_error::make(qor::network::socket_error::cannot_connect);
    }
    if (!cannotConnect)
        return setStateError(qor::generic_error::make(qor::generic_error::subcomponent_failure), QOR_LOCATION,
                             "Connection failure.");
    logLine(QOR_LOCATION, mLog, "Msrp::Core::Shared::connStateChangedWhileConnecting",
            "\nGoing to try again in a while.");
    // The state changes before the reset: should the reset raise a state callback, it finds
    // ConnectingPause, which connStateChanged ignores. The delayed connConnect then begins a fresh
    // attempt, unless recover cancels it first.
    setState(State::ConnectingPause);
    mConnection.reset();
    mReconnect.post_delayed(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>(this, &Shared::connConnect)),
                            reconnectDelay);
}

// All three belong to one connection. Half a packet left in mInput would break the framing of the
// next connection, and the rest of a half-written message in mOutput would do the same to the
// peer.
void Shared::clearTraffic()
{
    mQueue.clear();
    mOutput.clear();
    mInput.clear();
}

void Shared::setState(State next)
{
    if (next == mState)
        return;
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mLog); log.entry)
        log.message("Msrp::Core::Shared::setState")
            .attribute("Current State", stateName(mState))
            .attribute("Next State", stateName(next));
    // Two rounds of callbacks run here, and either may drop the last client. This reference spans
    // both, since tellClients protects the core just for the length of its own pass.
    ++mRefCount;
    // Leaving callbacks run while mState still holds the old state; the user agent relies on this
    // to see that Connected is being left. Entered callbacks run after the clean-up, so they find
    // empty buffers in NotConnected and Error.
    tellClients(&SharedClient::onLeavingState);
    mState = next;
    if (next == State::NotConnected || next == State::Error) {
        mConnection.reset();
        clearTraffic();
    } else if (next == State::Connected) {
        // Starts the reading, which then keeps itself going through its notification. Reading can
        // already hit a framing error and enter Error from inside, which is why mState is looked
        // at again before writing. Clients ask the core for its state, so the last round shows
        // them the latest one.
        connCanRead(mConnection.id());
        if (!mOutput.empty() && mState == State::Connected)
            connCanWrite(mConnection.id());
    }
    tellClients(&SharedClient::onEnteredState);
    if (--mRefCount == 0)
        delete this;
}

// The first error is kept: further calls in Error change nothing. It is recorded before setState,
// so that a client told of the Error state can already read the cause.
void Shared::setStateError(qor::error_code error, qor::location where, view details)
{
    if (mState == State::Error)
        return;
    mLastError.error = error;
    mLastError.location = where;
    mLastError.text = details;
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mLog); log.entry) {
        qor::string text;
        mLastError.format(text);
        log.message("Msrp::Core::Shared::setStateError").attribute("Error", text);
    }
    setState(State::Error);
}

// Puts a failed core back to its starting point without telling clients, which is why mState is
// assigned directly. The pending reconnect is cancelled first, or it could start a second attempt
// beside the one maintain may begin.
void Shared::recover()
{
    mReconnect.cancel_all();
    mConnection.reset();
    mLastError = qor::error_stack::entry();
    mState = State::NotConnected;
    clearTraffic();
}

void Shared::send(qor::auto_ptr<Message> message)
{
    // Outside Connected the message is dropped and destroyed, with no sign to the caller; sessions
    // learn of the lost connection through sharedEnteredState instead.
    if (mState != State::Connected)
        return;
    mQueue.push(std::move(message));
    // A message stays at the front of the queue until its last byte is written, so a size of 1
    // after the push means that nothing was under way and writing must be started here. If A is
    // still being written when B arrives, the size is 2 and connCanWrite gets to B by itself.
    if (mQueue.size() == 1) {
        formatPacket();
        connCanWrite(mConnection.id());
    }
}

// Needs a non-empty queue and an output buffer that has been drained; both callers ensure this.
// The text for the log is produced by formatMessage beside the real output, and just when logging
// is on.
void Shared::formatPacket()
{
    qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mLog);
    qor::string logged;
    formatMessage(*mQueue.front(), mOutput, log.entry ? &logged : nullptr);
    if (log.entry)
        log.message("Msrp::Core::Shared::formatPacket").message("\nWriting packet.\n").message(logged);
}

// Writes until the connection takes no more. Of 1000 bytes with 600 accepted, the remaining 400
// are offered again at once; a result of zero or less ends the call and asks for a notification. A
// lost connection is dealt with in connStateChanged, not here.
void Shared::connCanWrite(int32_t)
{
    for (;;) {
        while (!mOutput.empty()) {
            const int32_t written = mConnection.write(bytesOf(mOutput, 0, mOutput.size()));
            if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mLog); log.entry)
                log.message("Msrp::Core::Shared::connCanWrite").attribute_formatted("Wrote", "%{} bytes", written);
            if (written <= 0) {
                mConnection.notify_can_write(connection2::notify_callback(this, &Shared::connCanWrite));
                return;
            }
            mOutput.erase(0, written);
        }
        if (mQueue.empty())
            return;
        // The finished message leaves the queue only now, since until here its presence told send
        // that a write was in progress.
        mQueue.take();
        if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mLog); log.entry)
            log.message("Msrp::Core::Shared::connCanWrite")
                .message("\nWrote a complete message.")
                .attribute("Message Queue Size", mQueue.size());
        if (mQueue.empty())
            return;
        formatPacket();
    }
}

void Shared::connCanRead(int32_t)
{
    // Parsing runs session code and may change the state, which can drop the last client; the
    // reference keeps the core alive for the loop condition and the members used after it.
    ++mRefCount;
    while (mState == State::Connected) {
        const int32_t had = mInput.size();
        mInput.resize(had + readStep);
        const int32_t read = mConnection.read(bytesOf(mInput, had, readStep));
        // The buffer grew by readStep before the read and is cut back to what arrived: with 100
        // bytes held and 30 read it ends at 130, and after a negative result it is 100 again.
        // Without the cut, unread filler would be parsed as data.
        mInput.resize(had + std::max(read, 0));
        if (read <= 0) {
            mConnection.notify_can_read(connection2::notify_callback(this, &Shared::connCanRead));
            break;
        }
        parsePacket();
    }
    if (--mRefCount == 0)
        delete this;
}

void Shared::parsePacket()
{
    int32_t taken = 0;
    // Five bytes are needed to check the start of a packet; fewer wait for the next read. taken
    // marks the end of the packets already handled, so several packets in one read are processed
    // in turn and removed together at the end.
    while (mInput.size() - taken >= 5) {
        const view rest = view(mInput).slice(taken);
        if (rest.slice(0, 5) != view("MSRP "))
            return setStateError(Error::make(Error::ProtocolViolation), QOR_LOCATION,
                                 "Framing error. Received packet doesn't start with MSRP.");
        const int32_t length = packetLength(rest);
        // Zero means that the end of the packet has not arrived yet. The bytes stay for the next
        // read until they reach maximumPacket, which keeps a peer that never ends a packet from
        // growing the buffer without limit.
        if (length == 0) {
            if (rest.size() < maximumPacket)
                break;
            return setStateError(Error::make(Error::ProtocolViolation), QOR_LOCATION,
                                 "Framing error. Received packet is too large.");
        }
        const view packet = rest.slice(0, length);
        if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mLog); log.entry) {
            qor::string text;
            log.message("Msrp::Core::Shared::parsePacket")
                .message("\nReceived packet.\n")
                .message(formatForLog(packet, text));
        }
        qor::auto_ptr<Request> refused;
        qor::auto_ptr<Message> message = Message::parse(packet, &refused);
        // The offset moves on before dispatch, because handling the message may empty mInput. The
        // views rest and packet point into that buffer and aren't used beyond this point; the next
        // round makes new ones.
        taken += length;
        const char* reason = nullptr;
        if (!message) {
            reason = "The packet is ill-formed.";
            // A request that can be framed hears why (RFC 4975 7.3), so that its transaction does not wait.
            if (refused)
                answer(*refused, 400);
        } else if (!dispatch(std::move(message)))
            reason = "No local session matches the To-Path.";
        if (reason)
            if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mLog); log.entry)
                log.message("Msrp::Core::Shared::parsePacket")
                    .message("\nIgnoring received packet.")
                    .attribute("Reason", view(reason));
        // A state change on the way emptied the buffer.
        if (mState != State::Connected)
            return;
    }
    mInput.erase(0, taken);
}

// Delivers a message whose To-Path has come down to a single URI, meaning that no hop is left
// after this one. Ownership passes to the session just when true is returned. An unmatched SEND is
// answered with 481; other unmatched messages are dropped.
bool Shared::dispatch(qor::auto_ptr<Message> message)
{
    if (message->toPath.uris.size() == 1) {
        const Uri& to = message->toPath.uris[0];
        for (int32_t i = mSessions.size(); i-- > 0;)
            if (mSessions[i]->localUri() == to) {
                mSessions[i]->received(std::move(message));
                return true;
            }
    }
    const Request* request = message->asRequest();
    if (request && request->method == view("SEND"))
        answer(*request, 481);
    return false;
}

void Shared::answer(const Request& request, int32_t code)
{
    // A REPORT is never answered, nor a request that asks for no failure reports.
    if (request.method == view("REPORT") || request.failureReport == ReportMode::No)
        return;
    qor::auto_ptr<Response> response(new Response);
    // The request's paths are simply swapped, as there may be no session here whose own paths
    // could be used. Sessions answer through sendResponse instead.
    response->toPath = request.fromPath;
    response->fromPath = request.toPath;
    response->transactionId = request.transactionId;
    response->messageId = request.messageId;
    qor::append_decimal(response->code, code);
    response->comment = statusComment(code);
    send(std::move(response));
}

// ---- Session

view Session::stateName(State state) noexcept
{
    switch (state) {
    case State::Initializing:
        return "Initializing";
    case State::Ready:
        return "Ready";
    case State::Listening:
        return "Listening";
    case State::Connecting:
        return "Connecting";
    case State::Established:
        return "Established";
    case State::Error:
        return "Error";
    }
    return "!!!!";
}

view PrivateSession::errorName(ErrorKind kind) noexcept
{
    switch (kind) {
    case ErrorKind::None:
        return "None";
    case ErrorKind::Unauthorized:
        return "Unauthorized";
    case ErrorKind::ProtocolError:
        return "Protocol Error";
    case ErrorKind::NotConnected:
        return "Not Connected";
    }
    return "!!!!";
}

// The local URI gets its scheme, id and transport here, but its address comes from the connection
// once that is up. The id must be in place before the session is added, because dispatch matches
// on this URI.
PrivateSession::PrivateSession(Shared& core)
    : mClient(core),
      mLog(originOf(core.logOrigin(), "MsrpSession", this)),
      mStateNotifier(core.dispatcher()),
      mLocalPathNotifier(core.dispatcher()),
      mIncomingNotifier(core.dispatcher()),
      mRefresh(core.dispatcher())
{
    mClient.onEnteredState = qor::callback<void()>(this, &PrivateSession::sharedEnteredState);
    const qor::array<Settings::Relay>& relays = core.settings().relays;
    mLocalUri.setScheme(!relays.empty() && relays[0].UseTls ? "msrps" : "msrp");
    qor::string id;
    core.newSessionId(id);
    mLocalUri.setSessionId(id);
    mLocalUri.setTransport("tcp");
    core.add(*this);
    // A shared core may already be connected, and then no entered callback is due. Calling it by
    // hand starts the authentication at once in that case.
    sharedEnteredState();
}

PrivateSession::~PrivateSession()
{
    // The session leaves the list while mClient still holds its reference. That reference goes
    // when the members are destroyed, after this body, and may take the core with it.
    core().remove(*this);
    mRefresh.cancel_all();
}

void PrivateSession::log(view where, view text, view reason) const
{
    qor::incident::hidden::log entry = qor::incident::log_debug(QOR_LOCATION, mLog);
    if (!entry.entry)
        return;
    entry.message(where).message(text).attribute("Session Id", mLocalUri.sessionId());
    if (!reason.empty())
        entry.attribute("Reason", reason);
}

void PrivateSession::setState(State next)
{
    if (next == mState)
        return;
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mLog); log.entry)
        log.message("Msrp::Core::PrivateSession::setState")
            .attribute("Session Id", mLocalUri.sessionId())
            .attribute("Current State", stateName(mState))
            .attribute("Next State", stateName(next));
    mState = next;
    // Two audiences are told: the session's owner through its own notifier, and the user agent
    // through the core, which counts the sessions not in Error to decide on connecting or idling.
    mStateNotifier.notify();
    core().sessionsChanged();
}

void PrivateSession::setStateError(ErrorKind kind, view details)
{
    // The first cause wins: a session that failed as Unauthorized keeps that error when the
    // connection later goes down too.
    if (mError == ErrorKind::None)
        mError = kind;
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mLog); log.entry)
        log.message("Msrp::Core::PrivateSession::setStateError")
            .attribute("Session Id", mLocalUri.sessionId())
            .attribute("Error", errorName(mError))
            .attribute("Details", details.empty() ? view("-") : details);
    setState(State::Error);
}

// A session that is still initializing waits through failed attempts and authenticates on the next
// connection. One that has got further is not carried over to a new connection and ends in Error.
void PrivateSession::sharedEnteredState()
{
    const Shared::State shared = core().state();
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mLog); log.entry)
        log.message("Msrp::Core::PrivateSession::sharedEnteredState")
            .attribute("Session State", stateName(mState))
            .attribute("Shared State", Shared::stateName(shared));
    switch (mState) {
    case State::Initializing:
        if (shared == Shared::State::Connected) {
            // The local address is known once the connection is up, and it must be set before the
            // authentication starts, because AUTH carries this URI in its From-Path. If the lookup
            // fails, the URI keeps the address it had.
            qor::network::address local;
            if (core().connection().get_local_address(local))
                mLocalUri.setAddress(local);
            return startAuthentication();
        }
        // Forgetting the transaction id makes a late answer to the old AUTH match nothing.
        mAuthTransactionId.clear();
        return resetAuthentication();
    case State::Ready:
    case State::Listening:
    case State::Connecting:
    case State::Established:
        if (shared != Shared::State::Connected)
            setStateError(ErrorKind::NotConnected, {});
        return;
    case State::Error:
        return;
    }
}

// Binds the session by an empty SEND that asks for both reports. Established needs two answers,
// the 200 response and the success REPORT, which may come in either order; each clears its own id,
// and the one that finds the other already cleared completes the step.
void PrivateSession::connect(const Path& remote)
{
    if (core().state() != Shared::State::Connected)
        return setStateError(ErrorKind::NotConnected, {});
    setState(State::Connecting);
    // Must come before newSend, which builds the To-Path from it.
    mRemotePath = remote;
    qor::string messageId;
    newMessageId(messageId);
    qor::auto_ptr<Request> send = newSend(messageId, nullptr, nullptr, {}, Continuation::Complete, ByteRange());
    send->successReport = ReportMode::Yes;
    send->failureReport = ReportMode::Yes;
    // Both ids are noted before send takes the request away, so that received can recognise the
    // answers.
    mBindTransactionId = send->transactionId;
    mBindMessageId = messageId;
    core().send(std::move(send));
}

// Sends nothing: the session becomes Established when sendRead gets the first SEND from the peer.
// The remote path is kept because fromPeer compares senders with it.
void PrivateSession::listen(const Path& remote)
{
    if (core().state() != Shared::State::Connected)
        return setStateError(ErrorKind::NotConnected, {});
    setState(State::Listening);
    mRemotePath = remote;
}

void PrivateSession::fillPaths(Message& message, bool response) const
{
    message.fromPath.uris.clear();
    message.fromPath.uris.push_back(mLocalUri);
    qor::array<Uri>& to = message.toPath.uris;
    to.clear();
    // The local path lists the relays from the far end and then the session's own URI, so it is
    // walked backwards without its last entry. With a local path of B, A, own and a remote path of
    // R, the To-Path becomes A, B, R: nearest relay first. An empty local path adds nothing.
    for (int32_t i = mLocalPath.uris.size() - 1; i-- > 0;)
        to.push_back(mLocalPath.uris[i]);
    for (const Uri& uri : mRemotePath.uris)
        to.push_back(uri);
    // A response goes back a single hop, so of A, B, R just A remains. If there is nothing to go
    // by, an empty URI keeps the path at one entry.
    if (response) {
        if (to.empty())
            to.push_back(Uri());
        else
            to.pop_back(to.size() - 1);
    }
}

qor::auto_ptr<Request> PrivateSession::newSend(view messageId, const qor::mime::content_type* type,
                                               const qor::mime::content_disposition* disposition, view body,
                                               Continuation end, const ByteRange& range)
{
    qor::auto_ptr<Request> send = core().newRequest("SEND");
    fillPaths(*send, false);
    send->messageId = messageId;
    send->end = end;
    send->byteRange = range;
    // A range of all zeros means that the caller gave none. Positions count from 1, so it becomes
    // 1-0/0, the form for an empty body.
    if (range.start == 0 && range.end == 0 && range.total == 0)
        send->byteRange.start = 1;
    if (type)
        send->contentType = *type;
    if (disposition)
        send->contentDisposition = *disposition;
    send->body = body;
    return send;
}

// Offsets in a chunk count from 0, while Byte-Range counts from 1 and includes its end: 100 bytes
// at offset 2048 become 2049-2148. A chunk longer than chunkSize leaves the end open as -1. If the
// last chunk comes with an unknown total, its own end supplies it, here 2148.
qor::string PrivateSession::sendChunk(const Chunk& chunk, ReportMode successReport)
{
    const int64_t length = chunk.data.size();
    ByteRange range;
    range.start = chunk.offset + 1;
    range.end = length > chunkSize ? -1 : chunk.offset + length;
    range.total = chunk.end == Continuation::Complete && chunk.total == -1 ? chunk.offset + length : chunk.total;
    qor::auto_ptr<Request> send =
        newSend(chunk.messageId, &chunk.contentType, &chunk.contentDisposition, chunk.data, chunk.end, range);
    send->successReport = successReport;
    // The id is copied before the request is moved away. responseRead puts the same id into its
    // report, which lets the caller pair the outcome with this chunk.
    qor::string id = send->transactionId;
    core().send(std::move(send));
    return id;
}

void PrivateSession::abortMessage(view messageId)
{
    // The list is kept sorted and free of duplicates because sendRead looks ids up by binary
    // search. Both places must compare in the same way, or an aborted message could be missed.
    qor::string* at = std::lower_bound(mAborted.begin(), mAborted.end(), messageId,
                                       [](const qor::string& a, view b) { return view::compare(a, b) < 0; });
    if (at != mAborted.end() && view(*at) == messageId)
        return;
    mAborted.insert(int32_t(at - mAborted.begin()), qor::string(messageId));
}

// Hands over ownership of one queued chunk; an empty pointer says that none is left. takeReport
// works the same way.
qor::auto_ptr<Chunk> PrivateSession::takeChunk()
{
    return mChunks.empty() ? qor::auto_ptr<Chunk>() : mChunks.take();
}

qor::auto_ptr<Report> PrivateSession::takeReport()
{
    return mReports.empty() ? qor::auto_ptr<Report>() : mReports.take();
}

// Sorts messages by kind and state. Once a session is Listening or Established, responses other
// than that to a pending AUTH become reports; while Connecting, just the answers to the binding
// SEND count. A session in Error ignores everything. The message is destroyed on return, and of
// the handlers only sendRead takes it over.
void PrivateSession::received(qor::auto_ptr<Message> message)
{
    if (const Response* response = message->asResponse()) {
        // Refresh passes run in every live state.
        if (!mAuthTransactionId.empty() && view(response->transactionId) == view(mAuthTransactionId) &&
            mState != State::Error)
            return authResponseRead(*response);
        if (mState == State::Listening || mState == State::Established)
            return responseRead(*response);
        if (mState == State::Connecting && !mBindTransactionId.empty() &&
            view(response->transactionId) == view(mBindTransactionId))
            return bindResponseRead(*response);
        return;
    }
    const Request& request = *message->asRequest();
    if (mState == State::Listening || mState == State::Established) {
        if (request.method == view("SEND"))
            return sendRead(std::move(message));
        if (request.method == view("REPORT"))
            return reportRead(request);
        return;
    }
    if (mState == State::Connecting && view(request.messageId) == view(mBindMessageId))
        bindReportRead(request);
}

void PrivateSession::bindResponseRead(const Response& response)
{
    // Cleared before the checks, since the response has now been used up whatever it says. An
    // mBindMessageId that is empty here means that the REPORT came first, so the session is
    // complete.
    mBindTransactionId.clear();
    int32_t code = 0;
    if (!parseStatusCode(response.code, code) || code != 200)
        return setStateError(ErrorKind::ProtocolError, "Unexpected response code.");
    if (mBindMessageId.empty())
        setState(State::Established);
}

void PrivateSession::bindReportRead(const Request& request)
{
    mBindMessageId.clear();
    if (request.method != view("REPORT"))
        return setStateError(ErrorKind::ProtocolError, "Unexpected request method.");
    qor::string space, code, comment;
    if (!parseStatusHeader(request.headers, "Status", space, code, comment))
        return setStateError(ErrorKind::ProtocolError, "Missing or ill-formed Status header");
    int32_t value = 0;
    // Success is a header that starts with 000 200; another namespace or code fails the binding.
    if (space != view("000") || !parseStatusCode(code, value) || value != 200)
        return setStateError(ErrorKind::ProtocolError, "Unexpected Status header value.");
    if (mBindTransactionId.empty())
        setState(State::Established);
}

// Compares the last URI of each path, which is the endpoint itself, so the relays in between play
// no part. An empty path on either side counts as a mismatch.
bool PrivateSession::fromPeer(const Message& message) const noexcept
{
    return !message.fromPath.uris.empty() && !mRemotePath.uris.empty() &&
           message.fromPath.uris.back() == mRemotePath.uris.back();
}

bool PrivateSession::accepted(const qor::mime::content_type& type) const noexcept
{
    for (int32_t i = acceptedTypes.size(); i-- > 0;) {
        const qor::mime::content_type& t = acceptedTypes[i];
        if ((t.type == view("*") || view::equals_nocase(t.type, type.type)) &&
            (t.subtype == view("*") || view::equals_nocase(t.subtype, type.subtype)))
            return true;
    }
    return false;
}

void PrivateSession::sendRead(qor::auto_ptr<Message> message)
{
    Request& request = *message->asRequest();
    const view where = "Msrp::Core::PrivateSession::sendRead";
    const bool failureWanted = request.failureReport != ReportMode::No;
    // Whoever learnt the session's URI could otherwise bind it or slip messages in.
    if (!fromPeer(request)) {
        log(where, "\nRejecting the received message.", "The sender is not the session's peer.");
        if (failureWanted)
            sendResponse(request, 403);
        return;
    }
    // Comes after the peer check, so a stranger can't establish the session, and before the
    // content checks, so the peer's first SEND establishes it even if its body is then rejected.
    if (mState == State::Listening)
        setState(State::Established);
    if (!request.body.empty() && !accepted(request.contentType)) {
        if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mLog); log.entry) {
            qor::string type;
            log.message(where)
                .message("\nRejecting the received message.")
                .attribute("Session Id", mLocalUri.sessionId())
                .attribute("Reason", view("Unexpected content type."))
                .attribute("Content Type", request.contentType.format(type));
        }
        if (failureWanted) {
            sendResponse(request, 415);
            sendReport(request, 415);
        }
        return;
    }
    // Relies on the sorted order that abortMessage maintains. The 413 tells the sender to stop
    // sending the message.
    if (std::binary_search(mAborted.begin(), mAborted.end(), view(request.messageId),
                           [](view a, view b) { return view::compare(a, b) < 0; })) {
        log(where, "\nRejecting the received message.", "Message has been aborted on local side.");
        if (failureWanted) {
            sendResponse(request, 413);
            sendReport(request, 413);
        }
        return;
    }
    // Response and report go out before the chunk is built, because sendReport takes its range
    // from the size of the body, which is moved away below.
    sendResponse(request, 200);
    if (request.successReport == ReportMode::Yes)
        sendReport(request, 200);
    qor::auto_ptr<Chunk> chunk(new Chunk);
    chunk->messageId = request.messageId;
    chunk->contentType = request.contentType;
    chunk->contentDisposition = request.contentDisposition;
    // The message ends here: its body moves to the chunk instead of being copied.
    chunk->data = std::move(request.body);
    chunk->end = request.end;
    const ByteRange& range = request.byteRange;
    // A start of 2049 becomes offset 2048; a start of 0 stands for a missing header.
    if (range.start > 0) {
        chunk->offset = range.start - 1;
        chunk->total = range.total;
    } else {
        // Without Byte-Range the SEND carries the whole message.
        chunk->offset = 0;
        chunk->total = request.end == Continuation::Complete ? int64_t(chunk->data.size()) : -1;
    }
    const int64_t size = chunk->data.size();
    // The sum is capped at the largest 64-bit value, since the offset comes from the peer and a
    // plain addition could overflow. A size that doesn't match the advertised total is just
    // logged, and the chunk is delivered all the same.
    const int64_t actual = size > INT64_MAX - chunk->offset ? INT64_MAX : chunk->offset + size;
    if (chunk->end == Continuation::Complete && chunk->total >= 0 && actual != chunk->total)
        if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mLog); log.entry)
            log.message(where)
                .message("\nActual size of the received message doesn't match the advertised size.")
                .attribute("Session Id", mLocalUri.sessionId())
                .attribute("Advertised Size", chunk->total)
                .attribute("Actual Size", actual);
    // Empty SENDs are queued as well, among them the one by which a peer binds the session, so the
    // reader must expect chunks without data.
    mChunks.push(std::move(chunk));
    mIncomingNotifier.notify();
}

void PrivateSession::reportRead(const Request& request)
{
    const view where = "Msrp::Core::PrivateSession::reportRead";
    qor::auto_ptr<Report> report(new Report);
    report->messageId = request.messageId;
    if (request.messageId.empty())
        return log(where, "\nIgnoring received REPORT request.", "Missing Message-ID header.");
    if (!parseStatusHeader(request.headers, "Status", report->statusNamespace, report->statusCode,
                           report->statusComment))
        return log(where, "\nIgnoring received REPORT request.", "Missing or ill-formed Status header.");
    const ByteRange& range = request.byteRange;
    // The lower limit of start - 1 lets an empty range such as 1-0 through with length 0, while an
    // open end of -1 fails the test and leaves offset and length as they were. 2049-2148 gives
    // offset 2048 and length 100.
    if (range.start > 0 && range.end >= range.start - 1) {
        report->offset = range.start - 1;
        report->length = range.end - range.start + 1;
    }
    mReports.push(std::move(report));
    mIncomingNotifier.notify();
}

// Puts a transaction response into the same queue as the REPORT requests, so the owner reads both
// in one way. A response has no Status header, hence the fixed namespace; the transaction id is
// set here and not in reportRead, which tells the two sources apart.
void PrivateSession::responseRead(const Response& response)
{
    qor::auto_ptr<Report> report(new Report);
    report->transactionId = response.transactionId;
    report->messageId = response.messageId;
    report->statusNamespace = "000";
    report->statusCode = response.code;
    report->statusComment = response.comment;
    const ByteRange& range = response.byteRange;
    if (range.start > 0 && range.end >= range.start - 1) {
        report->offset = range.start - 1;
        report->length = range.end - range.start + 1;
    }
    mReports.push(std::move(report));
    mIncomingNotifier.notify();
}

void PrivateSession::sendResponse(const Request& request, int32_t code)
{
    qor::auto_ptr<Response> response(new Response);
    fillPaths(*response, true);
    response->transactionId = request.transactionId;
    response->messageId = request.messageId;
    qor::append_decimal(response->code, code);
    response->comment = statusComment(code);
    core().send(std::move(response));
}

// Builds the Status value as the namespace 000, the code, and the comment if there is one. The
// report covers exactly the bytes of the request's body, so it must be made while the body is
// still in place.
void PrivateSession::sendReport(const Request& request, int32_t code)
{
    qor::auto_ptr<Request> report = core().newRequest("REPORT");
    fillPaths(*report, false);
    qor::string status("000 ");
    qor::append_decimal(status, code);
    const view comment = statusComment(code);
    if (!comment.empty())
        status.push_back(' ').append(comment);
    report->setHeader("Status", status);
    report->messageId = request.messageId;
    const ByteRange& range = request.byteRange;
    const int64_t length = request.body.size();
    if (range.start > 0) {
        report->byteRange.start = range.start;
        report->byteRange.total = range.total;
    } else {
        report->byteRange.start = 1;
        report->byteRange.total = request.end == Continuation::Complete ? length : -1;
    }
    // A body past the advertised total, or past the largest position, still gets a range that parses.
    ByteRange& out = report->byteRange;
    // The end is inclusive: 100 bytes from 2049 end at 2148, and an empty body from 1 ends at 0.
    // The test subtracts before it compares, so that it can't overflow itself. An end beyond the
    // advertised total turns the total into -1, unknown.
    out.end = length - 1 > INT64_MAX - out.start ? INT64_MAX : out.start + length - 1;
    if (out.total >= 0 && out.end > out.total)
        out.total = -1;
    core().send(std::move(report));
}

// ---- Relay authentication

void PrivateSession::resetAuthentication()
{
    // Drops the state of the round before, including a refresh still waiting in the timer.
    // mLastUsePath and mLocalPath are left alone: the next round addresses the relays by the
    // former and compares its result with the latter.
    mRefresh.cancel_all();
    mAuthenticator.reset();
    mExpiry = defaultExpiry;
    mRelayIndex = 0;
    mPathUnderConstruction.uris.clear();
    mCredentialsSent = false;
}

// Runs when the core connects and again from the refresh timer, each time from the first relay on.
void PrivateSession::startAuthentication()
{
    resetAuthentication();
    if (core().settings().relays.empty())
        return;
    prepareAuthenticator();
    sendAuth();
}

void PrivateSession::prepareAuthenticator()
{
    const Settings::Relay& relay = core().settings().relays[mRelayIndex];
    // The credentials record blanks its copies when it goes.
    const qor::network::http::auth::credentials credentials({}, relay.UserName, relay.Password);
    mAuthenticator.reset(new qor::network::http::auth::digest::client(credentials));
    // Each relay has its own credentials and starts with a clean flag; otherwise the first
    // challenge of the second relay would look like a refusal of what the first one was sent.
    mCredentialsSent = false;
}

void PrivateSession::sendAuth()
{
    qor::auto_ptr<Request> auth = core().newRequest("AUTH");
    // The latest id replaces the one before, so just the answer to this request will be taken up.
    mAuthTransactionId = auth->transactionId;
    auth->byteRange.start = 1;
    auth->fromPath.uris.push_back(mLocalUri);
    // The path leads through the relays already passed, then to the one being asked. In a refresh
    // that last URI is the one a relay handed out in the previous round; in the first round it is
    // built from the settings.
    auth->toPath = mPathUnderConstruction;
    if (mLastUsePath.uris.size() > mRelayIndex)
        auth->toPath.uris.push_back(mLastUsePath.uris[mRelayIndex]);
    else
        auth->toPath.uris.push_back(relayUri(core().settings().relays[mRelayIndex]));
    qor::string digestUri;
    auth->toPath.uris.back().format(digestUri);
    qor::network::http::auth::digest::header::authorization_parts parts;
    mAuthenticator->write_authorization(parts, "AUTH", digestUri, {});
    // username, realm, domain, algorithm, uri, nonce, opaque, qop, cnonce, nc, response
    const qor::string* v = parts.values;
    // Before a challenge there is no nonce and so no digest response: the first AUTH to a relay
    // goes out bare and normally draws a 401. Once handle_challenge has run, the same function
    // adds the header.
    if (!v[10].empty()) {
        qor::string value("Digest username=");
        value.append(v[0]).append(", realm=").append(v[1]).append(", nonce=").append(v[5]);
        // Relays check the digest over the URI, as RFC 2617 asks.
        value.append(", uri=\"").append(digestUri).append("\"");
        value.append(", response=").append(v[10]);
        if (!v[3].empty())
            value.append(", algorithm=").append(v[3]);
        if (!v[8].empty())
            value.append(", cnonce=").append(v[8]);
        if (!v[6].empty())
            value.append(", opaque=").append(v[6]);
        if (!v[7].empty())
            value.append(", qop=").append(v[7]);
        if (!v[9].empty())
            value.append(", nc=").append(v[9]);
        auth->setHeader("Authorization", value);
        mCredentialsSent = true;
    }
    core().send(std::move(auth));
}

void PrivateSession::authResponseRead(const Response& response)
{
    mAuthTransactionId.clear();
    int32_t code = 0;
    if (!parseStatusCode(response.code, code))
        return setStateError(ErrorKind::ProtocolError, "Unexpected response code.");
    if (code == 200) {
        // The Use-Path of this answer replaces the path so far and becomes the route to the next
        // relay.
        mPathUnderConstruction.uris.clear();
        const Header* usePath = response.header("Use-Path");
        if (!usePath || !mPathUnderConstruction.parse(usePath->value))
            return setStateError(ErrorKind::ProtocolError, "Missing Use-Path header.");
        int32_t expires = defaultExpiry;
        if (const Header* header = response.header("Expires"); !header || !qor::parse_int32(expires, header->value))
            expires = defaultExpiry;
        // The shortest lifetime among the relays counts, but not less than minimumExpiry. Since
        // mExpiry starts at defaultExpiry, a huge Expires value can't raise it, which also bounds
        // the multiplication for the timer below.
        mExpiry = std::max(std::min(mExpiry, expires), minimumExpiry);
        ++mRelayIndex;
        if (mRelayIndex < core().settings().relays.size()) {
            prepareAuthenticator();
            return sendAuth();
        }
        mLastUsePath = mPathUnderConstruction;
        Path local;
        // Use-Path names the nearest relay first, while a peer must reach the far one first, so
        // the order is reversed and the own URI is added at the end: A, B becomes B, A, own.
        for (int32_t i = mPathUnderConstruction.uris.size(); i-- > 0;)
            local.uris.push_back(mPathUnderConstruction.uris[i]);
        local.uris.push_back(mLocalUri);
        mPathUnderConstruction.uris.clear();
        const bool changed = !(local == mLocalPath);
        mLocalPath = std::move(local);
        // The refresh begins 30 seconds before the expiry and the delay is in milliseconds: 600
        // seconds give 570000. mExpiry has to stay above 30 for the delay to be positive, which
        // rests on minimumExpiry.
        mRefresh.post_delayed(
            qor::make_fun_message(QOR_LOCATION, qor::callback<void()>(this, &PrivateSession::startAuthentication)),
            (mExpiry - 30) * 1000);
        // The first pass makes the session Ready. Later passes leave the state alone and speak up
        // just when the path differs, because the owner may have to pass the new path to the peer.
        if (mState == State::Initializing)
            setState(State::Ready);
        else if (changed)
            mLocalPathNotifier.notify();
        return;
    }
    if (code != 401)
        return setStateError(ErrorKind::ProtocolError, "Unexpected response code.");
    const Header* header = response.header("WWW-Authenticate");
    const view value = header ? view(header->value) : view();
    if (value.empty())
        return setStateError(ErrorKind::ProtocolError, "Missing WWW-Authenticate header.");
    if (!view::equals_nocase(qor::network::http::auth::scheme_of(value), "Digest"))
        return setStateError(ErrorKind::ProtocolError, "Unsupported authentication method.");
    const qor::network::http::auth::digest::header::authenticate_string challenge(value);
    qor::string realm, domain, algorithm, nonce, opaque, stale, qop;
    challenge.get(realm, domain, algorithm, nonce, opaque, stale, qop);
    // The value may arrive in quotes, which would make the comparison with true fail.
    qor::network::http::auth::unquote(stale);
    // A relay answers wrong credentials with a fresh nonce: only a stale nonce earns another try.
    const bool refused = mCredentialsSent && !view::equals_nocase(stale, "true");
    if (refused || !mAuthenticator->handle_challenge(challenge))
        return setStateError(ErrorKind::Unauthorized, {});
    // Asks the same relay again, now with credentials and under a new transaction id.
    sendAuth();
}

// ---- UserAgent

UserAgent::ConnectionInfo::ConnectionInfo(UserAgent& owner, Shared& core)
    : agent(owner), client(core), idleTimer(core.dispatcher())
{
    // The callbacks capture this, so the record must stay at one address; the array holds pointers
    // to records and can grow without moving them. An idle timer left running after Connected
    // would push a later state into Disconnecting.
    client.onLeavingState = [this] {
        if (client.core().state() == Shared::State::Connected)
            idleTimer.cancel_all();
    };
    client.onEnteredState = [this] { agent.mCoreNotifier.notify(); };
    client.onSessionsChanged = [this] { sessionsChanged(); };
}

// Opens a connection once a live session needs it, and starts the idle timer when a connected core
// has none left. The timer is cancelled first in either case, so a new session stops the countdown
// and a repeated call restarts it. In Error nothing happens here; that is left to maintain.
void UserAgent::ConnectionInfo::sessionsChanged()
{
    Shared& core = client.core();
    bool live = false;
    for (const PrivateSession* session : core.sessions())
        live = live || session->state() != Session::State::Error;
    if (core.state() == Shared::State::NotConnected) {
        if (live)
            core.connConnect();
    } else if (core.state() == Shared::State::Connected) {
        idleTimer.cancel_all();
        if (!live)
            idleTimer.post_delayed(
                qor::make_fun_message(QOR_LOCATION, qor::callback<void()>(this, &ConnectionInfo::idle)), idleTimeout);
    }
}

void UserAgent::ConnectionInfo::idle()
{
    Shared& core = client.core();
    // The state changes before the disconnect, so that connStateChanged sees an intended close and
    // not a lost connection that it would set up again.
    core.setState(Shared::State::Disconnecting);
    if (core.connection().state() == connection2::connected)
        core.connection().disconnect();
}

UserAgent::UserAgent(qor::network::communicator2& comm, Settings settings, view ownerOrigin)
    : mComm(comm), mSettings(std::move(settings)), mLog(ownerOrigin), mCoreNotifier(comm.dispatcher())
{
    armCoreNotifier();
}

UserAgent::~UserAgent()
{
    // The notifier's message captures this and must not run any more. A core whose sessions still
    // exist survives the removal of its record, since each session holds a reference through its
    // own client.
    mCoreNotifier.cancel();
    // Records go last to first, as they were made.
    while (!mConnections.empty())
        mConnections.pop_back();
}

void UserAgent::armCoreNotifier()
{
    mCoreNotifier.set(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] {
                                                // Armed again before the callback runs, so a core
                                                // state change caused by the callback can be
                                                // announced in turn.
                                                armCoreNotifier();
                                                if (mCoreCallback)
                                                    mCoreCallback();
                                            })));
}

void UserAgent::setCoreCallback(qor::callback<void()> callback)
{
    mCoreCallback = std::move(callback);
}

// With sharing on, all sessions use the newest core, whatever its state; with sharing off, each
// gets a core of its own with a copy of the settings. The record becomes the first client and so
// keeps the core alive before the session joins it. The caller owns the session.
qor::auto_ptr<PrivateSession> UserAgent::createSession()
{
    if (mConnections.empty() || !mSettings.EnableConnectionSharing) {
        Shared* core = new Shared(mComm, Settings(mSettings), mLog);
        mConnections.push_back(qor::auto_ptr<ConnectionInfo>(new ConnectionInfo(*this, *core)));
    }
    return qor::auto_ptr<PrivateSession>(new PrivateSession(mConnections.back()->client.core()));
}

Shared::State UserAgent::state() const noexcept
{
    using State = Shared::State;
    // One slot for each core state, indexed by its value, so the array must grow with the
    // enumeration.
    bool seen[6] = {};
    for (const qor::auto_ptr<ConnectionInfo>& info : mConnections)
        seen[int32_t(info->client.core().state())] = true;
    // The order is a ranking over all cores: one Connected and one Connecting give Connecting, and
    // a single Error outweighs the rest. NotConnected is the answer when no other state occurs,
    // also with no cores at all.
    for (State s : {State::Error, State::Connecting, State::Disconnecting, State::ConnectingPause, State::Connected})
        if (seen[int32_t(s)])
            return s;
    return State::NotConnected;
}

// Meant to be called by the owner from time to time: it is what brings a core out of Error.
// Unshared cores whose session is gone are dropped on the way, and the loop runs backwards so that
// erasing one doesn't shift those still to be visited.
void UserAgent::maintain()
{
    // Posted notifications go; the owner's callback stays installed.
    mCoreNotifier.cancel();
    armCoreNotifier();
    for (int32_t i = mConnections.size(); i-- > 0;) {
        ConnectionInfo& info = *mConnections[i];
        Shared& core = info.client.core();
        if (!mSettings.EnableConnectionSharing && core.sessions().empty()) {
            mConnections.erase(i);
            continue;
        }
        if (core.state() != Shared::State::Error)
            continue;
        info.idleTimer.cancel_all();
        core.recover();
        bool live = false;
        for (const PrivateSession* session : core.sessions())
            live = live || session->state() != Session::State::Error;
        // Sessions still waiting in Initializing survive a core error, and for them a new attempt
        // is started. recover has told no client about the change, so without this call they would
        // go on waiting.
        if (live)
            core.connConnect();
    }
}
} // namespace Msrp::Core

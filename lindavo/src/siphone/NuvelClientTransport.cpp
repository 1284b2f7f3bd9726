/*
 * Keeps a client tunnel to a relay over TCP or TLS and carries SIP messages through it, each
 * framed as a name line, headers, Content-Length and body. The constructor starts connecting; once
 * connected, wantIncomingCall asks for the call and repeats the request, answering a digest
 * challenge if one comes, until the relay replies. Received bytes gather in mReceived, are cut
 * into frames, and drive mState; SIP trees found well formed are posted to on_request or
 * on_response. Outgoing trees get their local Via and Contact parts in do_send, which sends in the
 * Ready state alone. A lost connection is reopened in the state it had before, so enteredState,
 * mPreviousState and the shared mTimers must stay in step.
 */
#include "siphone/NuvelClientTransport.h"

#include "core/qor_format.h"
#include "core/qor_incident.h"
#include "core/qor_number_text.h"
#include "core/qor_wipe.h"
#include "sip/qor_net_sip_layer_message_names.h"

#include <array>
#include <cstring>
#include <string_view>

namespace
{
using view = NuvelClientTransport::view;
using State = NuvelClientTransport::State;
using qor::xml::tree;

constexpr char wantIncomingCallName[] = "WANT-INCOMING-CALL";
constexpr char unauthorizedName[] = "WANT-INCOMING-CALL-UNAUTHORIZED";
constexpr char sipMessageName[] = "SIP-MESSAGE";
constexpr char noIncomingCallName[] = "NO-INCOMING-CALL";
constexpr char tunnelLostName[] = "TUNNEL-LOST";
constexpr char contentLength[] = "Content-Length";
constexpr char version[] = "2.0";

// The view borrows the buffer; here that is mReadBuffer, which the next read overwrites, so its
// content must be copied before then.
view bytesView(const unsigned char* data, int32_t size)
{
    return view(reinterpret_cast<const char*>(data), size);
}

qor::array_const_ref<unsigned char> bytesOf(const qor::string& text)
{
    return qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

// Takes the whole text or nothing: "12" gives 12, while "12x" leaves "x" in rest and fails. On
// failure out keeps its old value, so callers can preset a default.
bool decimalInt32(view text, int32_t& out) noexcept
{
    int64_t value = 0;
    view rest;
    if (!qor::parse_signed_decimal(value, INT32_MIN, INT32_MAX, text, &rest) || !rest.empty())
        return false;
    out = int32_t(value);
    return true;
}

// A line break ends a header line in SIP, so a value that holds one could not be written back as a
// single header.
bool hasLineBreakOrNul(view text) noexcept
{
    for (const char c : text)
        if (c == '\r' || c == '\n' || c == '\0')
            return true;
    return false;
}

// The texts that the SIP grammar reads whole (RFC 3261 25.1): a token, a Call-ID word, a host; one table entry
// per byte, since every message passes through here.
enum : uint8_t
{
    // Bit flags, since one byte can belong to several classes: '-' ends up with 1 | 2 | 4 = 7, ':'
    // with 2 | 4 = 6 and '@' with 2.
    tokenChar = 1,
    wordChar = 2,
    hostChar = 4,
};

constexpr std::array<uint8_t, 256> charClasses = [] {
    std::array<uint8_t, 256> table{};
    for (int c = 0; c < 256; ++c) {
        const bool alphanumeric = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (alphanumeric)
            table[size_t(c)] = tokenChar | wordChar | hostChar;
    }
    // The punctuation is merged in with |= because the three lists overlap; a plain assignment
    // would drop the classes given by an earlier list.
    for (const char c : std::string_view("-.!%*_+`'~"))
        table[size_t(c)] |= tokenChar | wordChar;
    for (const char c : std::string_view("()<>:\\\"/[]?{}@"))
        table[size_t(c)] |= wordChar;
    for (const char c : std::string_view("-.:[]"))
        table[size_t(c)] |= hostChar;
    return table;
}();

// An empty text fails, so callers that accept a missing value test for that first, as isPort and
// the tag and branch checks do. The cast to unsigned char keeps bytes from 0x80 up from becoming
// negative indexes; their table entries are 0, so they match no class.
bool allOf(view text, uint8_t kind) noexcept
{
    for (const char c : text)
        if (!(charClasses[static_cast<unsigned char>(c)] & kind))
            return false;
    return !text.empty();
}

bool isToken(view text) noexcept
{
    return allOf(text, tokenChar);
}

// An empty port passes, because a URI or Via may leave it out. The length limit fits "65535", and
// the first character must be a digit because decimalInt32 reads signed numbers and a port has no
// sign.
bool isPort(view text) noexcept
{
    int32_t port = 0;
    return text.empty() || (text.size() <= 5 && decimalInt32(text, port) && port > 0 && port <= 65535 &&
                            text[0] >= '0' && text[0] <= '9');
}

// A CSeq as the SIP reader's grammar has it: a number below 2^31 and a method.
bool isSequence(const tree& cseq) noexcept
{
    const view number = cseq.text.view();
    // With at most ten digits the sum below stays under 10^10 and cannot overflow int64_t, so the
    // bound can wait until the end: 2147483647 passes and 2147483648 does not.
    if (number.empty() || number.size() > 10)
        return false;
    int64_t value = 0;
    for (const char c : number) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return value <= INT32_MAX &&
           isToken(cseq.attributes.get(qor::network::sip::layer::message::names::get().method).value.view());
}

// Names, attributes and texts of the element and all below it, the message body alone holding line breaks; every
// URI as the reader gives it.
bool cleanTexts(const tree& element, bool root, const qor::network::sip::layer::message::names::table& n) noexcept
{
    if (element.name.empty() || hasLineBreakOrNul(element.name))
        return false;
    if (element.name == n.uri_element) {
        // The reader gives the parts of SIP, SIPS and tel URIs only, with a host or a number.
        const qor::stable_string& scheme = element.attributes.get(n.scheme).value;
        const bool sip = scheme == n.sip || scheme == n.sips;
        // A SIP or SIPS URI is reached through its host and a tel URI through its number, which is
        // held in the user attribute; so "tel" without a host passes, but "sip" without one fails.
        // Host and port syntax is checked for the SIP schemes alone.
        if (!(sip || scheme == n.tel) || element.attributes.get(sip ? n.host : n.user).value.empty() ||
            (sip &&
             (!allOf(element.attributes.get(n.host).value, hostChar) || !isPort(element.attributes.get(n.port).value))))
            return false;
    }
    for (const auto& attribute : element.attributes)
        if (attribute.key.empty() || hasLineBreakOrNul(attribute.key) || hasLineBreakOrNul(attribute.value))
            return false;
    if (hasLineBreakOrNul(element.text))
        return false;
    for (const tree& child : element.children) {
        if (root && child.name == view("Body")) {
            if (!child.children.empty() || hasLineBreakOrNul(child.name))
                return false;
            continue;
        }
        if (!cleanTexts(child, false, n))
            return false;
    }
    return true;
}

// Gives the first child of that name, or adds one when there is none, so what a sender already put
// into a header survives and do_send merely completes it.
tree& childOf(tree& parent, const qor::stable_string& name)
{
    const int32_t at = parent.children.find_next(name, -1);
    return at >= 0 ? parent.children[at] : parent.children.add(name);
}

// find_index gives the size when nothing matches. This tells an absent attribute from one that is
// present but empty, and do_send fills in the absent ones alone.
bool hasAttribute(const tree& element, view name) noexcept
{
    return element.attributes.find_index(name) < element.attributes.size();
}

qor::network::address readChannelAddress(const tree& parent, view name)
{
    qor::network::address out;
    const tree& element = parent.children.get(name);
    out.host = qor::string(element.attributes.get("Name").value.view());
    out.second_text = qor::string(element.attributes.get("OriginalName").value.view());
    const view ip = element.attributes.get("Ip").value.view();
    // IPv6 is tried only when the text is not IPv4. A text that is neither is not reported as an
    // error; emptyAddress lets reportChannelAddresses notice a local address that came out blank.
    if (!qor::network::ipv4_address::parse(ip, out.ipv4))
        qor::network::ipv6_address::parse(ip, out.ipv6);
    qor::network::parse_uint16(element.attributes.get("Port").value.view(), out.port);
    return out;
}

// The port does not count: an address with a port but neither host nor IP is still empty.
bool emptyAddress(const qor::network::address& address) noexcept
{
    return address.host.empty() && address.ipv4 == 0 && address.ipv6.is_zero();
}
} // namespace

view NuvelClientTransport::stateName(State state) noexcept
{
    // The order must follow the State enumeration, since the value is used as the index. The
    // unsigned cast turns a negative value into a large one, so that too ends in "!!!" instead of
    // reading outside the table.
    constexpr const char* names[] = {"Initializing", "Initialized", "WantIncomingCall", "Ready", "NoIncomingCall",
                                     "TunnelLost",   "Error"};
    const auto index = uint32_t(state);
    return index < std::size(names) ? view(names[index]) : view("!!!");
}

// Content-Length is worked out here from the body, in bytes, so callers must not put one into
// headers as well. A ping with the body "\r\n" is written with "Content-Length: 2", an empty line
// and those two bytes.
void NuvelClientTransport::TunnelMessage::serialize(qor::string& out) const
{
    out.clear();
    out.append(name).append("\r\n");
    for (const auto& header : headers)
        out.append(header.key).append(": ").append(header.value).append("\r\n");
    out.append("Content-Length: ");
    qor::append_decimal(out, body.size());
    out.append("\r\n\r\n").append(body);
}

// Returns the size of the header block with its empty line, 0 when that line has not arrived yet,
// and -1 when the block is malformed. With 0 the target is untouched; with -1 it may be partly
// filled. For "A\r\nB: c\r\n\r\n" the empty-line mark is found at 7 and the result is 11.
int32_t NuvelClientTransport::TunnelMessage::parseHeader(TunnelMessage& into, view buffer)
{
    const void* found = memmem(buffer.data(), size_t(buffer.size()), "\r\n\r\n", 4);
    if (!found)
        return 0;
    const int32_t end = int32_t(static_cast<const char*>(found) - buffer.data());
    into.name.clear();
    into.headers = qor::array_map<qor::string, qor::string>();
    into.body.clear();
    // Each line with its CR LF; the block's last two bytes close the empty line.
    int32_t start = 0;
    bool first = true;
    while (start < end + 2) {
        // The search cannot come back null: the range runs to end + 2, and the two bytes at end
        // are a CR LF that closes the last line.
        const void* crlf = memmem(buffer.data() + start, size_t(end + 2 - start), "\r\n", 2);
        const int32_t stop = int32_t(static_cast<const char*>(crlf) - buffer.data());
        const view line = buffer.slice(start, stop - start);
        start = stop + 2;
        if (first) {
            first = false;
            if (line.empty())
                return -1;
            into.name.assign(line);
            continue;
        }
        int32_t colon = 0;
        // Splits at the first colon, so a value may hold more of them, as a challenge with a URI
        // in it does.
        while (colon < line.size() && line[colon] != ':')
            ++colon;
        if (colon == line.size())
            return -1;
        const view key = line.slice(0, colon).trim();
        const view value = line.slice(colon + 1).trim();
        if (key.empty() || value.empty())
            return -1;
        into.headers.set(qor::string(key), qor::string(value));
    }
    return end + 4;
}

// Refuses negative lengths, which isCompleteMessage would otherwise confuse with its own marker of
// -1 for "no header read yet". On failure length is unchanged.
bool NuvelClientTransport::TunnelMessage::parseContentLength(view text, int32_t& length) noexcept
{
    int32_t value = 0;
    if (!decimalInt32(text, value) || value < 0)
        return false;
    length = value;
    return true;
}

// Decides whether a parsed tree may go to the SIP layer, which relies on these parts being
// present. A refusal makes deliverSipMessage drop the one message and leaves the tunnel open.
bool NuvelClientTransport::isDeliverable(const tree& message) noexcept
{
    const qor::network::sip::layer::message::names::table& n = qor::network::sip::layer::message::names::get();
    if (message.name == n.request) {
        if (!isToken(message.attributes.get(n.method).value.view()) || message.attributes.get(n.uri).value.empty())
            return false;
    } else if (message.name == n.response) {
        int32_t code = 0;
        if (!decimalInt32(message.attributes.get(n.code).value.view(), code) || code < 100 || code > 699)
            return false;
    } else {
        return false;
    }
    const int32_t at = message.children.find_next(n.headers, -1);
    if (at < 0)
        return false;
    // One pass over the headers finds those every transaction reads.
    const tree* to = nullptr;
    const tree* from = nullptr;
    const tree* cseq = nullptr;
    const tree* callId = nullptr;
    const tree* vias = nullptr;
    for (const tree& header : message.children[at].children) {
        // Picks the variable that belongs to this header, or null for a header that is not needed
        // here. Because a filled slot is not overwritten, the first of several headers with the
        // same name is the one checked.
        const tree** slot = header.name == n.to               ? &to
                            : header.name == n.from           ? &from
                            : header.name == n.cseq           ? &cseq
                            : header.name == n.call_id_header ? &callId
                            : header.name == n.via_list       ? &vias
                                                              : nullptr;
        if (slot && !*slot)
            *slot = &header;
        // An address without its URI is written as no address at all.
        if (header.name == view("Contact-List"))
            for (const tree& contact : header.children)
                if (contact.children.find_next(n.uri_element, -1) < 0)
                    return false;
    }
    if (!to || !from || !cseq || !callId || !vias || vias->children.empty() || !isSequence(*cseq) ||
        !allOf(callId->text, wordChar))
        return false;
    // The tags go with their addresses.
    for (const tree* address : {to, from}) {
        // An empty tag is accepted, since the request that opens a dialog has no To tag yet; a tag
        // that is there must be a token.
        const view tag = address->children.get(n.params).attributes.get("tag").value.view();
        if (address->children.find_next(n.uri_element, -1) < 0 || (!tag.empty() && !isToken(tag)))
            return false;
    }
    // The transaction layer matches on each Via's sent-by and branch and answers through it.
    for (const tree& via : vias->children) {
        for (const qor::stable_string* part : {&n.protocol, &n.version, &n.transport})
            if (!isToken(via.attributes.get(*part).value.view()))
                return false;
        const view branch = via.children.get(n.params).attributes.get("branch").value.view();
        if (via.name != n.via || !allOf(via.attributes.get(n.host).value, hostChar) ||
            !isPort(via.attributes.get(n.port).value) || (!branch.empty() && !isToken(branch)))
            return false;
    }
    // This walk over the whole tree comes last, so messages without the mandatory headers are
    // turned away before it.
    return cleanTexts(message, true, n);
}

NuvelClientTransport::NuvelClientTransport(qor::network::communicator2& communicator,
                                           const parameters& transportParameters, int32_t socketKind,
                                           const qor::network::address& relay, view selector, view userName,
                                           view password, view logName)
    : abstract_transport(transportParameters),
      mCommunicator(communicator),
      mSocketKind(socketKind),
      mSelector(selector),
      mUserName(userName),
      mPassword(password),
      mStateNotifier(communicator.dispatcher()),
      mTimers(communicator.dispatcher()),
      mPosts(communicator.dispatcher())
{
    // The log origin and the relay address have to be set before socketReconnect, which logs with
    // the one and connects to the other.
    origin.assign(logName);
    mChannel.remote = relay;
    socketReconnect();
}

// The timers, posts and state notifier hold callbacks that capture this, so they are cancelled
// here; one that ran later would use a destroyed object. The password's characters are overwritten
// before their storage is released.
NuvelClientTransport::~NuvelClientTransport()
{
    if (mSocket >= 0)
        mCommunicator.close_socket(mSocket);
    mTimers.cancel_all();
    mPosts.cancel_all();
    mStateNotifier.cancel();
    qor::hidden::wipe(const_cast<char*>(mPassword.data()), size_t(mPassword.size()));
}

qor::shared_ptr<qor::message::dispatcher> NuvelClientTransport::dispatcher() const
{
    return mCommunicator.dispatcher();
}

// The text is put together inside the condition, so nothing is built when the debug log takes no
// entry.
void NuvelClientTransport::log(view where, view text) const
{
    if (qor::incident::hidden::log entry = qor::incident::log_debug(QOR_LOCATION, origin); entry.entry) {
        entry.scratch.assign("NuvelClientTransport::").append(where).append(text);
        entry.message(entry.scratch).attribute("State", stateName(mState));
    }
}

void NuvelClientTransport::logConnection(view where, view text) const
{
    if (qor::incident::hidden::log entry = qor::incident::log_debug(QOR_LOCATION, origin); entry.entry) {
        entry.scratch.assign("NuvelClientTransport::").append(where).append(text);
        entry.message(entry.scratch)
            .attribute("State", stateName(mState))
            .attribute("Local Address", mChannel.local)
            .attribute("Remote Address", mChannel.remote);
    }
}

void NuvelClientTransport::setStateObserver(qor::callback<void()> observer)
{
    mStateObserver = std::move(observer);
}

// Cancels the waiting notification as well as dropping the observer, so a state change that was
// already queued does not reach an owner that is going away.
void NuvelClientTransport::stopStateNotifications()
{
    mStateNotifier.cancel();
    mStateObserver = nullptr;
}

// The one place that changes state with notice to the observer. The observer gets no state passed
// and must read it itself: changes that come while a notification is still waiting share that one
// call, so it may see the last state and miss those between.
void NuvelClientTransport::enteredState(State next)
{
    if (next == mState)
        return;
    mPreviousState = mState;
    mState = next;
    if (mStateObserver && !mStateNotifier.waiting()) {
        mStateNotifier.set(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] {
                                                     if (mStateObserver)
                                                         mStateObserver();
                                                 })));
        mStateNotifier.notify();
    }
    // These three states end the connection, so a caller must expect mSocket to be -1 and the
    // receive buffers to be empty when this returns. The message loop in socketCanRead tests both
    // the state and the socket for that reason.
    if (mSocket >= 0 && (next == State::NoIncomingCall || next == State::TunnelLost || next == State::Error)) {
        logConnection("enteredState", "\nState NoIncomingCall or Error; closing connection.");
        closeConnection();
    }
}

// Puts the receive side back to "no header read yet" so that a half-received frame cannot mix with
// the bytes of the next connection. It also cancels every timer, a waiting reconnection included,
// so postReconnect has to come after it. Without an open socket it does nothing, timers included.
void NuvelClientTransport::closeConnection()
{
    if (mSocket < 0)
        return;
    mReceived.clear();
    mIncoming = {};
    mExpectedBody = -1;
    mTimers.cancel_all();
    mRetransmission = firstRetransmission;
    mCommunicator.close_socket(mSocket);
    mSocket = -1;
}

// The delay uses mTimers, the same set as the retransmissions, so cancelling those also calls off
// a waiting reconnection.
void NuvelClientTransport::postReconnect()
{
    mTimers.post_delayed(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] { socketReconnect(); })),
                         reconnectDelay);
}

void NuvelClientTransport::socketReconnect()
{
    if (mState == State::NoIncomingCall) {
        log("socketReconnect", "\nAlready in the final state.");
        return;
    }
    logConnection("socketReconnect", "\nInitiating connection.");
    // Takes back the state from before the failure, because enteredState(Initializing) below saves
    // the current one as the state to resume. For example, Ready, then Error, is set to Ready
    // again and saved as such. Were Error saved instead, socketConnected would enter Error and
    // close the connection it had just opened.
    if (mState == State::Error || mState == State::Initializing)
        mState = mPreviousState;
    closeConnection();
    mTimers.cancel_all();
    mConnectionCarriedMessage = false;
    qor::network::stream_socket_options options;
    options.traffic_class = 11;
    options.proxy_bypass = false;
    options.kind = mSocketKind == 3 ? qor::network::stream_protocol::tls : qor::network::stream_protocol::tcp;
    options.buffered = true;
    mSocket = mCommunicator.create_socket(options);
    // Entered before connect is called, so that mPreviousState already names the state to resume
    // by the time socketConnected runs.
    enteredState(State::Initializing);
    if (mSocket >= 0 &&
        mCommunicator.connect(mSocket, mChannel.remote,
                              qor::network::socket::notify_callback(this, &NuvelClientTransport::socketConnected)))
        return;
    logConnection("socketReconnect", "\nFailed to initiate connection. Will try again after 1500 milliseconds.");
    // Reached when either the socket could not be made or connect refused to start; the first case
    // leaves nothing to close.
    if (mSocket >= 0) {
        mCommunicator.close_socket(mSocket);
        mSocket = -1;
    }
    postReconnect();
}

void NuvelClientTransport::socketConnected(int32_t id)
{
    // A notification for a socket that has since been replaced is ignored; acting on it would
    // change the state of the newer connection.
    if (id != mSocket)
        return;
    qor::network::address local;
    if (mCommunicator.socket_state(mSocket) != qor::network::socket::connected ||
        !mCommunicator.get_local_address(mSocket, local) ||
        !mCommunicator.notify_can_read(
            mSocket, qor::network::socket::notify_callback(this, &NuvelClientTransport::socketCanRead))) {
        logConnection("socketConnected", "\nFailed to establish connection. Will try again after 1500 milliseconds.");
        mCommunicator.close_socket(mSocket);
        mSocket = -1;
        postReconnect();
        return;
    }
    mChannel.local = local;
    // When the local end is a loopback address, the socket's own addresses say nothing about the
    // network outside. Reports then use mRealChannel, which deliverSipMessage fills from the
    // relay's messages, and are held back while its local address is empty.
    mUseRealChannelAddresses = local.is_loopback();
    reportChannelAddresses();
    mLocalHost = qor::stable_string::intern(local.host_text_for_uri(local.host));
    mLocalPort.assign(local.port);
    logConnection("socketConnected", "\nConnected.");
    // Resumes where the last connection stopped. A pending request for the call is written again
    // and a Ready tunnel sends a ping; in Initialized nothing is written until wantIncomingCall is
    // called.
    enteredState(mPreviousState);
    if (mState == State::WantIncomingCall)
        writeWantIncomingCall();
    else if (mState == State::Ready)
        writeSipPing();
}

void NuvelClientTransport::readFailed()
{
    // A relay that takes the connection and drops it at once would otherwise be asked again without pause.
    if (mConnectionCarriedMessage) {
        logConnection("socketCanRead", "\nSocket read failure.");
        socketReconnect();
        return;
    }
    logConnection("socketCanRead", "\nSocket read failure.\nWill try again after 1500 milliseconds.");
    // The order matters: closing cancels all timers, so the delayed reconnection is posted last.
    closeConnection();
    if (mState != State::NoIncomingCall)
        enteredState(State::Initializing);
    postReconnect();
}

void NuvelClientTransport::socketCanRead(int32_t id)
{
    if (id != mSocket)
        return;
    // Stays -1 when the socket is no longer connected, so that case, a read error and a failed new
    // registration all end in readFailed.
    int32_t count = -1;
    if (mCommunicator.socket_state(mSocket) == qor::network::socket::connected) {
        count = mCommunicator.read(mSocket, qor::array_ref<unsigned char>(mReadBuffer, readSize));
        // The read notification is asked for again after each read and before the data is handled.
        // If that fails, the bytes just read are given up too, since no more would follow them.
        if (count >= 0 && !mCommunicator.notify_can_read(mSocket, qor::network::socket::notify_callback(
                                                                      this, &NuvelClientTransport::socketCanRead)))
            count = -1;
    }
    if (count < 0)
        return readFailed();
    if (count == 0)
        return;
    // Any byte from the relay is its answer: no retransmission, no pending reconnection.
    mTimers.cancel_all();
    if (qor::incident::hidden::log entry = qor::incident::log_debug(QOR_LOCATION, origin); entry.entry) {
        entry.message("NuvelClientTransport::socketCanRead\nReceived data.")
            .attribute("State", stateName(mState))
            .attribute("Local Address", mChannel.local)
            .attribute("Remote Address", mChannel.remote)
            .attribute("Size", count)
            .details(bytesView(mReadBuffer, count));
    }
    if (qor::incident::hidden::log entry = qor::incident::log_debug(QOR_LOCATION, origin); entry.entry) {
        entry.scratch.assign("NuvelClientTransport::socketCanRead");
        qor::format_append(entry.scratch, "\nReceived %{} octets.", count);
        entry.message(entry.scratch).attribute("State", stateName(mState));
    }
    // Checked before appending, so mReceived never grows past maximumBuffered. Entering Error
    // closes the connection and discards what was gathered.
    if (mReceived.size() + count > maximumBuffered) {
        log("socketCanRead", "\nIncoming message too large.");
        enteredState(State::Error);
        return;
    }
    mReceived.append(bytesView(mReadBuffer, count));
    // One read can bring several frames, or the end of one and the start of the next. Handling a
    // frame can close the connection, so the state and socket are tested again before the next
    // frame is looked for.
    while (mState != State::Error && mState != State::TunnelLost && mSocket >= 0 && isCompleteMessage())
        handleMessage();
}

// Works in two steps kept apart by mExpectedBody: -1 while a header is awaited, otherwise the body
// length. The header is erased once parsed and so is not parsed again when the body comes later.
// With Content-Length 10 and 4 bytes there, it returns false; 8 more make 12, of which 10 become
// the body and 2 stay for the next header.
bool NuvelClientTransport::isCompleteMessage()
{
    if (mExpectedBody < 0) {
        log("isCompleteMessage", "\nReceiving header.");
        const int32_t size = TunnelMessage::parseHeader(mIncoming, mReceived);
        if (qor::incident::hidden::log entry = qor::incident::log_debug(QOR_LOCATION, origin); entry.entry)
            entry.message("NuvelClientTransport::isCompleteMessage").attribute("Parsed Header Size", size);
        if (size < 0) {
            log("isCompleteMessage", "\nInvalid header format; reporting error.");
            enteredState(State::Error);
            return false;
        }
        if (size == 0) {
            log("isCompleteMessage", "\nDid not receive complete header yet.");
            return false;
        }
        mReceived.erase(0, size);
        // The default for a frame without Content-Length: its body is whatever has arrived so far,
        // so the frame counts as complete at once.
        int32_t length = mReceived.size();
        if (const auto* header = mIncoming.headers.find_entry(view(contentLength))) {
            if (qor::incident::hidden::log entry = qor::incident::log_debug(QOR_LOCATION, origin); entry.entry)
                entry.message("NuvelClientTransport::isCompleteMessage")
                    .attribute("Content-Length Header", header->value);
            if (!TunnelMessage::parseContentLength(header->value, length)) {
                log("isCompleteMessage", "\nInvalid Content-Length header value; reporting error.");
                enteredState(State::Error);
                return false;
            }
        }
        mExpectedBody = length;
        if (qor::incident::hidden::log entry = qor::incident::log_debug(QOR_LOCATION, origin); entry.entry)
            entry.message("NuvelClientTransport::isCompleteMessage")
                .attribute("Parsed Content-Length Header Value", length);
    }
    if (mReceived.size() < mExpectedBody) {
        log("isCompleteMessage", "\nDid not receive complete message yet.");
        return false;
    }
    log("isCompleteMessage", "\nReceived complete message.");
    mIncoming.body.assign(view(mReceived).slice(0, mExpectedBody));
    mReceived.erase(0, mExpectedBody);
    mExpectedBody = -1;
    // Tells readFailed that this relay does answer, so a later loss is followed by an immediate
    // reconnection and not a delayed one.
    mConnectionCarriedMessage = true;
    return true;
}

// There is no digest client until the relay has sent a challenge, so on a tunnel without
// authentication this does nothing.
void NuvelClientTransport::countNonceUse()
{
    if (mDigest)
        mDigest->invoke_hook();
}

void NuvelClientTransport::handleMessage()
{
    log("socketCanRead", "\nReceived complete message.");
    const view name = mIncoming.name;
    if (name == view(sipMessageName)) {
        // A SIP message is accepted while the call is awaited or once the tunnel is Ready, and
        // ignored in other states. The first one is also the relay's positive answer: it moves
        // WantIncomingCall to Ready, which do_send requires.
        if (mState != State::WantIncomingCall && mState != State::Ready)
            return;
        countNonceUse();
        enteredState(State::Ready);
        deliverSipMessage();
    } else if (name == view(unauthorizedName)) {
        log("socketCanRead", "\nGot WANT-INCOMING-CALL-UNAUTHORIZED.");
        if (mState == State::WantIncomingCall)
            wantIncomingCallUnauthorized();
    } else if (name == view(noIncomingCallName)) {
        if (mState != State::WantIncomingCall)
            return;
        countNonceUse();
        // Has to be taken before the state changes: entering NoIncomingCall closes the connection,
        // and that clears mIncoming.
        mNoIncomingCallBody = std::move(mIncoming.body);
        enteredState(State::NoIncomingCall);
    } else if (name == view(tunnelLostName)) {
        enteredState(State::TunnelLost);
    } else {
        enteredState(State::Error);
    }
}

// A body that cannot be parsed at all ends the tunnel with Error, while one that parses but is not
// a usable SIP message is merely dropped.
void NuvelClientTransport::deliverSipMessage()
{
    qor::auto_ptr<tree> message(new tree);
    if (!message->parse(mIncoming.body)) {
        enteredState(State::Error);
        return;
    }
    if (!isDeliverable(*message)) {
        log("deliverSipMessage", "\nDropping a message that is not a well-formed SIP message.");
        return;
    }
    if (mUseRealChannelAddresses) {
        const int32_t at = message->children.find_next("RealChannelAddresses", -1);
        // A message without the element switches reports back to the socket's own addresses; this
        // holds until the next connection decides anew.
        if (at < 0) {
            mUseRealChannelAddresses = false;
            reportChannelAddresses();
        } else {
            const tree& real = message->children[at];
            // All three addresses are copied out before extract removes the element they are read
            // from. The element is the tunnel's own and must not reach the SIP layer.
            channel_addresses read{readChannelAddress(real, "Local"), readChannelAddress(real, "Mapped"),
                                   readChannelAddress(real, "Remote")};
            message->children.extract(at);
            if (!(read.local == mRealChannel.local) || !(read.public_address == mRealChannel.public_address) ||
                !(read.remote == mRealChannel.remote)) {
                mRealChannel = std::move(read);
                reportChannelAddresses();
            }
        }
    }
    const qor::network::sip::layer::message::names::table& n = qor::network::sip::layer::message::names::get();
    // The texts are made once: each message would otherwise look them up in the pool again.
    static const qor::stable_string udp = qor::stable_string::intern("udp");
    static const qor::stable_string localHostKey = qor::stable_string::intern("localhost");
    static const qor::stable_string localPortKey = qor::stable_string::intern("localport");
    if (mRemoteHost.empty()) {
        mRemoteHost = qor::stable_string::intern(mChannel.remote.host);
        mRemotePort.assign(mChannel.remote.port);
    }
    // Marks the message with where it came from. The transport is given as udp whatever the
    // tunnel's socket is, in line with the "UDP" that do_send writes into the Via.
    message->attributes[n.host] = mRemoteHost;
    message->attributes[n.port] = mRemotePort;
    message->attributes[n.transport] = udp;
    message->attributes[localHostKey] = mLocalHost;
    message->attributes[localPortKey] = mLocalPort;
    // Read now because the tree is moved into the post below.
    const bool request = message->name == n.request;
    // Posted instead of called directly, so the receiver's code does not run inside the read loop,
    // where it could close or destroy the transport under it. The handler is looked up at delivery
    // and may be gone by then; the message is then dropped.
    mPosts.post(qor::make_handing_message(
        QOR_LOCATION, qor::callback<void(qor::auto_ptr<tree>)>([this, request](qor::auto_ptr<tree> delivered) {
            auto& to = request ? on_request : on_response;
            if (to)
                to(std::move(delivered));
        }),
        std::move(message)));
}

void NuvelClientTransport::wantIncomingCallUnauthorized()
{
    const auto* id = mIncoming.headers.find_entry(view("RequestId"));
    const auto* challenge = mIncoming.headers.find_entry(view("Authenticate"));
    if (qor::incident::hidden::log entry = qor::incident::log_debug(QOR_LOCATION, origin); entry.entry)
        entry.message("NuvelClientTransport::wantIncomingCallUnauthorized")
            .attribute("State", stateName(mState))
            .attribute("Request Id", id ? view(id->value) : view("null"))
            .attribute("Authenticate Header", challenge ? view(challenge->value) : view("null"));
    if (!id || !challenge) {
        log("wantIncomingCallUnauthorized", "\nRequest Id or Authenticate header is missing; reporting error.");
        enteredState(State::Error);
        return;
    }
    int32_t answered = 0;
    if (!decimalInt32(id->value, answered) || answered <= 0) {
        log("wantIncomingCallUnauthorized", "\nUnexpected Request Id; reporting error.");
        enteredState(State::Error);
        return;
    }
    // Skips answers to an earlier request. If request 1 was sent twice and both copies are
    // challenged, the first challenge moves mRequestId to 2, and the second, still carrying 1, is
    // ignored here.
    if (answered != mRequestId)
        return;
    qor::network::http::auth::digest::header::authenticate_string parsed(challenge->value);
    // The digest client is made on the first challenge, whose realm it needs, and kept across
    // reconnections, so later requests can carry an Authorization without being challenged first.
    if (!mDigest) {
        qor::string realm, domain, algorithm, nonce, opaque, stale, qop;
        parsed.get(realm, domain, algorithm, nonce, opaque, stale, qop);
        view unquoted = realm;
        // The size test comes first so that a realm made of a single quote is not taken for an
        // opening and a closing one.
        if (unquoted.size() >= 2 && unquoted[0] == '"' && unquoted[unquoted.size() - 1] == '"')
            unquoted = unquoted.slice(1, unquoted.size() - 2);
        qor::network::http::auth::credentials credentials(unquoted, mUserName, mPassword);
        mDigest.reset(new qor::network::http::auth::digest::client(credentials));
    }
    if (!mDigest->handle_challenge(parsed)) {
        log("wantIncomingCallUnauthorized", "\nFailed to authenticate with the server; reporting error.");
        enteredState(State::Error);
        return;
    }
    // The answer to a challenge is a new request: it gets its own number, and its retransmissions
    // start again from the shortest interval.
    ++mRequestId;
    mTimers.cancel_all();
    mRetransmission = firstRetransmission;
    writeWantIncomingCall();
}

// Succeeds only if the whole frame was written; a closed socket or a partial write is logged as a
// failure. Nothing is repeated here: the request and the ping are repeated by their own timers.
bool NuvelClientTransport::writeFrame(const TunnelMessage& message, view where)
{
    qor::string frame;
    message.serialize(frame);
    const int32_t written = mSocket >= 0 ? mCommunicator.write(mSocket, bytesOf(frame)) : -1;
    const bool whole = written == frame.size();
    if (qor::incident::hidden::log entry = qor::incident::log_debug(QOR_LOCATION, origin); entry.entry) {
        entry.scratch.assign("NuvelClientTransport::").append(where);
        entry.scratch.append(whole ? view("\nSending message.") : view("\nFailed to send message."));
        entry.message(entry.scratch)
            .attribute("State", stateName(mState))
            .attribute("Local Address", mChannel.local)
            .attribute("Remote Address", mChannel.remote)
            .attribute("Message Size", frame.size())
            .details(frame);
    }
    return whole;
}

// Writes the request and schedules itself again with twice the delay, so the gaps grow as t, 2t,
// 4t until the limit, where it reports Error. Any received byte cancels the timer. Repeats carry
// the same RequestId, which lets the answer to any of them match.
void NuvelClientTransport::writeWantIncomingCall()
{
    if (mRetransmission >= retransmissionLimit) {
        log("writeWantIncomingCall", "\nNo response to WANT-INCOMING-CALL; reporting error.");
        enteredState(State::Error);
        return;
    }
    log("writeWantIncomingCall", "\nWriting WANT-INCOMING-CALL.");
    TunnelMessage message;
    message.name = wantIncomingCallName;
    message.headers.set(qor::string("Version"), qor::string(version));
    message.headers.set(qor::string("Selector"), mSelector);
    qor::string id;
    qor::append_decimal(id, mRequestId);
    message.headers.set(qor::string("RequestId"), std::move(id));
    if (mDigest) {
        qor::network::http::auth::digest::header::authorization_string authorization;
        // Made afresh for each write, repeats included. The tunnel message name and the selector
        // stand in the places where HTTP digest has the method and the URI.
        mDigest->write_authorization(authorization, wantIncomingCallName, mSelector, {});
        if (!authorization.value.empty())
            message.headers.set(qor::string("Authorization"), std::move(authorization.value));
    }
    writeFrame(message, "writeWantIncomingCall");
    mTimers.post_delayed(
        qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] { writeWantIncomingCall(); })),
        mRetransmission);
    mRetransmission *= 2;
}

// Follows the same doubling as writeWantIncomingCall, but on reaching the limit it just stops and
// the tunnel stays Ready. The body is a bare CR LF, the customary SIP keep-alive.
void NuvelClientTransport::writeSipPing()
{
    if (mRetransmission >= retransmissionLimit)
        return;
    log("writeSipPing", "\nWriting SIP ping message.");
    TunnelMessage message;
    message.name = sipMessageName;
    message.headers.set(qor::string("Version"), qor::string(version));
    message.headers.set(qor::string("Selector"), mSelector);
    message.body = "\r\n";
    writeFrame(message, "writeSipPing");
    mTimers.post_delayed(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] { writeSipPing(); })),
                         mRetransmission);
    mRetransmission *= 2;
}

// Has an effect in two states. In Initialized it sends the first request; in Ready it starts a new
// round of pings from the shortest interval. In the others, Initializing among them, the call is
// ignored and not remembered, so the caller has to wait for Initialized.
void NuvelClientTransport::wantIncomingCall()
{
    if (mState == State::Initialized) {
        enteredState(State::WantIncomingCall);
        writeWantIncomingCall();
    } else if (mState == State::Ready) {
        mTimers.cancel_all();
        mRetransmission = firstRetransmission;
        writeSipPing();
    }
}

void NuvelClientTransport::shutDown()
{
    // A reconnection that waits must not bring the tunnel back.
    mTimers.cancel_all();
    // Closes the connection if there is one. The timers are cancelled separately above because,
    // while a reconnection waits, there is no socket and so no closing that would cancel them.
    enteredState(State::Error);
}

// A working connection is replaced too, since its local address may no longer be valid; the state
// is resumed once the new one is up.
void NuvelClientTransport::do_network_parameters_changed()
{
    socketReconnect();
}

void NuvelClientTransport::reportChannelAddresses()
{
    if (!on_channel_addresses)
        return;
    const channel_addresses& addresses = mUseRealChannelAddresses ? mRealChannel : mChannel;
    // Nothing is reported before a local address is known, that is before the first connection, or
    // behind a loopback address until the relay has named the real ones.
    if (emptyAddress(addresses.local))
        return;
    qor::auto_ptr<channel_addresses_info> info(new channel_addresses_info);
    info->identical_destinations = mDestinations.identical_destinations;
    info->transport = mDestinations.transport;
    info->addresses = addresses;
    // The report holds its own copies, so it shows the addresses as they were when posted even if
    // the channel changes before delivery.
    mPosts.post(qor::make_handing_message(QOR_LOCATION,
                                          qor::callback<void(qor::auto_ptr<channel_addresses_info>)>(
                                              [this](qor::auto_ptr<channel_addresses_info> report) {
                                                  if (on_channel_addresses)
                                                      on_channel_addresses(std::move(report));
                                              }),
                                          std::move(info)));
}

// Takes ownership of the message and drops it without a report to the caller unless the tunnel is
// Ready. The message is then completed with the local end of the current connection, because the
// SIP layer above leaves Via, Contact and Warning hosts to the transport.
void NuvelClientTransport::do_send(qor::auto_ptr<tree> message)
{
    if (mState != State::Ready || !message)
        return;
    const qor::network::sip::layer::message::names::table& n = qor::network::sip::layer::message::names::get();
    tree& root = *message;
    identical_destination destination{qor::string(root.attributes.get(n.host_name).value.view()),
                                      qor::string(root.attributes.get(n.host).value.view()),
                                      qor::string(root.attributes.get(n.port).value.view())};
    mDestinations.transport = qor::string(root.attributes.get(n.transport).value.view());
    bool known = false;
    // Each different host name, host and port is kept once. A new one triggers a report, while
    // further messages to the same destination do not.
    for (const identical_destination& existing : mDestinations.identical_destinations)
        known = known || existing == destination;
    if (!known) {
        mDestinations.identical_destinations.push_back(std::move(destination));
        reportChannelAddresses();
    }
    const qor::stable_string localHost = mLocalHost;
    const qor::stable_string localPort = mLocalPort;
    tree& headers = childOf(root, n.headers);
    // Requests alone get these: a response travels back along the Vias it copied from the request,
    // so changing them would break its way.
    if (root.name == n.request) {
        childOf(headers, n.max_forwards).text = n.default_max_forwards;
        tree& vias = childOf(headers, n.via_list);
        // Uses the first Via, the sender's own, and overwrites its protocol, transport and sent-by
        // while leaving other parameters, such as a branch, as they are.
        tree& via = childOf(vias, n.via);
        via.attributes[n.protocol] = qor::stable_string::intern("SIP");
        via.attributes[n.version] = qor::stable_string::intern("2.0");
        via.attributes[n.transport] = qor::stable_string::intern("UDP");
        via.attributes[n.host] = localHost;
        via.attributes[n.port] = localPort;
        // An rport without a value asks the receiver to answer to the port the request came from
        // and to fill that port in (RFC 3581).
        childOf(via, n.params).attributes[n.rport] = qor::stable_string();
    }
    if (const int32_t warnings = headers.children.find_next("Warning-List", -1); warnings >= 0)
        for (tree& warning : headers.children[warnings].children)
            if (!hasAttribute(warning, n.host))
                warning.attributes[n.host] = localHost;
    if (const int32_t contacts = headers.children.find_next("Contact-List", -1); contacts >= 0)
        for (tree& contact : headers.children[contacts].children) {
            tree& uri = childOf(contact, n.uri_element);
            // Parts the sender already set are kept, even if empty; the transport parameter below
            // is the exception and is always overwritten with udp.
            if (!hasAttribute(uri, n.scheme))
                uri.attributes[n.scheme] = n.sip;
            if (!hasAttribute(uri, n.host))
                uri.attributes[n.host] = localHost;
            if (!hasAttribute(uri, n.port))
                uri.attributes[n.port] = localPort;
            childOf(uri, n.params).attributes[n.transport] = qor::stable_string::intern("udp");
        }
    TunnelMessage frame;
    frame.name = sipMessageName;
    frame.headers.set(qor::string("Version"), qor::string(version));
    frame.headers.set(qor::string("Selector"), mSelector);
    frame.body = root.to_string(true);
    writeFrame(frame, "do_send");
}

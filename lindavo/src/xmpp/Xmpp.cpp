/*
 * Runs an XMPP account from server lookup through TLS, SASL and resource binding to the exchange
 * of stanzas, with voice calls on top. Bytes from the connection pass through the parser into
 * Stream::Xml, which builds and queues one tree per stanza; Shared takes them one at a time and
 * hands each to the handler mPhase points to. Shared's state, together with the state before it,
 * decides what a change of the connection means. Call, IncomingCall and UserAgent hold counted
 * references to a Shared and reach the session code through its mJingle. Registration must have
 * begun before sendStanza() lets anything out.
 */
#include "xmpp/Xmpp.h"

#include "core/qor_format.h"
#include "core/qor_incident.h"
#include "core/qor_number_text.h"
#include "core/qor_same_prefix.h"
#include "core/qor_time.h"
#include "crypto/qor_hash_sha1.h"
#include "net/qor_net_socket_error.h"
#include "text/qor_xml_writer.h"

#include <cstring>

namespace Xmpp
{
namespace
{
using view = qor::array_const_ref<char>;
using qor::stable_string;
using qor::xml::tree;

// What the write log shows of SASL payloads.
constexpr char logMask[] = "********";
// The room the queue of unsent text keeps once empty, for the next stanzas; a rare large one gives its room back.
constexpr int32_t keptUnsentRoom = 16384;

// These four characters are the white space of XML itself, so the result does not depend on the
// locale as std::isspace() would.
bool isSpace(char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool named(const tree& element, view name) noexcept
{
    return element.name.view() == name;
}

view attributeOf(const tree& element, view key) noexcept
{
    return element.attributes.get(key).value;
}

bool hasChild(const tree& element, view name) noexcept
{
    return element.children.find_next(name, -1) >= 0;
}

tree element(view name, view ns)
{
    tree made(stable_string::intern(name));
    made.attributes.set("xmlns", stable_string::intern(ns));
    return made;
}

// Serialised as every stanza is: the namespace declarations put into their plain form, indented by 2.
void appendStanza(qor::string& out, const tree& stanza, qor::xml::namespace_scope& scope)
{
    qor::xml::append_stripped_pretty(out, stanza, 2, 0, true, scope);
}

// A JID holds no control character (RFC 7622): a sender that does is no one, and its presence and messages are
// dropped before any part of the account takes it for an address.
bool hasWellFormedSender(const tree& stanza) noexcept
{
    // The cast matters for UTF-8: where char is signed, the bytes of a non-ASCII name are negative
    // and would pass for control characters. With it the byte 0xC3 reads as 195 and is let
    // through, while 0x0A is refused.
    for (const char c : attributeOf(stanza, "from"))
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return false;
    return true;
}

void logLine(qor::location where, const qor::string& origin, view method, view text)
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(where, origin); log.entry)
        log.message(method).message(text);
}
} // namespace

// The handlers compare names in the form this table gives them: Stream::read() normalises a stanza
// with it, so "proceed" in the TLS namespace arrives as "xmpp-tls:proceed", and "iq" in the client
// namespace as plain "iq". A prefix changed here must change in those comparisons too, or the
// stanza is no longer recognised.
const qor::array_map<qor::string, qor::string>& namespacePrefixes()
{
    // A stanza that declares "jabber:client" itself keeps the bare names of those that inherit it.
    static const qor::array_map<qor::string, qor::string> table = {
        {Ns::streams, "stream"},
        {Ns::client, ""},
        {Ns::roster, "roster"},
        {Ns::tls, "xmpp-tls"},
        {Ns::sasl, "xmpp-sasl"},
        {Ns::bind, "xmpp-bind"},
        {Ns::session, "xmpp-session"},
        {Ns::caps, "jabber-caps"},
        {Ns::discoInfo, "disco"},
        {Ns::receipts, "receipts"},
        {Ns::jingle, "jin"},
        {Ns::jingleRtp, "rtp"},
        {Ns::iceUdp, "iudp"},
        {Ns::rawUdp, "rudp"},
        {Ns::p2p, "p2p"},
        {Ns::tessaron, "tessaron"},
        {Ns::jingleRtpInfo, "rtpinfo"},
    };
    return table;
}

// ---- Stream

Stream::Xml::~Xml() = default;

// A hit costs the slot's choice and one comparison, without a call: every name and value of a stanza comes here.
[[gnu::always_inline]] inline stable_string Stream::Xml::RecentTexts::get(view text, bool name)
{
    const int32_t n = text.size();
    if (n == 0)
        return stable_string();
    if (n > longest)
        return made(text, name);
    const auto byte = [&text](int32_t i) { return uint32_t(static_cast<unsigned char>(text[i])); };
    // Texts that agree in length and in first, middle and last byte share a slot, and the newer
    // pushes out the older. For "id" the sum is 2*131 + 105*31 + 100*7 + 100 = 4317, taken modulo
    // slots. A hit returns what the slot holds, whether it was made as a name or as a value, so
    // callers must compare by content and not count on a name being interned.
    const uint32_t slot = (uint32_t(n) * 131u + byte(0) * 31u + byte(n / 2) * 7u + byte(n - 1)) % uint32_t(slots);
    stable_string& held = mSlots[slot];
    if (held.size() != n || !qor::hidden::same_short_bytes(held.data(), text.data(), n))
        held = made(text, name);
    return held;
}

[[gnu::noinline]] stable_string Stream::Xml::RecentTexts::made(view text, bool name)
{
    return name ? stable_string::intern(text) : stable_string::unshared(text);
}

// mOpen is the path from the root to the innermost open element, and mText is one buffer for the
// whole path, with mTextStarts marking where the text of each element begins. If an element holds
// ab, then a child with the text x, then d, the buffer goes ab, abx, back to ab when the child
// ends, and abd.
bool Stream::Xml::on_start_element(view name)
{
    // Code that walks a stanza recursively needs a bounded depth; any contact can send one.
    if (mOpen.size() >= qor::xml::tree_builder::max_depth)
        return false;
    // A stanza begins: what it carves shares no slab with the stanzas before it, which may be kept.
    if (mOpen.size() == 1)
        mCarver.start_over();
    mOpen.push_back(qor::auto_ptr<tree>(new tree(mRecent.get(name, true))));
    mTextStarts.push_back(mText.size());
    // The attributes that follow belong to this element, so names indexed for an earlier one must
    // no longer match.
    mNames.restart();
    mRootSeen = true;
    return true;
}

// What remains open decides where the finished element goes: with just the root left it is a
// complete stanza and is queued, deeper down it joins its parent, and the root itself is destroyed
// here. An empty mOpen with mRootSeen set is then what connCanRead() takes for the end of the
// stream.
bool Stream::Xml::on_end_element()
{
    if (mOpen.empty())
        return false;
    qor::auto_ptr<tree> done = std::move(mOpen.back());
    mOpen.pop_back();
    const int32_t start = mTextStarts.back();
    mTextStarts.pop_back();
    // Leading white space was left out while reading, so only the tail needs trimming. An element
    // holding nothing but white space keeps its text unset.
    int32_t end = mText.size();
    while (end > start && isSpace(mText[end - 1]))
        --end;
    if (end > start)
        done->text = mRecent.get(view(mText).slice(start, end - start), false);
    mText.resize(start);
    if (mOpen.size() == 1) {
        mStanzas.push(std::move(done));
    } else if (mOpen.size() > 1) {
        const qor::carving_scope carving(mCarver);
        mOpen.back()->children.push_back(std::move(done));
    }
    return true;
}

// The end tag must match the innermost open element; a mismatched or surplus one is refused and
// leaves the tree as it was.
bool Stream::Xml::on_end_element_named(view name)
{
    if (mOpen.empty() || mOpen.back()->name.view() != name)
        return false;
    return on_end_element();
}

bool Stream::Xml::on_attribute(view name, view value)
{
    if (mOpen.empty())
        return false;
    // The texts are made before the scope opens: only the map itself is carved, never a text that a copy
    // could keep for long. A repeated name keeps its place and takes the last value.
    stable_string key = mRecent.get(name, true);
    stable_string text = mRecent.get(value, false);
    qor::xml::attribute_map& attributes = mOpen.back()->attributes;
    // The look-up comes before the limit, so an element that already holds maxAttributes still
    // accepts a repeated name and refuses just a new one.
    const int32_t index = mNames.find(key, attributes);
    if (index < attributes.size()) {
        attributes.at(index).value = std::move(text);
        return true;
    }
    if (attributes.size() >= maxAttributes) {
        // The flag lets connCanRead() tell this refusal from one for malformed input, so that
        // streamClosed() can give the server the reason.
        mTooManyAttributes = true;
        return false;
    }
    const qor::carving_scope carving(mCarver);
    attributes.append_absent(std::move(key), std::move(text));
    return true;
}

// Raising the stamp empties the index without touching the slots, because a slot counts as used
// only while its stamp equals mStamp. When the counter wraps to 0 the slots are cleared and
// counting resumes at 1; otherwise an entry left from long ago could match a stamp used for the
// second time.
void Stream::Xml::AttributeNames::restart() noexcept
{
    mIndexed = 0;
    if (++mStamp == 0) {
        for (Slot& slot : mSlots)
            slot.stamp = 0;
        mStamp = 1;
    }
}

uint32_t Stream::Xml::AttributeNames::slotOf(view name) noexcept
{
    // FNV-1a: names are short, and the bound on attributes bounds the cost of any collisions.
    uint32_t h = 2166136261u;
    for (const char c : name)
        h = (h ^ uint32_t(static_cast<unsigned char>(c))) * 16777619u;
    // The mask reaches every slot only if slots is a power of two.
    return h & uint32_t(slots - 1);
}

// Returns the position of the name, or the attribute count if it is absent, which is what
// on_attribute() tests for. Short lists are scanned; past linearUpTo the names go into an
// open-addressed table, where a probe moves from slot to slot until it meets a free one. The table
// therefore needs more slots than maxAttributes, or the search for an absent name would not end in
// a full table.
int32_t Stream::Xml::AttributeNames::find(view name, const qor::xml::attribute_map& attributes)
{
    const int32_t n = attributes.size();
    if (n <= linearUpTo)
        return attributes.find_index(name);
    // Attributes are only appended while the element is open: those not entered yet are the last ones.
    for (; mIndexed < n; ++mIndexed) {
        // The first search past linearUpTo enters the whole list so far; later ones enter just
        // what was appended since, so a long list is not indexed again for each attribute.
        uint32_t at = slotOf(attributes.at(mIndexed).key);
        while (mSlots[at].stamp == mStamp)
            at = (at + 1) & uint32_t(slots - 1);
        mSlots[at] = Slot{mStamp, mIndexed};
    }
    for (uint32_t at = slotOf(name); mSlots[at].stamp == mStamp; at = (at + 1) & uint32_t(slots - 1))
        if (view(attributes.at(mSlots[at].index).key) == name)
            return mSlots[at].index;
    return n;
}

bool Stream::Xml::on_char(char byte)
{
    if (mOpen.empty())
        return false;
    // Between stanzas only white space is legal; nothing there is kept.
    if (mOpen.size() == 1)
        return true;
    // White space counts as leading while this element has no text of its own yet. After that it
    // is kept, since more text may follow, and on_end_element() trims what is left at the end.
    if (isSpace(byte) && mText.size() == mTextStarts.back())
        return true;
    mText.push_back(byte);
    return true;
}

// The bulk form of on_char(). It returns how many bytes were taken: 0 refuses text outside the
// root, and a full count accepts it, skipped white space included. With no text yet, two spaces
// followed by hi add hi to the buffer and return 4.
int32_t Stream::Xml::on_chars(view bytes)
{
    if (mOpen.empty())
        return 0;
    // Between stanzas only white space is legal; nothing there is kept.
    if (mOpen.size() == 1)
        return bytes.size();
    int32_t from = 0;
    if (mText.size() == mTextStarts.back())
        while (from < bytes.size() && isSpace(bytes[from]))
            ++from;
    mText.append(bytes.slice(from));
    return bytes.size();
}

// Drops the unfinished elements and their text. Completed stanzas stay queued here;
// Stream::reset() discards those itself.
void Stream::Xml::reset()
{
    mOpen.clear();
    mTextStarts.clear();
    mText.clear();
}

Stream::Stream(qor::network::connection2& connection, const qor::string& logOrigin,
               const qor::shared_ptr<qor::message::dispatcher>& dispatcher, int32_t maxStanzaBytes)
    : mConnection(connection),
      mLog(logOrigin),
      mStanzaReady(dispatcher),
      mClosed(dispatcher),
      mParser(new qor::xml::parser(mXml)),
      mNormalizer(namespacePrefixes(), qor::xml::namespace_normalizer::stream_slots),
      mMaxStanzaBytes(maxStanzaBytes)
{
}

Stream::~Stream() = default;

// Text is queued behind whatever has not left yet, so the order of calls is the order on the wire.
// A non-empty second argument replaces the text in the log. After close() a call does nothing
// until reset().
void Stream::write(view text, view logged)
{
    if (mWriteClosed)
        return;
    logLine(QOR_LOCATION, mLog, "Xmpp::Stream::write\n", logged.empty() ? text : logged);
    mUnsent.append(text);
    flush(0);
}

void Stream::writeStanza(const tree& stanza, Logged logged)
{
    if (mWriteClosed)
        return;
    // Earlier text may still wait in the queue; from start on it is this stanza alone, which is
    // what the log shows. The slice must be logged before flush() takes bytes off the front.
    const int32_t start = mUnsent.size();
    appendStanza(mUnsent, stanza, mWriteScope);
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mLog); log.entry) {
        log.message("Xmpp::Stream::write\n");
        // Masking works on a copy, after the stanza has been serialised into the queue, so it
        // cannot alter what is sent, and it costs nothing while debug logging is off. An iq
        // without secrets falls back to AsSent and is not serialised a second time.
        tree masked;
        if (logged == Logged::TextMasked) {
            masked = stanza;
            masked.text = stable_string::intern(logMask);
        } else if (logged == Logged::SecretsMasked && JingleXml::hasSecrets(stanza)) {
            masked = stanza;
            JingleXml::maskSecrets(masked);
        } else {
            logged = Logged::AsSent;
        }
        qor::string text;
        if (logged != Logged::AsSent)
            appendStanza(text, masked, mWriteScope);
        log.message(logged != Logged::AsSent ? view(text) : view(mUnsent).slice(start));
    }
    flush(0);
}

// Also serves as the write notification, which is why it takes a number it does not use. If 10000
// bytes are queued and the connection takes 4096, those are erased and the remaining 5904 offered
// again; once it takes nothing, flush() asks to be called when there is room.
void Stream::flush(int32_t)
{
    // The connection takes a limited slice at a time; the rest waits for room, in order.
    while (!mUnsent.empty()) {
        const int32_t taken = mConnection.write(qor::array_const_ref<unsigned char>(
            reinterpret_cast<const unsigned char*>(mUnsent.data()), mUnsent.size()));
        if (taken <= 0)
            break;
        mUnsent.erase(0, taken);
    }
    if (!mUnsent.empty())
        mConnection.notify_can_write(qor::network::connection2::notify_callback(this, &Stream::flush));
    else if (mUnsent.capacity() > keptUnsentRoom)
        mUnsent = qor::string();
}

void Stream::close()
{
    // The end tag has to pass through write() before mWriteClosed is set, as write() drops
    // whatever comes after that.
    write("</stream:stream>\n");
    mWriteClosed = true;
}

// Gives the next complete stanza, or null when none waits, and passes ownership to the caller. The
// log entry precedes normalising, so it shows the names before their prefixes are changed, while
// the handlers see those of namespacePrefixes(). Taking the last stanza of an ended stream is what
// releases the closed notice.
qor::auto_ptr<tree> Stream::read()
{
    if (mXml.mStanzas.empty())
        return {};
    qor::auto_ptr<tree> stanza = mXml.mStanzas.take();
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mLog); log.entry)
        log.message("Xmpp::Stream::read\n").message(JingleXml::loggedXml(*stanza));
    mNormalizer.normalize(*stanza);
    fireClosedWhenEnded();
    return stanza;
}

// Makes the object ready for another stream, over the same connection or a new one: parser state,
// open elements, queued stanzas, unsent text and both notifications go, and reading stops. Nothing
// starts again by itself; streamStart() turns reading on and sets the notifications anew.
void Stream::reset()
{
    // The connection keeps one read notification: this one stands in for it until reading starts again.
    mConnection.notify_can_read(qor::network::connection2::notify_callback([](int32_t) {}));
    mWriteClosed = false;
    mReadEnded = false;
    // What the old connection did not take is no part of the next stream.
    mUnsent.clear();
    mStanzaReady.cancel();
    mClosed.cancel();
    mParser.reset(new qor::xml::parser(mXml));
    mXml.reset();
    mXml.mStanzas.clear();
    mXml.mRootSeen = false;
    mXml.mTooManyAttributes = false;
    mStanzaBytes = 0;
    mViolation = Violation::None;
}

void Stream::startReading()
{
    mConnection.notify_can_read(qor::network::connection2::notify_callback(this, &Stream::connCanRead));
}

// Stanzas that arrived before this call are reported at once. That lets streamCanRead() take one
// stanza per notice: if a single read brings three, setting the notice again after the first fires
// it for the second.
void Stream::notifyWhenReadable(qor::auto_ptr<qor::message> notification)
{
    mStanzaReady.set(std::move(notification));
    if (!mXml.mStanzas.empty())
        mStanzaReady.notify();
}

void Stream::notifyWhenClosed(qor::auto_ptr<qor::message> notification)
{
    mClosed.set(std::move(notification));
    fireClosedWhenEnded();
}

// The end is held back until the queue is empty, so stanzas that came in the same read as the
// closing tag are still handled first.
void Stream::fireClosedWhenEnded()
{
    // Input refused before the root ends reading too: no time-out would end the wait for the stream.
    if (mReadEnded && mXml.mStanzas.empty())
        mClosed.notify();
}

void Stream::connCanRead(int32_t)
{
    const int32_t n = mConnection.read(mReadBuffer);
    if (n <= 0) {
        startReading();
        return;
    }
    // One feed() may queue several stanzas or none, so the count before it shows whether this read
    // finished one. With a limit of 10000 bytes and reads of 4096, three reads without the end of
    // a stanza count 4096, 8192 and 12288, and the third is a StanzaTooLarge. Had the third
    // finished a stanza, the count would restart at 4096.
    const int32_t queued = mXml.mStanzas.size();
    const bool accepted = mParser->feed(reinterpret_cast<const char*>(mReadBuffer), n);
    // The parser holds a token that has not ended yet, so the bytes read count rather than those reported: the
    // read that ended a stanza may have begun the next one.
    mStanzaBytes = mXml.mStanzas.size() > queued ? n : mStanzaBytes + n;
    if (mXml.mTooManyAttributes)
        mViolation = Violation::TooManyAttributes;
    else if (accepted && mStanzaBytes > mMaxStanzaBytes)
        mViolation = Violation::StanzaTooLarge;
    // mOpen is empty before the root arrives as well, hence the second condition.
    if (mXml.mOpen.empty() && mXml.mRootSeen)
        mReadEnded = true;
    if (!accepted || mViolation != Violation::None)
        mReadEnded = true;
    else if (!mReadEnded)
        startReading();
    if (!mXml.mStanzas.empty())
        mStanzaReady.notify();
    else
        fireClosedWhenEnded();
}

// ---- Shared: construction and state

const Shared::Phase Shared::firstFeatures{&Shared::sasl0Read};
// A phase is the handler for the next stanza, and mPhase points at one of these constants. Login
// goes from firstFeatures, through tlsProceed if the server offers starttls, to saslMechanisms,
// saslExchange, bindingFeatures and established. clearLogin() goes back to the start.
const Shared::Phase Shared::tlsProceed{&Shared::sasl1Read};
const Shared::Phase Shared::saslMechanisms{&Shared::sasl2Read};
const Shared::Phase Shared::saslExchange{&Shared::sasl3Read};
const Shared::Phase Shared::bindingFeatures{&Shared::bind1Read};
const Shared::Phase Shared::established{&Shared::registeredRead};

namespace
{
qor::network::stream_socket_options xmppSocketOptions()
{
    qor::network::stream_socket_options options;
    options.kind = qor::network::stream_protocol::sasl;
    options.buffered = true;
    options.no_delay = true;
    return options;
}

qor::string originOf(view owner, const void* object)
{
    qor::string out(owner);
    return qor::append_name_and_address(out, "XmppUserAgent", object);
}
} // namespace

// mStream is built from the connection, the log origin and a limit read from the settings, so
// those members must be declared before it, and the settings must not be null.
Shared::Shared(qor::network::communicator2& comm, qor::auto_ptr<Settings> settings, view ownerOrigin)
    : mStateListener(comm.dispatcher()),
      mComm(comm),
      mSettings(std::move(settings)),
      mLog(originOf(ownerOrigin, this)),
      mSocketOptions(xmppSocketOptions()),
      mConnection(comm, 0),
      mStream(mConnection, mLog, comm.dispatcher(), mSettings->maxStanzaBytes),
      mDisco(*this),
      mContacts(*this),
      mMessaging(*this),
      mJingle(*this)
{
}

Shared::~Shared()
{
    checkThread("Xmpp::Shared::~Shared");
    mConnection.reset();
}

// UserAgent, Call and IncomingCall each hold a reference, and whoever gives back the last one
// deletes the account here. A caller must not touch the account through its reference afterwards.
void Shared::release() noexcept
{
    if (--mRefCount == 0)
        delete this;
}

// A login withdrawn midway, Unregistering straight after Registering, may still write: it is
// carried on to Registered, and stateChanged() closes it from there. Unregistering after
// Registered may not, which is why closeStream() writes to mStream directly.
bool Shared::writingPermitted() const noexcept
{
    return mState == Registering || mState == Registered || (mState == Unregistering && mPrevState == Registering);
}

// mPrevState must be kept in step, because Unregistering means different things after Registering
// and after Registered. Setting the current state again is ignored, so it neither notifies nor
// overwrites mPrevState. Unauthorized and Error also end the stream, so that no further stanza is
// delivered.
void Shared::setState(State next)
{
    if (next == mState)
        return;
    mPrevState = mState;
    mState = next;
    if (next == Unauthorized || next == Error)
        mStream.reset();
    mStateListener.notify();
    stateChanged();
}

void Shared::stateChanged()
{
    // The login finished although it had been withdrawn. The states run Registering,
    // Unregistering, Registered and back to Unregistering, now with Registered as the previous
    // one, so the coming disconnect is handled as a normal sign-off by
    // connStateChangedWhileUnregistering().
    if (mState == Registered && mPrevState == Unregistering) {
        setState(Unregistering);
        tree presence(stable_string::intern("presence"));
        presence.attributes.set("type", stable_string::intern("unavailable"));
        closeStream(presence);
        return;
    }
    if (mState == Registered)
        mContacts.sendMyPresence();
    else if (mState == Error)
        mMessaging.sessionFailed();
    publishOwnState();
}

void Shared::closeStream(const tree& presence)
{
    mStream.writeStanza(presence);
    mStream.close();
    // Resetting stops reading and cancels the closed notice, so the end tag the server sends in
    // reply is not reported by streamClosed() as an error.
    mStream.reset();
    // The socket closes once what was written has left.
    mConnection.notify_can_write(
        qor::network::connection2::notify_callback([this](int32_t) { mConnection.disconnect(); }));
}

void Shared::setStateError(int32_t kind, view text)
{
    // The first kind of error stays until reset() puts 0 back, so failures that follow from it do
    // not hide the cause. As 0 means no error here, a kind must not be 0.
    if (mErrorKind == 0)
        mErrorKind = kind;
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mLog); log.entry)
        log.message("Xmpp::Shared::setStateError").attribute("Reason", text);
    if (mState == Error)
        return;
    mPrevState = mState;
    mState = Error;
    mStream.reset();
    mStateListener.notify();
    stateChanged();
}

// mServers is a stack tried from its end. The configured host goes in first and is thus the last
// resort, behind the servers DNS may name. For the domain example.org with no server set and a
// port that does not parse, the entry is example.org with the usual XMPP client port 5222, and the
// query is _xmpp-client._tcp.example.org.
void Shared::registerWithServer()
{
    checkThread("Xmpp::Shared::registerWithServer");
    if (mState != Registering) {
        mPrevState = mState;
        mState = Registering;
        mStateListener.notify();
        stateChanged();
    }
    const Settings& s = *mSettings;
    const view host = s.server.empty() ? view(s.domain) : view(s.server);
    uint16_t port = 0;
    if (!qor::network::parse_port(s.port, port))
        port = 5222;
    qor::network::address first = qor::network::address::parse(host, port);
    // The certificate must name the domain, whichever host serves it.
    first.second_text = s.domain;
    mServers.push_back(first);
    // An address without a host name leaves nothing to look up, so the connection starts at once.
    if (first.host.empty()) {
        connConnect();
        return;
    }
    qor::string query("_xmpp-client._tcp.");
    query.append(first.host);
    mDnsRequest =
        mComm.dns_query_srv(qor::auto_ptr<qor::network::dns::request>(new qor::network::dns::request{query, 0}),
                            qor::network::dns::srv::callback(this, &Shared::dnsSrvDone));
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mLog); log.entry)
        log.message("Xmpp::Shared::registerWithServer\nQuerying DNS SRV record...").attribute("Query Name", query);
    if (!mDnsRequest)
        setStateError(networkError, "mComm.dns_query_srv().");
}

// From Registered it says goodbye and closes. From Registering it just marks the wish: login runs
// on, and stateChanged() closes the stream when it completes. The state changes before
// closeStream(), so that the disconnect is not taken for a lost connection.
void Shared::unregisterFromServer()
{
    checkThread("Xmpp::Shared::unregisterFromServer");
    const State was = mState;
    setState(Unregistering);
    if (was != Registered)
        return;
    tree presence(stable_string::intern("presence"));
    presence.attributes.set("type", stable_string::intern("unavailable"));
    closeStream(presence);
}

// Returns to the start of a login but leaves the server list, the state and the error kind alone,
// which is what tryNextServer() needs. Requests in mPending are dropped without a call of
// doFinish().
void Shared::clearLogin()
{
    mOwnJid = Jid();
    mPending.clear();
    mSasl.reset();
    mFeatures = tree();
    mPhase = &firstFeatures;
    mSecured = false;
    mStream.reset();
    mConnection.reset();
}

void Shared::reset(bool notify)
{
    checkThread("Xmpp::Shared::reset");
    // Worked out first, because it depends on the state that is about to be overwritten. With
    // notify false, a waiting listener stays set and hears of the next change.
    const bool notifying = notify && mState != NotRegistered && mStateListener.waiting();
    clearLogin();
    mDnsRequest.reset();
    mServers.clear();
    mState = NotRegistered;
    mErrorKind = 0;
    mDisco.doReset();
    mContacts.doReset();
    if (notifying)
        mStateListener.notify();
    else if (!mStateListener.waiting())
        mStateListener.cancel();
}

void Shared::setServiceStatusModel(ServiceStatusModel* model)
{
    checkThread("Xmpp::Shared::setServiceStatusModel");
    mServiceStatus = model;
    publishOwnState();
}

// The adapter gets its model before it is installed, because installing it publishes the state
// through it at once. The pointer is kept but not owned: the object must live until another
// setPresence() replaces it.
void Shared::setPresence(Presence* presence)
{
    checkThread("Xmpp::Shared::setPresence");
    mPresenceStatus.model = presence;
    mContacts.setPresence(presence);
    setServiceStatusModel(presence ? &mPresenceStatus : nullptr);
}

int32_t Shared::PresenceStatus::myServiceStatus(view accountId) const
{
    return model->myServiceStatus(qor::string(accountId));
}

void Shared::PresenceStatus::setMyServiceStatus(view accountId, int32_t status, view contact)
{
    model->setMyServiceStatus(qor::string(accountId), status, qor::string(contact));
}

// Status 0 is written for online and 1 for offline. A state entered from Registered still counts
// as online while it is Registering or Unregistering: Registered to Unregistering gives 0,
// Registering to Unregistering gives 1. An unchanged status is not written again.
void Shared::publishOwnState()
{
    if (!mServiceStatus)
        return;
    const bool online =
        mState == Registered || ((mState == Registering || mState == Unregistering) && mPrevState == Registered);
    const int32_t status = online ? 0 : 1;
    if (mServiceStatus->myServiceStatus(mSettings->accountId) == status)
        return;
    qor::string contact("xmpp:");
    contact.append(mOwnJid.full());
    mServiceStatus->setMyServiceStatus(mSettings->accountId, status, contact);
}

// Hashes four bytes of time and four random ones and keeps the first eight of the forty hex
// digits. Those 32 bits make a clash unlikely, not impossible, and prove nothing about who answers
// a request; iqRead() checks the sender as well.
qor::string Shared::makeRandomId()
{
    checkThread("Xmpp::Shared::makeRandomId");
    unsigned char seed[8];
    const uint32_t now = uint32_t(qor::time::unix_timestamp::now().value());
    const uint32_t drawn = mRandom.next();
    std::memcpy(seed, &now, 4);
    std::memcpy(seed + 4, &drawn, 4);
    qor::hash::sha1::computer_optimized sha1;
    sha1.update(qor::array_const_ref<unsigned char>(seed, 8));
    qor::string hex;
    hex.append_hex(sha1.finish(), false);
    hex.resize(8);
    return hex;
}

// ---- Stanzas

void Shared::sendStanza(const tree& stanza)
{
    checkThread("Xmpp::Shared::sendStanza");
    // Outside a login or an established session the stanza is dropped, and the caller is not told.
    if (!writingPermitted())
        return;
    const bool secret = (named(stanza, "auth") || named(stanza, "response")) &&
                        attributeOf(stanza, "xmlns") == view(Ns::sasl) && !stanza.text.empty();
    // SASL payloads, SRTP keys and ICE passwords stay out of the log.
    mStream.writeStanza(stanza, secret                ? Stream::Logged::TextMasked
                                : named(stanza, "iq") ? Stream::Logged::SecretsMasked
                                                      : Stream::Logged::AsSent);
}

// The request is filed in mPending before it is sent, so that the answer finds it. mPending owns
// it from then on; the reference is taken beforehand because the pointer is empty after the move.
void Shared::sendIq(qor::auto_ptr<Iq> request)
{
    checkThread("Xmpp::Shared::sendIq");
    Iq& sent = *request;
    mPending.set(request->id, std::move(request));
    sent.send(*this);
}

void Shared::iqRead(tree& stanza)
{
    checkThread("Xmpp::Shared::iqRead");
    const view type = attributeOf(stanza, "type");
    if (type == view("result") || type == view("error")) {
        const int32_t index = mPending.find_index(attributeOf(stanza, "id"));
        // Only its addressee answers a request; anyone else may have guessed the id.
        if (index == mPending.size() || !mPending.at(index).value->answeredBy(stanza, *this))
            return;
        // The request leaves the table before doFinish(), which may send another one, as IqBind
        // does for the session, and so change mPending while the entry is in use.
        qor::auto_ptr<Iq> request = std::move(mPending.at(index).value);
        mPending.erase(index);
        request->doFinish(stanza, *this);
        return;
    }
    // The handlers are asked in turn, and the first to return true has dealt with the request. One
    // that nobody takes, or that has no child, gets an error reply, since its sender waits for an
    // answer. Results and errors have returned above without a reply, which keeps two sides from
    // answering each other endlessly.
    if (!stanza.children.empty() && (mDisco.handleIq(stanza) || mContacts.handleIq(stanza) || mJingle.handleIq(stanza)))
        return;
    tree reply;
    fillErrorReply(reply, stanza, StanzaError::ServiceUnavailable, *this);
    sendStanza(reply);
}

// Needed once per stream, not once per connection: after connecting, after the TLS handshake and
// after SASL success, since XMPP starts a new stream each time. The opening tag is written as text
// because it stays open until close() writes its end.
void Shared::streamStart()
{
    const Settings& s = *mSettings;
    qor::string header("<stream:stream to=\"");
    // RFC 6120 wants the domain here; the override only says where to connect.
    header.append(s.domain).append("\" xml:lang=\"en\" version=\"1.0\" xmlns:stream=\"").append(Ns::streams);
    header.append("\" xmlns=\"").append(Ns::client).append("\">\n");
    mStream.startReading();
    mStream.write(header);
    mStream.notifyWhenReadable(
        qor::make_fun_message(QOR_LOCATION, qor::callback<void()>(this, &Shared::streamCanRead)));
    mStream.notifyWhenClosed(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>(this, &Shared::streamClosed)));
}

void Shared::streamCanRead()
{
    checkThread("Xmpp::Shared::streamCanRead");
    qor::auto_ptr<tree> stanza = mStream.read();
    // The notice is set before the handler runs. The handler may reset the stream, and that must
    // cancel this notice too; set afterwards, it would be left over on a stream that has ended.
    mStream.notifyWhenReadable(
        qor::make_fun_message(QOR_LOCATION, qor::callback<void()>(this, &Shared::streamCanRead)));
    if (stanza)
        (this->*(mPhase->stanza))(*stanza);
}

void Shared::streamClosed()
{
    // Copied first, because mStream.reset() below puts it back to None while the error text still
    // depends on it.
    const Stream::Violation violation = mStream.violation();
    if (violation == Stream::Violation::None)
        return setStateError(protocolError, "Server closed the response stream.");
    // Our bound, not the server's end: the server hears why, as RFC 6120 has it, and the stream ends.
    mStream.write("<stream:error><policy-violation xmlns=\"urn:ietf:params:xml:ns:xmpp-streams\"/></stream:error>");
    mStream.close();
    mStream.reset();
    mConnection.notify_can_write(
        qor::network::connection2::notify_callback([this](int32_t) { mConnection.disconnect(); }));
    qor::string reason("The server sent ");
    if (violation == Stream::Violation::StanzaTooLarge)
        qor::append_decimal(reason.append("a stanza larger than "), mSettings->maxStanzaBytes).append(" bytes.");
    else
        qor::append_decimal(reason.append("an element with more than "), Stream::maxAttributes).append(" attributes.");
    setStateError(protocolError, reason);
}

void Shared::unexpected(tree& stanza)
{
    qor::string text("Received unexpected element: <");
    text.append(stanza.name).append(" />.");
    setStateError(protocolError, text);
}

// If starttls is not offered, the same features stanza goes straight on to sasl2Read(), which
// expects exactly that element. mSecured is then still false, and chooseSaslMechanism() is told
// so.
void Shared::sasl0Read(tree& stanza)
{
    if (!named(stanza, "stream:features"))
        return unexpected(stanza);
    if (hasChild(stanza, "xmpp-tls:starttls")) {
        mPhase = &tlsProceed;
        sendStanza(element("starttls", Ns::tls));
        return;
    }
    mPhase = &saslMechanisms;
    sasl2Read(stanza);
}

void Shared::sasl1Read(tree& stanza)
{
    if (!named(stanza, "xmpp-tls:proceed"))
        return unexpected(stanza);
    logLine(QOR_LOCATION, mLog, "Xmpp::Shared::sasl1Read", "\nInitiating TLS connection...");
    mPhase = &saslMechanisms;
    // The stream over the plain connection ends here, together with whatever was queued on it.
    // streamStart() is not called: connStateChangedWhileRegistering() does that when the
    // connection reports connected after the handshake.
    mStream.reset();
    mSecured = true;
    mConnection.start_sasl_handshake();
}

void Shared::sasl2Read(tree& stanza)
{
    if (!named(stanza, "stream:features"))
        return unexpected(stanza);
    mSasl = chooseSaslMechanism(stanza, mSecured, *mSettings);
    if (!mSasl)
        return setStateError(protocolError, "The server did not offer any supported SASL mechanism.");
    mPhase = &saslExchange;
    tree auth = element("auth", Ns::sasl);
    mSasl->start(auth);
    sendStanza(auth);
}

// There may be several challenges, each answered by mSasl, and success counts only if finish()
// also accepts what the server sent with it. A failure sent by the server leads to Unauthorized
// rather than Error, so the owner can tell a refused login from a broken one.
void Shared::sasl3Read(tree& stanza)
{
    if (named(stanza, "xmpp-sasl:challenge")) {
        tree response = element("response", Ns::sasl);
        if (mSasl->respond(response, stanza)) {
            sendStanza(response);
            return;
        }
        tree abort = element("abort", Ns::sasl);
        sendStanza(abort);
        // The end tag goes out before setStateError(), which resets the stream and drops text the
        // connection has not taken.
        mStream.close();
        setStateError(protocolError, "Could not complete authentication mechanism.");
        return;
    }
    if (named(stanza, "xmpp-sasl:success")) {
        if (!mSasl->finish(stanza)) {
            mStream.close();
            return setStateError(protocolError, "Could not complete authentication mechanism.");
        }
        mPhase = &bindingFeatures;
        mStream.reset();
        // The new stream is opened directly because, unlike with TLS, no handshake follows that
        // would change the state of the connection.
        streamStart();
        return;
    }
    if (named(stanza, "xmpp-sasl:failure"))
        return setState(Unauthorized);
    unexpected(stanza);
}

void Shared::enterRegistered()
{
    mPhase = &established;
    if (mState != Registered)
        setState(Registered);
}

// Binding comes first, then the session, then Registered, and the first two are requested only if
// the features list them. The features are copied because resourceBound() looks at them again when
// the answer has come and this stanza is gone. Elements other than features and iq are ignored
// here.
void Shared::bind1Read(tree& stanza)
{
    if (named(stanza, "stream:features")) {
        mFeatures = stanza;
        if (hasChild(stanza, "xmpp-bind:bind"))
            sendIq(qor::auto_ptr<Iq>(new IqBind));
        else if (hasChild(stanza, "xmpp-session:session"))
            sendIq(qor::auto_ptr<Iq>(new IqSession));
        else
            enterRegistered();
        return;
    }
    if (named(stanza, "iq"))
        iqRead(stanza);
}

void Shared::resourceBound()
{
    if (hasChild(mFeatures, "xmpp-session:session"))
        sendIq(qor::auto_ptr<Iq>(new IqSession));
    else
        enterRegistered();
}

void Shared::sessionEstablished()
{
    enterRegistered();
}

// Presence is moved into a tree that mContacts takes over, while a message is just lent for the
// length of the call. Elements of other names are ignored.
void Shared::registeredRead(tree& stanza)
{
    checkThread("Xmpp::Shared::registeredRead");
    // A request is answered whoever sent it; presence and messages make their sender an address.
    if (named(stanza, "iq"))
        iqRead(stanza);
    else if (!hasWellFormedSender(stanza))
        return;
    else if (named(stanza, "presence"))
        mContacts.presenceReceived(qor::auto_ptr<tree>(new tree(std::move(stanza))));
    else if (named(stanza, "message"))
        mMessaging.messageReceived(stanza);
}

void Shared::IqBind::fillRequest(tree& iq, Shared& account)
{
    tree& bind = iq.children.add(stable_string::intern("bind"));
    bind.attributes.set("xmlns", stable_string::intern(Ns::bind));
    const view resource = account.settings().resource;
    bind.children.add(stable_string::intern("resource"),
                      stable_string::intern(resource.empty() ? "Tessaron" : resource));
}

void Shared::IqBind::doFinish(tree& answer, Shared& account)
{
    if (attributeOf(answer, "type") != view("result"))
        return account.setStateError(protocolError, "Resource binding failed.");
    const tree& jid = answer.children.get("xmpp-bind:bind").children.get("xmpp-bind:jid");
    // The server has the last word on the resource, so the own JID comes from the answer and not
    // from the settings. It must be set before resourceBound(), because the session request is
    // addressed to its domain.
    account.mOwnJid = Jid::parse(jid.text);
    account.resourceBound();
}

void Shared::IqSession::fillRequest(tree& iq, Shared& account)
{
    iq.attributes.set("to", stable_string::intern(account.mOwnJid.domain));
    iq.children.add(element("session", Ns::session));
}

void Shared::IqSession::doFinish(tree& answer, Shared& account)
{
    if (attributeOf(answer, "type") != view("result"))
        return account.setStateError(protocolError, "Session establishment failed.");
    account.sessionEstablished();
}

// ---- Server location and connection

void Shared::dnsSrvDone(qor::auto_ptr<qor::network::dns::request>,
                        qor::auto_ptr<qor::array<qor::network::dns::srv::record>> records)
{
    if (records && !records->empty()) {
        qor::string discovered;
        // Walking backwards puts the first record at the end, where connConnect() looks. With the
        // configured host C and the records A and B the list becomes C, B, A, and they are tried
        // in the order A, B, C.
        for (int32_t i = records->size(); i-- > 0;) {
            const qor::network::dns::srv::record& r = (*records)[i];
            qor::network::address a = qor::network::address::parse(r.target, r.port);
            a.port = r.port;
            a.second_text = mSettings->domain;
            mServers.push_back(a);
        }
        for (const qor::network::dns::srv::record& r : *records) {
            if (!discovered.empty())
                discovered.push_back('\n');
            qor::network::address a = qor::network::address::parse(r.target, r.port);
            a.port = r.port;
            qor::format_append(discovered, "%{}:%{}", a.host_text(), int32_t(r.port));
        }
        if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mLog); log.entry)
            log.message("Xmpp::Shared::dnsSrvDone").attribute("Discovered Servers", discovered);
        // Of two equal entries the one tried first, nearer the end, stays.
        for (int32_t i = 0; i < mServers.size();) {
            const qor::network::address& a = mServers[i];
            bool later = false;
            for (int32_t j = i + 1; j < mServers.size() && !later; ++j) {
                const qor::network::address& b = mServers[j];
                later = view::equals_nocase(a.host, b.host) && a.ipv4 == b.ipv4 && a.ipv6 == b.ipv6 && a.port == b.port;
            }
            // From C, B, A with C equal to B, C goes and B, A remain. The index stands still after
            // an erase, because the next entry has moved into its place.
            if (later)
                mServers.erase(i);
            else
                ++i;
        }
    } else {
        logLine(QOR_LOCATION, mLog, "Xmpp::Shared::dnsSrvDone", "\nDNS SRV didn't provide any usable server.");
    }
    connConnect();
    mDnsRequest.reset();
}

// Needs a non-empty mServers. The direct call of connStateChanged() installs the state callback
// and deals with a connection that has already failed or succeeded. An immediate failure may come
// back here through tryNextServer(), which removes a server each time, so the recursion ends.
void Shared::connConnect()
{
    const qor::network::address& remote = mServers.back();
    logConnection("Xmpp::Shared::connConnect", {});
    mConnection.connect(qor::network::address(), remote, mSocketOptions);
    connStateChanged(mConnection.id());
}

void Shared::logConnection(view where, view text)
{
    qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mLog);
    if (!log.entry)
        return;
    log.message(where).message(text);
    qor::string remote;
    if (!mServers.empty())
        qor::format_append(remote, "%{}:%{}", mServers.back().host_text(), int32_t(mServers.back().port));
    log.attribute("Remote Address", remote);
    // A start or a success has no reason to report; the rest of the entry is for failures and lost
    // connections.
    if (text.empty() || text == view("\nConnected."))
        return;
    log.attribute("Reason", qor::network::connection2::state_name(mConnection.reason()));
    qor::string errors("-");
    if (mConnection.reason() == qor::network::connection2::error) {
        qor::error_stack stack;
        mConnection.append_error(stack);
        errors.clear();
        stack.format(errors);
    }
    log.attribute("Error", errors);
}

// The callback is set again before the state is looked at, so it is in place for changes the
// handlers cause. Unregistering splits by what came before: a withdrawn login is still handled as
// a login. In the remaining states the change has no effect.
void Shared::connStateChanged(int32_t)
{
    checkThread("Xmpp::Shared::connStateChanged");
    mConnection.set_state_callback(this, &Shared::connStateChanged);
    switch (mState) {
    case Registering:
        return connStateChangedWhileRegistering();
    case Registered:
        return connStateChangedWhileRegistered();
    case Unregistering:
        if (mPrevState == Registering)
            return connStateChangedWhileRegistering();
        return connStateChangedWhileUnregistering();
    default:
        return;
    }
}

void Shared::connStateChangedWhileRegistering()
{
    using qor::network::connection2;
    if (mConnection.state() == connection2::connecting)
        return;
    if (mConnection.state() == connection2::connected) {
        logConnection("Xmpp::Shared::connStateChangedWhileRegistering", "\nConnected.");
        streamStart();
        return;
    }
    logConnection("Xmpp::Shared::connStateChangedWhileRegistering", "\nConnection attempt failed.");
    // A server that hangs up, cannot be reached or shows a bad certificate gives way to the next
    // one; other reasons end in Error. The domain is compared along with the code, since a code
    // has its meaning only within its domain.
    bool next = mConnection.reason() == connection2::disconnected_by_peer;
    if (mConnection.reason() == connection2::error) {
        qor::error_stack stack;
        mConnection.append_error(stack);
        for (const qor::error_stack::entry& e : stack.entries)
            if (e.error.domain == &qor::hidden::socket_error_domain &&
                (e.error.code == qor::network::socket_error::cannot_connect ||
                 e.error.code == qor::network::socket_error::bad_server_certificate))
                next = true;
    }
    if (!next)
        return setStateError(networkError, "Connection failure.");
    tryNextServer();
}

// Removes the server that just failed and starts the login afresh with the next, so that no phase,
// SASL data or pending request of the failed attempt carries over. The state stays as it is, so
// listeners hear nothing of the switch.
void Shared::tryNextServer()
{
    mServers.pop_back();
    if (mServers.empty())
        return setStateError(networkError, "Connection failure.");
    logLine(QOR_LOCATION, mLog, "Xmpp::Shared::connStateChangedWhileRegistering", "\nTrying another server.");
    clearLogin();
    connConnect();
}

// Once registered, a lost connection ends in Error, and the servers left in mServers are not
// tried.
void Shared::connStateChangedWhileRegistered()
{
    if (mConnection.state() != qor::network::connection2::not_connected)
        return;
    logConnection("Xmpp::Shared::connStateChangedWhileRegistered", "\nConnection lost.");
    setStateError(networkError, "Connection failure.");
}

// The expected end after closeStream(): a disconnect without an error takes the account to
// NotRegistered through reset(), which also tells a waiting listener.
void Shared::connStateChangedWhileUnregistering()
{
    if (mConnection.state() != qor::network::connection2::not_connected)
        return;
    logConnection("Xmpp::Shared::connStateChangedWhileUnregistering", "Connection lost.");
    if (mConnection.reason() == qor::network::connection2::error)
        return setStateError(networkError, "Connection failure.");
    reset(true);
}

} // namespace Xmpp

// ---- Calls

namespace Xmpp
{
namespace
{
qor::string callOrigin(view owner, const Shared& account, const void* call)
{
    qor::string out(owner);
    out.append(account.logOrigin());
    return qor::append_name_and_address(out, "XmppCall", call);
}
} // namespace

Call::Call(Shared& account, qor::auto_ptr<Target> target, view ownerOrigin)
    : mShared(&account),
      mLog(callOrigin(ownerOrigin, account, this)),
      mStateNotifier(account.dispatcher()),
      mTarget(std::move(target)),
      mInitiator(account.mOwnJid),
      mTheirOfferNotifier(account.dispatcher()),
      mOfferAnsweredNotifier(account.dispatcher()),
      mSid(Jingle::newSessionId())
{
    // Filed under its sid before the invitation goes out, so that what comes back for the session
    // can find the call.
    enter();
    Jid& to = mTarget->jid;
    // A JID with a resource is called as it stands; a bare one needs a resource with the voice-v1
    // feature. If there is none, the constructor still completes, and the owner holds a call in
    // the state Error.
    if (to.resource.empty() && !account.mContacts.findResourceWithFeature(to, to, "voice-v1")) {
        mRemote = to;
        qor::string reason("Could not find resource with 'voice-v1' capability for '");
        reason.append(to.full()).append("'.");
        setStateError(reason);
        return;
    }
    mRemote = to;
    account.mJingle.sessionInitiate(mSid, to, mTarget->offer);
}

// Takes over an accepted invitation: the offer is moved out of it, the sid stays the same, and the
// caller remains the initiator. The state starts at Established, so no notification of reaching it
// goes out.
Call::Call(Shared& account, IncomingCall& accepted, view ownerOrigin)
    : mShared(&account),
      mLog(callOrigin(ownerOrigin, account, this)),
      mState(Established),
      mStateNotifier(account.dispatcher()),
      mInitiator(accepted.mRemote),
      mRemote(accepted.mRemote),
      mRemoteDescription(std::move(accepted.mTheirOffer)),
      mTheirOfferNotifier(account.dispatcher()),
      mOfferAnsweredNotifier(account.dispatcher()),
      mSid(accepted.sid())
{
    enter();
}

// mCalls holds a plain pointer and the account a counted reference, so ~Call() has to undo both.
void Call::enter()
{
    mShared->checkThread("Xmpp::Call::Call");
    mShared->addRef();
    mShared->mJingle.mCalls.set(mSid, this);
}

Call::~Call()
{
    mShared->checkThread("Xmpp::Call::~Call");
    if (mState == Trying || mState == Ringing || mState == Established) {
        logReason("Xmpp::Call::terminate", "Call destroyed.");
        // The reason tells the other side whether a running call has ended or an unanswered one
        // was given up.
        mShared->mJingle.sessionTerminate(mSid, mState == Established ? Jingle::Success : Jingle::Cancel);
        mState = Terminated;
    }
    // A newer call may have taken the sid over.
    if (mShared->mJingle.mCalls.find(mSid) == this)
        mShared->mJingle.mCalls.remove(mSid);
    // This comes last, because it may delete the account that the lines above still use.
    mShared->release();
}

// The names stand in the order of the State values, so a new state needs its name at the same
// position. A value outside the table gives a placeholder instead of reading past the end.
view Call::stateName(int32_t state) noexcept
{
    constexpr const char* names[] = {"Trying",       "Ringing",         "Established", "Terminated",
                                     "Unauthorized", "CalledPartyBusy", "Error"};
    return state >= 0 && state < int32_t(std::size(names)) ? view(names[state]) : view("!!!");
}

// To be called while canMakeOffer() holds. The notice is set before the offer leaves, so that an
// early answer is not missed.
void Call::makeOffer(const qor::sdp::session_description& offer, qor::auto_ptr<qor::message> answered)
{
    mShared->checkThread("Xmpp::Call::makeOffer");
    mOfferAnsweredNotifier.set(std::move(answered));
    mShared->mJingle.makeOffer(mSid, offer);
}

// One offer at a time, in either direction: a waiting notifier stands for an offer of ours still
// unanswered, mTheirOfferPending for one of theirs.
bool Call::canMakeOffer() const noexcept
{
    return mState == Established && !mOfferAnsweredNotifier.waiting() && !mTheirOfferPending &&
           mShared->mJingle.canMakeOffer(mSid);
}

// An offer that came before the notice was set is reported at once. The flag stays until the offer
// is accepted or rejected, so a notice set again in between fires again for the same offer.
void Call::notifyOnTheirOffer(qor::auto_ptr<qor::message> notification)
{
    mTheirOfferNotifier.set(std::move(notification));
    if (mTheirOfferPending)
        mTheirOfferNotifier.notify();
}

void Call::acceptTheirOffer(const qor::sdp::session_description& answer)
{
    mShared->checkThread("Xmpp::Call::acceptTheirOffer");
    mTheirOfferPending = false;
    mShared->mJingle.acceptTheirOffer(mSid, answer);
}

void Call::rejectTheirOffer()
{
    mShared->checkThread("Xmpp::Call::rejectTheirOffer");
    mTheirOfferPending = false;
    mShared->mJingle.rejectTheirOffer(mSid);
}

void Call::sessionAccepted(qor::auto_ptr<qor::sdp::session_description> theirs)
{
    mRemoteDescription = std::move(theirs);
    setState(Established);
}

void Call::theirOfferReceived(qor::auto_ptr<qor::sdp::session_description> theirs)
{
    mTheirOffer = std::move(theirs);
    mTheirOfferPending = true;
    mTheirOfferNotifier.notify();
}

void Call::ourOfferAnswered(qor::auto_ptr<qor::sdp::session_description> theirs)
{
    mRemoteDescription = std::move(theirs);
    mOfferAnsweredNotifier.notify();
}

void Call::setState(State next)
{
    if (mState == next)
        return;
    mState = next;
    mStateNotifier.notify();
}

void Call::setStateError(view reason)
{
    logReason("Xmpp::Call::setStateError", reason);
    // Tested before the state changes, since the state is what tells whether there is still a
    // session to end.
    if (mState == Trying || mState == Ringing || mState == Established)
        mShared->mJingle.sessionTerminate(mSid, Jingle::GeneralError);
    setState(Error);
}

// Unlike setStateError() it sends nothing to the other side; it just records the end.
void Call::terminated(view reason)
{
    logReason("Xmpp::Call::terminated", reason);
    setState(Terminated);
}

void Call::logReason(view where, view reason) const
{
    if (qor::incident::hidden::log log = qor::incident::log_debug(QOR_LOCATION, mLog); log.entry)
        log.message(where).attribute("Session Id", mSid).attribute("Reason", reason);
}

IncomingCall::IncomingCall(Shared& account, view sid, const Jid& caller,
                           qor::auto_ptr<qor::sdp::session_description> offer)
    : mShared(&account), mStateNotifier(account.dispatcher()), mRemote(caller), mTheirOffer(std::move(offer)), mSid(sid)
{
    account.addRef();
    account.mJingle.mIncomingCalls.set(mSid, this);
}

IncomingCall::~IncomingCall()
{
    // A newer invitation with the same sid may have replaced this one in the table, and its entry
    // must stay.
    if (mShared->mJingle.mIncomingCalls.find(mSid) == this)
        mShared->mJingle.mIncomingCalls.remove(mSid);
    mShared->release();
}

// The Call is built first, so it is in mCalls when the acceptance goes out. It takes the offer out
// of this object, which can therefore be accepted just once. The caller owns the result, and the
// invitation may be destroyed afterwards, as the two are filed in separate tables.
qor::auto_ptr<Call> IncomingCall::accept(const qor::sdp::session_description& answer, view ownerOrigin)
{
    mShared->checkThread("Xmpp::IncomingCall::accept");
    setState(Accepted);
    qor::auto_ptr<Call> call(new Call(*mShared, *this, ownerOrigin));
    mShared->mJingle.sessionAccept(mSid, answer);
    return call;
}

void IncomingCall::ringing()
{
    mShared->checkThread("Xmpp::IncomingCall::ringing");
    mShared->mJingle.sessionInfo(mSid, mRemote, Jingle::Ringing, {});
}

void IncomingCall::rejectBusy()
{
    mShared->checkThread("Xmpp::IncomingCall::rejectBusy");
    setState(Rejected);
    mShared->mJingle.sessionTerminate(mSid, Jingle::Busy);
}

// Takes the same course as rejectBusy() but gives FailedApplication, the Jingle reason for content
// that cannot be set up.
void IncomingCall::rejectUnsupported()
{
    mShared->checkThread("Xmpp::IncomingCall::rejectUnsupported");
    setState(Rejected);
    mShared->mJingle.sessionTerminate(mSid, Jingle::FailedApplication);
}

void IncomingCall::setState(int32_t next)
{
    if (mState == next)
        return;
    mState = next;
    mStateNotifier.notify();
}

// Both constructors take a reference and point the account's one incoming-call handler at this
// agent, so of several agents on an account the newest gets the calls. This constructor also
// creates the account.
UserAgent::UserAgent(qor::network::communicator2& comm, qor::auto_ptr<Settings> settings, view ownerOrigin)
    : mShared(new Shared(comm, std::move(settings), ownerOrigin)), mIncomingNotifier(comm.dispatcher())
{
    mShared->addRef();
    mShared->mJingle.mIncomingCallHandler =
        qor::callback<void(qor::auto_ptr<IncomingCall>)>(this, &UserAgent::incomingCall);
}

UserAgent::UserAgent(Shared& account) : mShared(&account), mIncomingNotifier(account.dispatcher())
{
    mShared->addRef();
    mShared->mJingle.mIncomingCallHandler =
        qor::callback<void(qor::auto_ptr<IncomingCall>)>(this, &UserAgent::incomingCall);
}

UserAgent::~UserAgent()
{
    mShared->checkThread("Xmpp::UserAgent::~UserAgent");
    // The handler goes first, so that no call is queued into an agent being destroyed. The
    // invitations still queued are destroyed before the agent's own reference to the account is
    // given back.
    mShared->mJingle.mIncomingCallHandler = nullptr;
    while (!mIncoming.empty())
        mIncoming.take();
    mShared->release();
}

// The result is not null even on failure: a call that could not start comes back in the state
// Error.
qor::auto_ptr<Call> UserAgent::makeCall(qor::auto_ptr<Call::Target> target, view ownerOrigin)
{
    mShared->checkThread("Xmpp::UserAgent::makeCall");
    return qor::auto_ptr<Call>(new Call(*mShared, std::move(target), ownerOrigin));
}

void UserAgent::setPresence(Presence* presence)
{
    mShared->checkThread("Xmpp::UserAgent::setPresence");
    mShared->setPresence(presence);
}

// Gives null when nothing waits; otherwise the invitation leaves the queue and belongs to the
// caller.
qor::auto_ptr<IncomingCall> UserAgent::popIncomingCall()
{
    mShared->checkThread("Xmpp::UserAgent::popIncomingCall");
    return mIncoming.empty() ? qor::auto_ptr<IncomingCall>() : mIncoming.take();
}

void UserAgent::incomingCall(qor::auto_ptr<IncomingCall> call)
{
    mIncoming.push(std::move(call));
    mIncomingNotifier.notify();
}
} // namespace Xmpp

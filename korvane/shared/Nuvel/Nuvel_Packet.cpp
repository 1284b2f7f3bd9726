#include "Nuvel/Nuvel_Packet.h"

#include "Softphone/Softphone_UniqueId.h"
#include "core/qor_byte_reader.h"
#include "core/qor_format.h"
#include "text/qor_secrets.h"
#include "text/qor_xml_tree.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace Softphone::Nuvel
{
namespace
{
using Text = qor::array_const_ref<char>;
using Bytes = qor::array_const_ref<unsigned char>;

constexpr int32_t requestIdLength = 8;

Text textOf(Bytes bytes) noexcept
{
    return Text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The next line, up to and without its CR LF, which is passed; false, taking nothing, when no CR LF is left.
bool takeLine(qor::byte_reader& in, Bytes& line) noexcept
{
    const Bytes rest = in.rest();
    for (int32_t i = 0; i + 1 < rest.size(); ++i)
        if (rest[i] == '\r' && rest[i + 1] == '\n')
            return in.take(i, line) && in.skip(2);
    return false;
}

Text trimmed(Text text) noexcept
{
    int32_t begin = 0;
    int32_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])))
        ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    return text.slice(begin, end - begin);
}

bool readKey(Text key, int64_t& out) noexcept
{
    if (key.empty())
        return false;
    const auto [end, failure] = std::from_chars(key.data(), key.data() + key.size(), out);
    return failure == std::errc() && end == key.data() + key.size();
}

qor::string attribute(const qor::xml::tree& call, Text name)
{
    return qor::string(Text(call.attributes.get(name).value));
}

CallInfo callOf(const qor::xml::tree& call, int32_t kind)
{
    CallInfo info;
    info.userName = attribute(call, "UserName");
    info.userDisplayName = attribute(call, "UserDisplayName");
    info.domain = attribute(call, "Domain");
    const qor::string port = attribute(call, "DomainPort");
    if (!port.empty())
        info.domain.append(":").append(port);
    info.timestamp = attribute(call, "Timestamp");
    info.serial = attribute(call, "Serial");
    info.kind = kind;
    info.callId = attribute(call, "CallId");
    info.media = attribute(call, "Media");
    return info;
}

void readCalls(const qor::xml::tree& list, qor::array<CallInfo>& out, bool missed)
{
    for (const qor::xml::tree& call : list.children) {
        if (Text(call.name) != Text("Call"))
            continue;
        int32_t kind = CallInfo::Pending;
        if (missed) {
            const Text reason = call.attributes.get("MissedReason").value;
            kind = reason == Text("AnsweredElsewhere") ? CallInfo::AnsweredElsewhere
                   : reason == Text("RejectedByDnd")   ? CallInfo::RejectedByDnd
                                                       : CallInfo::Missed;
        }
        out.push_back(callOf(call, kind));
    }
}

// By serial where either call has one, else by timestamp. Heap sort: the mixed order need not be consistent, and
// a heap never leaves its range on that.
void sortCalls(qor::array<CallInfo>& calls)
{
    const auto before = [](const CallInfo& a, const CallInfo& b) {
        return !a.serial.empty() || !b.serial.empty() ? compareCallKeys(a.serial, b.serial) < 0
                                                      : compareCallKeys(a.timestamp, b.timestamp) < 0;
    };
    std::make_heap(calls.begin(), calls.end(), before);
    std::sort_heap(calls.begin(), calls.end(), before);
}

void readBody(Text body, Packet& packet)
{
    qor::xml::tree document;
    if (body.empty() || !document.parse(body))
        return;
    const qor::xml::trees& parts = document.children;
    if (const int32_t at = parts.find_next("IncomingCalls", -1); at >= 0)
        readCalls(parts[at], packet.mMissedCalls, true);
    if (const int32_t at = parts.find_next("PendingCalls", -1); at >= 0)
        readCalls(parts[at], packet.mPendingCalls, false);
    if (const int32_t at = parts.find_next("PendingTextMessages", -1); at >= 0) {
        int32_t count = 0;
        if (qor::xml::try_get_value(parts[at].attributes.get("Count"), count))
            packet.mPendingTextMessages = count;
    }
    sortCalls(packet.mMissedCalls);
    sortCalls(packet.mPendingCalls);
}

// The common head of a factory's request: the word, then "Selector".
qor::auto_ptr<Packet> request(Text type, Text selector)
{
    qor::auto_ptr<Packet> made(new Packet(type));
    made->addHeader("Selector", selector);
    return made;
}

qor::auto_ptr<Packet> registration(Text type, Text selector, Text checksum, int32_t expires,
                                   const NuvelPushTokens& tokens, Text method, Text providerCode)
{
    qor::auto_ptr<Packet> made = request(type, selector);
    made->addHeader("Checksum", checksum);
    made->addHeader("Expires", qor::formatted("%{}", expires));
    made->addHeader("Method", method);
    made->addPushTokenHeaders(tokens, providerCode);
    return made;
}
} // namespace

int32_t compareCallKeys(qor::array_const_ref<char> a, qor::array_const_ref<char> b) noexcept
{
    int64_t x = 0;
    int64_t y = 0;
    const bool numberA = readKey(a, x);
    const bool numberB = readKey(b, y);
    if (!numberA || !numberB)
        return int32_t(numberA) - int32_t(numberB);
    return x < y ? -1 : x > y ? 1 : 0;
}

Packet::Packet(qor::array_const_ref<char> type) : mType(type), mRequestId(makeUniqueId(requestIdLength))
{
    addHeader("Version", "2.0");
    addHeader("RequestId", mRequestId);
}

qor::string Packet::serialize() const
{
    qor::string out(mType);
    out.append("\r\n");
    for (const Header& h : mHeaders)
        out.append(h.name).append(": ").append(h.value).append("\r\n");
    out.append("\r\n");
    return out;
}

qor::auto_ptr<Packet> Packet::withNewRequestId() const
{
    qor::auto_ptr<Packet> copy(new Packet(*this));
    copy->mRequestId = makeUniqueId(requestIdLength);
    for (Header& h : copy->mHeaders)
        if (Text(h.name) == Text("RequestId")) {
            h.value = copy->mRequestId;
            break;
        }
    return copy;
}

const Packet::Header* Packet::findHeader(qor::array_const_ref<char> name, int32_t start) const noexcept
{
    if (start < 0)
        return nullptr;
    for (int32_t i = start; i < mHeaders.size(); ++i)
        if (Text(mHeaders[i].name) == name)
            return &mHeaders[i];
    return nullptr;
}

void Packet::addHeader(qor::array_const_ref<char> name, qor::array_const_ref<char> value)
{
    mHeaders.push_back(Header{qor::string(name), qor::string(value)});
}

void Packet::setHeader(qor::array_const_ref<char> name, qor::array_const_ref<char> value)
{
    for (Header& h : mHeaders)
        if (Text(h.name) == name) {
            h.value = qor::string(value);
            return;
        }
    addHeader(name, value);
}

void Packet::addPushTokenHeaders(const NuvelPushTokens& tokens, qor::array_const_ref<char> providerCode)
{
    const auto add = [this, providerCode](Text suffix, const qor::string& token, const qor::string& appId) {
        if (!providerCode.empty())
            addHeader(qor::formatted("Signature%{}", suffix), signPushToken(providerCode, token));
        addHeader(qor::formatted("Device-Token%{}", suffix), token);
        addHeader(qor::formatted("App-Id%{}", suffix), appId);
    };
    if (Text(tokens.incomingCallsToken) == Text(tokens.otherToken) &&
        Text(tokens.incomingCallsAppId) == Text(tokens.otherAppId)) {
        if (!tokens.incomingCallsToken.empty())
            add("", tokens.incomingCallsToken, tokens.incomingCallsAppId);
        return;
    }
    if (!tokens.incomingCallsToken.empty())
        add("-Incoming-Call", tokens.incomingCallsToken, tokens.incomingCallsAppId);
    if (!tokens.otherToken.empty())
        add("-Other", tokens.otherToken, tokens.otherAppId);
}

qor::auto_ptr<Packet> makeAboutToRegister(qor::array_const_ref<char> selector, qor::array_const_ref<char> checksum,
                                          int32_t expires, const NuvelPushTokens& tokens,
                                          qor::array_const_ref<char> method, qor::array_const_ref<char> providerCode)
{
    return registration("ABOUT-TO-REGISTER", selector, checksum, expires, tokens, method, providerCode);
}

qor::auto_ptr<Packet> makeRegistered(qor::array_const_ref<char> selector, qor::array_const_ref<char> checksum,
                                     int32_t expires, const NuvelPushTokens& tokens, qor::array_const_ref<char> method,
                                     qor::array_const_ref<char> providerCode)
{
    return registration("REGISTERED", selector, checksum, expires, tokens, method, providerCode);
}

qor::auto_ptr<Packet> makePushTest(qor::array_const_ref<char> selector, qor::array_const_ref<char> checksum,
                                   int32_t expires, const NuvelPushTokens& tokens,
                                   qor::array_const_ref<char> providerCode)
{
    qor::auto_ptr<Packet> made = request("PUSH-TEST", selector);
    made->addHeader("Checksum", checksum);
    made->addHeader("Expires", qor::formatted("%{}", expires));
    // The relay reads the platform's name as it stands.
    made->addHeader("Platform", "WinRT");
    made->addPushTokenHeaders(tokens, providerCode);
    return made;
}

qor::auto_ptr<Packet> makePushTestOk(qor::array_const_ref<char> selector, qor::array_const_ref<char> pushId,
                                     const NuvelPushTokens& tokens, qor::array_const_ref<char> providerCode)
{
    qor::auto_ptr<Packet> made = request("PUSH-TEST-OK", selector);
    made->addHeader("PushId", pushId);
    made->addPushTokenHeaders(tokens, providerCode);
    return made;
}

qor::auto_ptr<Packet> makeAboutToWantIncomingCall(qor::array_const_ref<char> selector,
                                                  qor::array_const_ref<char> callId, const NuvelPushTokens& tokens,
                                                  qor::array_const_ref<char> providerCode)
{
    qor::auto_ptr<Packet> made = request("ABOUT-TO-WANT-INCOMING-CALL", selector);
    made->addHeader("Call-Id", callId);
    made->addPushTokenHeaders(tokens, providerCode);
    return made;
}

qor::auto_ptr<Packet> Parser::parse(qor::array_const_ref<char> datagram)
{
    qor::byte_reader in(Bytes(reinterpret_cast<const unsigned char*>(datagram.data()), datagram.size()));
    Bytes line;
    if (in.empty() || !takeLine(in, line) || in.empty())
        return {};
    qor::auto_ptr<Packet> packet(new Packet());
    packet->mType = qor::string(textOf(line));
    bool bodyFollows = false;
    while (!in.empty()) {
        if (!takeLine(in, line))
            in.take(in.size(), line);
        if (line.empty()) {
            bodyFollows = true;
            break;
        }
        const Text text = textOf(line);
        int32_t colon = 0;
        while (colon < text.size() && text[colon] != ':')
            ++colon;
        const Text name = trimmed(text.slice(0, colon));
        if (name.empty())
            return {};
        const Text value = colon < text.size() ? trimmed(text.slice(colon + 1)) : Text();
        packet->addHeader(name, value);
        if (name == Text("RequestId"))
            packet->mRequestId = qor::string(value);
    }
    if (bodyFollows)
        readBody(textOf(in.rest()), *packet);
    return packet;
}

qor::string Parser::loggable(qor::array_const_ref<char> datagram)
{
    qor::byte_reader in(Bytes(reinterpret_cast<const unsigned char*>(datagram.data()), datagram.size()));
    qor::string out;
    Bytes line;
    // The first line is the word; the header block ends at the first empty line.
    bool head = true;
    bool first = true;
    while (!in.empty()) {
        const bool ended = takeLine(in, line);
        if (!ended)
            in.take(in.size(), line);
        const Text text = textOf(line);
        int32_t colon = 0;
        while (colon < text.size() && text[colon] != ':')
            ++colon;
        if (head && !first && colon < text.size() &&
            qor::secrets::is_secret(trimmed(text.slice(0, colon)), text.slice(colon + 1)))
            out.append(text.slice(0, colon + 1)).append(" *****");
        else
            out.append(text);
        if (ended)
            out.append("\r\n");
        head = head && (first || !text.empty());
        first = false;
    }
    return out;
}
} // namespace Softphone::Nuvel

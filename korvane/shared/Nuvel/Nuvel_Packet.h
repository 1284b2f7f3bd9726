// The push relay's text packets: the requests the client builds, the parser of the relay's answers with their
// calls, and the signatures of the push tokens they carry.
#pragma once

#include "Nuvel/Nuvel_Agent.h"
#include "UdpClient/UdpClient_Link.h"
#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_string.h"

#include <cstdint>

namespace Softphone::Nuvel
{
// The push credentials every relay request carries. A value.
struct NuvelPushTokens
{
    qor::string incomingCallsToken;
    qor::string otherToken;
    qor::string incomingCallsAppId;
    qor::string otherAppId;
};

// Orders call keys (serials or timestamps) as signed 64-bit decimal numbers; a key that is not one orders before
// every number, and two such keys are equal. Negative, zero or positive.
int32_t compareCallKeys(qor::array_const_ref<char> a, qor::array_const_ref<char> b) noexcept;

// "provider code:device token" signed with PKCS #1 v1.5 and SHA-1 under the relay-signing key, in Base64; empty when
// the key does not load. The first form uses the build's key; the second a PEM key of its caller's.
qor::string signPushToken(qor::array_const_ref<char> providerCode, qor::array_const_ref<char> deviceToken);
qor::string signPushToken(qor::array_const_ref<char> providerCode, qor::array_const_ref<char> deviceToken,
                          qor::array_const_ref<char> keyPem);

class Parser;

// One relay request or answer: its word, its headers in line order and, in answers, the calls and the count of text
// messages of its XML body. A value, used on the thread of whoever holds it.
class Packet final : public UdpClient::AbstractPacket
{
public:
    struct Header
    {
        qor::string name;
        qor::string value;
    };

    // A new request: "Version" 2.0 and a fresh "RequestId".
    explicit Packet(qor::array_const_ref<char> type);
    Packet(const Packet&) = default;
    Packet& operator=(const Packet&) = default;

    const qor::string& requestId() const override { return mRequestId; }
    // The word, each header as "name: value", and an empty line, each line ending in CR LF.
    qor::string serialize() const override;

    // The same request under a fresh id, written where the first "RequestId" stood.
    qor::auto_ptr<Packet> withNewRequestId() const;
    // The first header of the name (exact bytes) at or after the index; null for none or an index out of range.
    const Header* findHeader(qor::array_const_ref<char> name, int32_t start = 0) const noexcept;
    void addHeader(qor::array_const_ref<char> name, qor::array_const_ref<char> value);
    // Replaces the first header of the name, or appends one.
    void setHeader(qor::array_const_ref<char> name, qor::array_const_ref<char> value);
    // The device tokens and app ids, each token signed when a provider code is given.
    void addPushTokenHeaders(const NuvelPushTokens& tokens, qor::array_const_ref<char> providerCode);

    qor::string mType;
    qor::string mRequestId;
    qor::array<Header> mHeaders;
    qor::array<CallInfo> mMissedCalls;
    qor::array<CallInfo> mPendingCalls;
    int32_t mPendingTextMessages = 0;

private:
    friend class Parser;
    Packet() = default;
};

// The request factories; each returns the word's headers in the relay's order, the push-token headers last.
qor::auto_ptr<Packet> makeAboutToRegister(qor::array_const_ref<char> selector, qor::array_const_ref<char> checksum,
                                          int32_t expires, const NuvelPushTokens& tokens,
                                          qor::array_const_ref<char> method, qor::array_const_ref<char> providerCode);
qor::auto_ptr<Packet> makeRegistered(qor::array_const_ref<char> selector, qor::array_const_ref<char> checksum,
                                     int32_t expires, const NuvelPushTokens& tokens, qor::array_const_ref<char> method,
                                     qor::array_const_ref<char> providerCode);
qor::auto_ptr<Packet> makePushTest(qor::array_const_ref<char> selector, qor::array_const_ref<char> checksum,
                                   int32_t expires, const NuvelPushTokens& tokens,
                                   qor::array_const_ref<char> providerCode);
qor::auto_ptr<Packet> makePushTestOk(qor::array_const_ref<char> selector, qor::array_const_ref<char> pushId,
                                     const NuvelPushTokens& tokens, qor::array_const_ref<char> providerCode);
qor::auto_ptr<Packet> makeAboutToWantIncomingCall(qor::array_const_ref<char> selector,
                                                  qor::array_const_ref<char> callId, const NuvelPushTokens& tokens,
                                                  qor::array_const_ref<char> providerCode);

// Reads the relay's datagrams; what the UDP link is made over. Stateless.
class Parser
{
public:
    // The packet of the datagram, or empty when it has no first line, nothing after it, or a header without a name.
    static qor::auto_ptr<Packet> parse(qor::array_const_ref<char> datagram);
    // The datagram for the log: the value of every header of the head that qor::secrets calls secret (among them
    // "Authorization", the "Signature…" headers and the device tokens) as "*****".
    static qor::string loggable(qor::array_const_ref<char> datagram);
};
} // namespace Softphone::Nuvel

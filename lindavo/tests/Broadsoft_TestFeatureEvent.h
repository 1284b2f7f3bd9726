// The application server's side of an "as-feature-event" subscription in the tests: its NOTIFY as the wire text.
#pragma once

#include <string>

namespace Broadsoft::Test
{
// The server's NOTIFY number `cseq` in the dialog of our SUBSCRIBE (its Call-ID and our From tag), carrying the body.
inline std::string featureEventNotify(int cseq, const std::string& callId, const std::string& ourTag,
                                      const std::string& type, const std::string& body)
{
    return "NOTIFY sip:alice@192.0.2.1 SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.5:5060;branch=z9hG4bK-n" +
           std::to_string(cseq) +
           "\r\nMax-Forwards: 70\r\nFrom: <sip:alice@example.com>;tag=peer-tag\r\nTo: <sip:alice@example.com>;tag=" +
           ourTag + "\r\nCall-ID: " + callId + "\r\nCSeq: " + std::to_string(cseq) +
           " NOTIFY\r\nContact: <sip:as@192.0.2.5:5060>\r\nEvent: as-feature-event\r\n"
           "Subscription-State: active;expires=600\r\nContent-Type: " +
           type + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}
} // namespace Broadsoft::Test

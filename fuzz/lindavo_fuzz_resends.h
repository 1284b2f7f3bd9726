// The fuzz targets' bound on how often the SIP agent sends one request again within one exchange: while only the
// servers answer, no answer may draw the same request without end, as a server alternating its Min-Expires or
// finding every nonce stale would.
#pragma once

#include "Sip_TestAgent.h"
#include "qor_fuzz_support.h"

#include <map>
#include <set>
#include <string>

namespace lindavo_fuzz
{
class ResendBound
{
public:
    // As often as the answers to 401 and 407 may send one request.
    static constexpr size_t limit = size_t(Sip::Shared::maxAuthenticationAttempts);

    explicit ResendBound(const Sip::Test::Agent& agent) : mAgent(&agent) {}

    // A step other than an answer (the user, the peer's own request, the clock, the network): a new exchange.
    void startExchange()
    {
        mSent.clear();
        mChecked = mAgent->sent().size();
    }

    // Each request sent since the last check, told apart by method, Call-ID, Expires, Contact and body and
    // counted once per CSeq (a retransmission is no new request), went at most `limit` times in the exchange.
    void check()
    {
        const auto& sent = mAgent->sent();
        for (; mChecked < sent.size(); ++mChecked) {
            const qor::xml::tree& message = *sent[mChecked].tree;
            const std::string method = Sip::Test::attribute_of(message, "method");
            if (method.empty())
                continue;
            const qor::xml::tree& headers = message.children.get("Headers");
            const std::string key =
                method + "\n" + Sip::Test::text_of(headers.children.get("Call-ID").text) + "\n" +
                Sip::Test::text_of(headers.children.get("Expires").text) + "\n" +
                Sip::Test::text_of(headers.children.get("Contact-List").to_pretty_string(0, 0, true)) + "\n" +
                Sip::Test::text_of(message.children.get("Body").text);
            std::set<std::string>& copies = mSent[key];
            copies.insert(Sip::Test::text_of(headers.children.get("CSeq").text));
            QOR_FUZZ_CHECK(copies.size() <= limit);
        }
    }

private:
    const Sip::Test::Agent* mAgent;
    size_t mChecked = 0;
    std::map<std::string, std::set<std::string>> mSent;
};
} // namespace lindavo_fuzz

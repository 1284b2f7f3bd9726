// The SDP tests' offers and negotiations, each description checked as the session wrote it: it parses again to
// an equal description and passes the strict comparison parser.
#pragma once

#include "Rtp_TestSession.h"
#include "qor_test_sdp_sofia.h"

#include <gtest/gtest.h>

#include <string>

namespace rtp_test
{
inline void expectWellFormed(const qor::sdp::session_description& d)
{
    const qor::string written = d.to_string();
    const std::string body(written.data(), size_t(written.size()));
    qor::sdp::session_description again;
    ASSERT_TRUE(qor::sdp::parse(again, written)) << body;
    EXPECT_TRUE(again == d) << body << "\n---\n" << again.to_string().data();
    EXPECT_EQ(qor_test::sdp::strict_parse_error(body), "") << body;
}

inline void writeOffer(Session& s)
{
    NegotiationProbe::writeOfferOnly(s);
    expectWellFormed(NegotiationProbe::ours(s));
}

// Only a description from well-formed input (theirs passes the strict parser) promises a well-formed one.
inline NegotiationProbe::Result negotiate(Session& s, qor::sdp::session_description theirs)
{
    const qor::string theirText = theirs.to_string();
    const bool wellFormed =
        qor_test::sdp::strict_parse_error(std::string(theirText.data(), size_t(theirText.size()))).empty();
    NegotiationProbe::Result r = NegotiationProbe::negotiateOnly(s, std::move(theirs));
    if (wellFormed)
        expectWellFormed(r.ours);
    return r;
}
} // namespace rtp_test

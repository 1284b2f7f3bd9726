/*
 * Runs stored SIP messages through the reader and holds the result against two references: an
 * expected tree kept beside each message, and the reading of a second parser. The first check
 * demands identical text, so a message the reader refuses has its own fixed expected text. The
 * second also covers short messages written inline, which both parsers must accept. Minimum counts
 * keep the loops from passing on an empty folder.
 */
#include "qor_test_folder.h"
#include "qor_test_sip.h"
#include "qor_test_sip_sofia.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{
using qor::test::read_file;
using qor_test::sip::compare_with_sofia;
using qor_test::sip::read_messages;

// Both corpus tests take their list from here, so a new .sip file joins both at once.
std::vector<std::filesystem::path> corpus_messages()
{
    return qor_test::sip::data_files("", ".sip");
}

// The expected tree in its indented form, or "ill-formed" for a message the reader refuses.
std::string tree_text(const std::string& wire)
{
    // Exactly one message is required: input that yields none or several gives "ill-formed" just
    // like one without a tree.
    const auto messages = read_messages(wire);
    if (messages.size() != 1 || !messages[0]->tree)
        return "ill-formed\n";
    const qor::string text = messages[0]->tree->to_pretty_string(2, 0, true);
    return std::string(text.data(), size_t(text.size()));
}

// QOR_TEST_WRITE_SIP_CORPUS=1 writes the expected trees of new or changed messages for review.
TEST(SipCorpus, EveryMessageParsesToItsExpectedTree)
{
    // Only the presence of the variable counts, so setting it to 0 also turns writing on.
    const bool write = std::getenv("QOR_TEST_WRITE_SIP_CORPUS") != nullptr;
    const auto files = corpus_messages();
    // Without a lower bound a missing or empty folder would leave the loop with nothing to do and
    // the test would pass.
    ASSERT_GE(files.size(), 8u);
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        const std::string actual = tree_text(read_file(file));
        std::filesystem::path expected_file = file;
        expected_file.replace_extension(".xml");
        // Binary mode keeps line ends as they are for the exact comparison. The stream is a
        // temporary, closed before the file is read back below, so a writing run compares the text
        // with itself.
        if (write)
            std::ofstream(expected_file, std::ios::binary) << actual;
        ASSERT_TRUE(std::filesystem::exists(expected_file));
        EXPECT_EQ(actual, read_file(expected_file));
    }
}

TEST(SipCorpus, TheComparisonParserAgreesOnEveryMessageBothAccept)
{
    int both = 0;
    for (const auto& file : corpus_messages()) {
        SCOPED_TRACE(file.filename().string());
        const auto result = compare_with_sofia(read_file(file));
        if (result.ours && result.theirs)
            ++both;
        // Checked for every file, even where one parser refused the message.
        EXPECT_EQ(result.differences, std::vector<std::string>{});
    }
    // Agreement means little unless enough messages were accepted by both, hence the minimum.
    EXPECT_GE(both, 7);
}

// Messages written for the comparison alone: forms that each parser reads its own way.
TEST(SipCorpus, TheComparisonParserAgreesOnVariants)
{
    const std::string tail = "Call-ID: v@h\r\nCSeq: 7 OPTIONS\r\nFrom: <sip:a@h>;tag=1\r\nTo: sip:b@h\r\n";
    // In turn: no Content-Length; short header names with a three-byte body; IPv6 addresses in the
    // URI, the Via and received, with two contacts on one line; a response with two Vias on one
    // line; and a CSeq of 0007 with escaped quotes in a display name.
    const std::vector<std::string> variants = {
        "OPTIONS sip:b@h SIP/2.0\r\nVia: SIP/2.0/UDP h;branch=z9hG4bK1\r\n" + tail + "\r\n",
        "OPTIONS sip:b@h;transport=udp SIP/2.0\r\nv: SIP/2.0/UDP h:5070 ;branch=z9hG4bK2\r\n" + tail +
            "l: 3\r\n\r\nabc",
        "OPTIONS sip:b@[2001:db8::1]:5060 SIP/2.0\r\nVia: SIP/2.0/UDP [2001:db8::2];received=[2001:db8::3]"
        ";branch=z9hG4bK3\r\n" +
            tail + "Contact: <sip:a@h>, <sip:c@d;lr>\r\nContent-Length: 0\r\n\r\n",
        "SIP/2.0 100 Trying\r\nVia: SIP/2.0/TCP h;branch=z9hG4bK4, SIP/2.0/UDP g\r\n" + tail +
            "Content-Length: 0\r\n\r\n",
        "OPTIONS sip:b@h SIP/2.0\r\nVia: SIP/2.0/UDP h;branch=z9hG4bK5\r\nCall-ID: v@h\r\nCSeq: 0007 OPTIONS\r\n"
        "From: \"a \\\"b\\\"\" <sip:a@h>;tag=x\r\nTo: <sip:b@h>\r\nContact: sip:c@d ;expires=60\r\n\r\n",
    };
    for (const std::string& wire : variants) {
        SCOPED_TRACE(wire);
        const auto result = compare_with_sofia(wire);
        // Unlike for the corpus, both parsers must accept here, or an empty list of differences
        // would prove nothing.
        EXPECT_TRUE(result.ours);
        EXPECT_TRUE(result.theirs);
        EXPECT_EQ(result.differences, std::vector<std::string>{});
    }
}
} // namespace

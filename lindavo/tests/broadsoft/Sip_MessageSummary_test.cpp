/*
 * Checks how MessageSummary turns the text of a message-summary body into a waiting flag, an
 * account and four counts for each message class. Most tests pass a whole body through parsed(),
 * which also expects parse to succeed, and then compare single fields. The syntax of one count
 * value is tested directly on parseCounts, where a refused value must leave the caller's counts
 * alone.
 */
#include "broadsoft/Sip_MessageSummary.h"
#include "qor_test_repository.h"

#include "qor_test_folder.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using Sip::MessageSummary;
using Counts = MessageSummary::Counts;
using view = qor::array_const_ref<char>;

// The view borrows the characters of s, so s must outlive it.
view of(const std::string& s)
{
    return view(s.data(), int32_t(s.size()));
}

std::string text(view value)
{
    return std::string(value.data(), size_t(value.size()));
}

// Callers pass temporaries and read the account after the body is gone, so they need a summary
// that does not point into it.
MessageSummary parsed(const std::string& body)
{
    MessageSummary summary;
    // EXPECT rather than ASSERT, since gtest's fatal checks return without a value and this
    // function returns one.
    EXPECT_TRUE(summary.parse(of(body)));
    return summary;
}

TEST(SipMessageSummary, ReadsTheWaitingFlagTheAccountAndTheCountsOfEachClass)
{
    const MessageSummary s =
        parsed("Messages-Waiting: yes\r\nMessage-Account: sip:alice@vmail.example.com\r\n"
               "Voice-Message: 2/8 (0/2)\r\nEmail: 1/2\r\nFax-Message: 0/3\r\nVideo: 5/6 (7/8)\r\n");
    EXPECT_TRUE(s.messagesWaiting);
    EXPECT_EQ(text(s.messageAccount), "sip:alice@vmail.example.com");
    EXPECT_EQ(s.voice, (Counts{2, 8, 0, 2}));
    // Without a bracketed pair the last two counts are 0.
    EXPECT_EQ(s.email, (Counts{1, 2, 0, 0}));
    EXPECT_EQ(s.fax, (Counts{0, 3, 0, 0}));
    EXPECT_EQ(s.video, (Counts{5, 6, 7, 8}));

    // The short class names, a later line of a kind replacing the earlier, unknown classes skipped.
    const MessageSummary t = parsed("voicemail: 1/0\nFAX: 4/4\nPager-Message: 9/9\nVoicemail: 3/1\n");
    EXPECT_FALSE(t.messagesWaiting);
    EXPECT_EQ(t.voice, (Counts{3, 1, 0, 0}));
    EXPECT_EQ(t.fax, (Counts{4, 4, 0, 0}));
    EXPECT_EQ(t.email, Counts{});

    // A new parse starts from the defaults.
    MessageSummary reused = s;
    // The copy of s holds a set flag, an account and voice counts, so anything an empty body
    // failed to reset would show.
    reused.parse("");
    EXPECT_FALSE(reused.messagesWaiting);
    EXPECT_TRUE(reused.messageAccount.empty());
    EXPECT_EQ(reused.voice, Counts{});
}

TEST(SipMessageSummary, OnlyYesMeansWaiting)
{
    // Case and surrounding spaces are ignored, but the whole value must match: "yes please" is not
    // a yes.
    for (const auto& [value, waiting] : {std::pair<const char*, bool>{"yes", true},
                                         {"YES", true},
                                         {"  Yes  ", true},
                                         {"no", false},
                                         {"1", false},
                                         {"yes please", false},
                                         {"", false}}) {
        SCOPED_TRACE(value);
        EXPECT_EQ(parsed(std::string("Messages-Waiting:") + value + "\r\n").messagesWaiting, waiting);
    }
}

TEST(SipMessageSummary, CountsParseOrKeepTheOldValue)
{
    struct Row
    {
        const char* value;
        bool ok;
        Counts counts;
    };
    // No accepted row yields a 7, so a partial write shows: "2/8 (1/1" has four readable numbers,
    // yet all four sevens must stay.
    const Counts old{7, 7, 7, 7};
    // Each number must fit in 32 signed bits, so 2147483647 passes and 2147483648 fails. A space
    // may stand before the bracket but not before or inside the first pair, and text after the
    // closing bracket is ignored.
    for (const Row& row :
         {Row{"2/8", true, {2, 8, 0, 0}}, Row{"2/8 (0/2)", true, {2, 8, 0, 2}}, Row{"2/8(1/1)", true, {2, 8, 1, 1}},
          Row{"2/8 (1/1) trailing", true, {2, 8, 1, 1}}, Row{"+2/-8", true, {2, -8, 0, 0}},
          Row{"2147483647/0", true, {2147483647, 0, 0, 0}}, Row{"2147483648/0", false, old}, Row{"2 /8", false, old},
          Row{" 2/8", false, old}, Row{"2", false, old}, Row{"2/", false, old}, Row{"a/8", false, old},
          Row{"2/8 (1/1", false, old}, Row{"2/8 1/1", false, old}, Row{"2/8 (1 1)", false, old}, Row{"", false, old}}) {
        SCOPED_TRACE(row.value);
        Counts counts = old;
        EXPECT_EQ(MessageSummary::parseCounts(row.value, counts), row.ok);
        EXPECT_EQ(counts, row.counts);
    }

    // In a body, a bad value keeps what an earlier line of the class gave.
    EXPECT_EQ(parsed("Voice-Message: 3/4\r\nVoice-Message: 2 /8\r\n").voice, (Counts{3, 4, 0, 0}));
}

TEST(SipMessageSummary, EveryLineEndReadsAlike)
{
    const Counts expected{1, 2, 3, 4};
    for (const char* end : {"\r\n", "\n", "\r", "\n\r"}) {
        SCOPED_TRACE(testing::PrintToString(end));
        const std::string e = end;
        // The doubled line end puts an empty line after the flag, and the lines behind it must
        // still be read. The last line has no end at all, so the end of the body must close it.
        const MessageSummary s =
            parsed("Messages-Waiting: yes" + e + e + "Message-Account: sip:a@b" + e + "Voice-Message: 1/2 (3/4)");
        EXPECT_TRUE(s.messagesWaiting);
        EXPECT_EQ(text(s.messageAccount), "sip:a@b");
        EXPECT_EQ(s.voice, expected);
    }
}

TEST(SipMessageSummary, ReadsTheStandardsExamples)
{
    const std::string folder = std::string(qor::test::repository_root()) + "/lindavo/tests/data/message-summary/";
    const MessageSummary simple = parsed(qor::test::read_file(folder + "rfc3842-simple.txt"));
    EXPECT_TRUE(simple.messagesWaiting);
    EXPECT_EQ(text(simple.messageAccount), "sip:alice@vmail.example.com");
    EXPECT_EQ(simple.voice, (Counts{2, 8, 0, 2}));

    // The optional message headers after the blank line change nothing.
    const MessageSummary headers = parsed(qor::test::read_file(folder + "rfc3842-with-headers.txt"));
    EXPECT_TRUE(headers.messagesWaiting);
    EXPECT_EQ(text(headers.messageAccount), "sip:alice@vmail.example.com");
    EXPECT_EQ(headers.voice, (Counts{4, 8, 1, 2}));
    // A class the body does not give keeps zero counts.
    EXPECT_EQ(headers.email, Counts{});
}
} // namespace

/*
 * Checks that SIP message entries written to the incident log come out as captured records with
 * direction, time, text and addresses. The tests write an entry the way the SIP layer does, run
 * the message loop until it has nothing left, and then look at what the callback collected.
 * Enabling capture decides whether an entry is made at all, while the callback decides only
 * whether a record reaches anyone.
 */
#include "Context/Softphone_SipMessageCapture.h"
#include "core/qor_message_loop.h"
#include "sip/qor_net_sip_layer_message.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{
std::string text(qor::array_const_ref<char> t)
{
    // Built from pointer and length, so the text needs no terminating zero.
    return std::string(t.data(), size_t(t.size()));
}

struct Attributes
{
    const char* direction;
    const char* local;
    const char* remote;
};

// One entry as the SIP layer writes it; an attribute given as null is left out. Whether the gate made it.
bool writeSipEntry(int32_t kind, const Attributes& a, const char* message)
{
    qor::incident::hidden::log log = qor::incident::log_request_only(
        QOR_LOCATION, "call-1", qor::incident::code{kind, &qor::network::sip::incident::get_domain()});
    // A null entry means the log's filter refused it, and there is nothing to attach a message or
    // attributes to.
    if (!log.entry)
        return false;
    log.message(qor::array_const_ref<char>(message));
    if (a.direction)
        log.attribute("Direction", qor::array_const_ref<char>(a.direction));
    if (a.local)
        log.attribute("Local Address", qor::array_const_ref<char>(a.local));
    if (a.remote)
        log.attribute("Remote Address", qor::array_const_ref<char>(a.remote));
    return true;
}

class SipMessageCapture : public ::testing::Test
{
protected:
    SipMessageCapture()
    {
        capture.callback = [this](const Softphone::CapturedSipMessage& record) { records.push_back(record); };
    }
    static void pump()
    {
        // Records are delivered from the loop, so a test has to drain it before it looks at them.
        while (qor::message_loop::dispatch_one(0)) {
        }
    }

    // Declared before the capture, so the loop is built first and destroyed after it.
    qor::message_loop loop;
    Softphone::SipMessageCapture capture;
    std::vector<Softphone::CapturedSipMessage> records;
};

TEST_F(SipMessageCapture, NothingIsQueuedWhileCaptureIsOff)
{
    EXPECT_FALSE(capture.isEnabled());
    EXPECT_FALSE(writeSipEntry(qor::network::sip::incident::message, {"Outgoing", "10.0.0.1:5060", "10.0.0.2:5060"},
                               "OPTIONS sip:a SIP/2.0\r\n\r\n"))
        << "the filter drops the entry before it is made";
    pump();
    EXPECT_TRUE(records.empty());
}

TEST_F(SipMessageCapture, MessageEntriesBecomeRecords)
{
    capture.setEnabled(true);
    struct Case
    {
        const char* name;
        int32_t kind;
        Attributes attributes;
        bool captured;
        // 1 for outgoing, 2 for incoming in any letter case, 0 for "Unspecified" or an unknown
        // word.
        int32_t direction;
        const char* remote;
    };
    const Case cases[] = {
        {"outgoing", 1, {"Outgoing", "10.0.0.1:5060", "10.0.0.2:5062"}, true, 1, "10.0.0.2"},
        {"incoming in lower case", 1, {"incoming", "10.0.0.1:5060", "10.0.0.2:5062"}, true, 2, "10.0.0.2"},
        {"unspecified direction", 1, {"Unspecified", "10.0.0.1:5060", "10.0.0.2:5062"}, true, 0, "10.0.0.2"},
        {"another direction", 1, {"Sideways", "10.0.0.1:5060", "10.0.0.2:5062"}, true, 0, "10.0.0.2"},
        {"no remote address", 1, {"Outgoing", "10.0.0.1:5060", nullptr}, true, 1, nullptr},
        {"kind unspecified is no message", 0, {"Outgoing", "10.0.0.1:5060", "10.0.0.2:5062"}, false, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one fixture, so a record left from the previous row would spoil the
        // count.
        records.clear();
        // The result is ignored because a row is judged by its records, not by whether the entry
        // was made.
        writeSipEntry(c.kind, c.attributes, "REGISTER sip:example.com SIP/2.0\r\n\r\n");
        pump();
        // Fatal on a mismatch, so records[0] below is read only when it exists.
        ASSERT_EQ(records.size(), c.captured ? 1u : 0u);
        if (!c.captured)
            continue;
        const Softphone::CapturedSipMessage& r = records[0];
        EXPECT_EQ(r.direction, c.direction);
        EXPECT_GT(r.time, 0);
        EXPECT_EQ(text(r.text), "REGISTER sip:example.com SIP/2.0\r\n\r\n");
        EXPECT_EQ(r.localAddress.ipv4, 0x0A000001u);
        EXPECT_EQ(r.localAddress.port, 5060);
        if (c.remote) {
            EXPECT_EQ(r.remoteAddress.ipv4, 0x0A000002u);
            EXPECT_EQ(r.remoteAddress.port, 5062);
        } else {
            // A missing attribute leaves the address empty but does not cost the record.
            EXPECT_TRUE(r.remoteAddress.empty());
        }
    }
}

TEST_F(SipMessageCapture, WithoutACallbackEntriesAreConsumedAndDropped)
{
    capture.setEnabled(true);
    capture.callback = {};
    // The entry is still made without a callback, because the gate follows the enabled state
    // alone.
    EXPECT_TRUE(writeSipEntry(1, {"Outgoing", "10.0.0.1:5060", "10.0.0.2:5060"}, "BYE sip:a SIP/2.0\r\n\r\n"));
    pump();
    EXPECT_TRUE(records.empty());
    capture.setEnabled(false);
    // Disabling closes the gate again, so the same entry is now refused.
    EXPECT_FALSE(writeSipEntry(1, {"Outgoing", "10.0.0.1:5060", "10.0.0.2:5060"}, "BYE sip:a SIP/2.0\r\n\r\n"));
}
} // namespace

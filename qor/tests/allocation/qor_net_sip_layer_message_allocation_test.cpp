// What received SIP trees hold on the heap, counted by the allocation program.
#include "sip/qor_net_sip_layer_message.h"

#include "qor_allocation_counter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
namespace message = qor::network::sip::layer::message;
using qor::test::allocation_counter::bytes_in_use;

const std::string body = "v=0\r\no=alice 2890844526 2890844526 IN IP4 192.0.2.10\r\ns=-\r\nc=IN IP4 192.0.2.10\r\n"
                         "t=0 0\r\nm=audio 49170 RTP/AVP 0 8\r\na=rtpmap:0 PCMU/8000\r\na=sendrecv\r\n";

const std::string invite = "INVITE sip:bob@biloxi.example.com SIP/2.0\r\n"
                           "Via: SIP/2.0/TCP 192.0.2.10:5060;branch=z9hG4bK74bf9;rport\r\n"
                           "Max-Forwards: 70\r\n"
                           "From: \"Alice\" <sip:alice@atlanta.example.com>;tag=9fxced76sl\r\n"
                           "To: Bob <sip:bob@biloxi.example.com>\r\n"
                           "Call-ID: 3848276298220188511@atlanta.example.com\r\n"
                           "CSeq: 1 INVITE\r\n"
                           "Contact: <sip:alice@192.0.2.10:5060;transport=tcp>\r\n"
                           "Proxy-Authorization: Digest username=\"alice\", realm=\"atlanta.example.com\", "
                           "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", uri=\"sip:bob@biloxi.example.com\", "
                           "response=\"245f23415f11432b3434341c022b4a2e\", qop=auth, nc=00000001\r\n"
                           "Content-Type: application/sdp\r\n"
                           "Content-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n" + body;

// The heap bytes per tree that `kept` of `count` messages read from one stream hold once the reader and the
// other messages are gone.
int64_t bytes_per_kept_tree(int count, int kept_every)
{
    const int64_t before = bytes_in_use.load();
    std::vector<qor::auto_ptr<qor::xml::tree>> kept;
    {
        message::reader reader(message::reader::framing::stream);
        message::raw_message_queue queue;
        for (int i = 0; i < count; ++i) {
            qor::array_const_ref<char> input(invite.data(), int32_t(invite.size()));
            EXPECT_TRUE(reader.feed(queue, input));
            auto received = queue.take();
            EXPECT_TRUE(received->tree);
            if (i % kept_every == 0)
                kept.push_back(std::move(received->tree));
        }
    }
    return (bytes_in_use.load() - before) / int64_t(kept.size());
}

// A transaction keeps one request for half a minute while the messages around it on the same connection come
// and go: a kept tree holds its own message's bytes, never the storage its neighbours were read into.
TEST(SipReaderAllocation, AKeptTreeHoldsOnlyItsOwnMessage)
{
    // The first messages fill the interning pool and the thread's caches.
    bytes_per_kept_tree(64, 1);
    const int64_t all_kept = bytes_per_kept_tree(32, 1);
    const int64_t one_in_32_kept = bytes_per_kept_tree(32 * 32, 32);
    // The message's bytes, its tree's lists and texts: the first two slabs of its own.
    EXPECT_GT(all_kept, int64_t(invite.size()));
    EXPECT_LE(all_kept, 8 * 1024);
    EXPECT_LT(one_in_32_kept, all_kept + all_kept / 4) << "all kept: " << all_kept;
}
} // namespace

#include "sip/qor_net_sip_layer_message.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
namespace message = qor::network::sip::layer::message;

constexpr int message_count = 3000;

std::string nonce_of(int i)
{
    return "dcd98b71" + std::to_string(i * 7919);
}

std::string body_of(int i)
{
    return "v=0\r\ns=message " + std::to_string(i) + "\r\n";
}

std::string request(int i)
{
    const std::string body = body_of(i);
    return "INVITE sip:bob@h SIP/2.0\r\nVia: SIP/2.0/TCP a;branch=z9hG4bK" + std::to_string(i) + "\r\nCall-ID: c" +
           std::to_string(i) + "\r\nCSeq: 1 INVITE\r\n" + "Authorization: Digest username=\"bob\", nonce=\"" +
           nonce_of(i) + "\", qop=auth\r\n" + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// What one thread hands another: a message number and either a tree or a text copied from one.
struct handed
{
    int number = 0;
    qor::auto_ptr<qor::xml::tree> tree;
    qor::stable_string text;
};

class channel
{
public:
    void push(handed&& item)
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_items.push_back(std::move(item));
        }
        m_ready.notify_one();
    }
    // False once closed and empty.
    bool pop(handed& item)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_ready.wait(lock, [this] { return m_closed || !m_items.empty(); });
        if (m_items.empty())
            return false;
        item = std::move(m_items.front());
        m_items.pop_front();
        return true;
    }
    void close()
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_closed = true;
        }
        m_ready.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<handed> m_items;
    bool m_closed = false;
};

// The network thread reads on while the owners of earlier messages keep their trees for a while and end them,
// and a text copied from a tree ends on a third thread at the same time: every carved block and slab goes
// back once, whichever thread holds it last.
TEST(SipReaderConcurrency, TreesAndTheirTextsEndOnOtherThreadsWhileTheReaderReadsOn)
{
    std::string stream;
    for (int i = 0; i < message_count; ++i)
        stream += request(i);
    channel trees;
    channel texts;
    std::atomic<int> wrong{0};
    std::thread owner([&] {
        std::deque<handed> kept;
        handed item;
        while (trees.pop(item)) {
            const qor::xml::tree* credentials =
                item.tree->children.find_path("Headers", "Authorization-List", "Authorization");
            if (!credentials ||
                std::string(credentials->children.get("Params").attributes.get("nonce").value.c_str()) !=
                    nonce_of(item.number) ||
                std::string(item.tree->children.get("Body").text.c_str()) != body_of(item.number))
                ++wrong;
            kept.push_back(std::move(item));
            if (kept.size() > 40)
                kept.pop_front();
        }
    });
    std::thread copier([&] {
        handed item;
        while (texts.pop(item)) {
            const qor::stable_string copy = item.text;
            if (std::string(copy.c_str()) != nonce_of(item.number))
                ++wrong;
        }
    });
    message::reader reader(message::reader::framing::stream);
    message::raw_message_queue queue;
    int number = 0;
    // Fed in uneven pieces, so that messages start and end anywhere within a feed. No assertion returns
    // before the threads are joined.
    bool failed = false;
    for (size_t at = 0; at < stream.size() && !failed;) {
        const size_t piece = std::min(stream.size() - at, size_t(97 + (at % 613)));
        qor::array_const_ref<char> input(stream.data() + at, int32_t(piece));
        failed = !reader.feed(queue, input);
        at += piece;
        while (!queue.empty()) {
            auto received = queue.take();
            const qor::xml::tree* credentials =
                received->tree ? received->tree->children.find_path("Headers", "Authorization-List", "Authorization")
                               : nullptr;
            if (!credentials) {
                failed = true;
                break;
            }
            texts.push(handed{number, nullptr, credentials->children.get("Params").attributes.get("nonce").value});
            trees.push(handed{number, std::move(received->tree), qor::stable_string()});
            ++number;
        }
    }
    trees.close();
    texts.close();
    owner.join();
    copier.join();
    EXPECT_FALSE(failed);
    EXPECT_EQ(number, message_count);
    EXPECT_EQ(wrong.load(), 0);
}
} // namespace

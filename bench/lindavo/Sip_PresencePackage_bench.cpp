// The peer-to-peer presence package's NOTIFYs to 100 active watchers after one change of the own presence,
// sent and answered over the tests' agent (its clock moved past the transactions' end), beside writing and printing the
// same PIDF document 100 times; and beside the same anchor, the wire texts of those NOTIFYs and their 200s alone, by
// our writer and reader and by sofia-sip's.
#include "Sip_TestAgent.h"
#include "qor_bench_pair.h"

#include "sipua/Sip_PresencePackage.h"

#include "crypto/qor_random.h"
#include "presence/Presence.h"
#include "sip/qor_net_sip_layer_message.h"

#include <benchmark/benchmark.h>
#include <sofia-sip/msg.h>
#include <sofia-sip/msg_addr.h>
#include <sofia-sip/msg_header.h>
#include <sofia-sip/sip.h>
#include <sofia-sip/sip_header.h>
#include <sofia-sip/su_alloc.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace
{
constexpr int watchers = 100;

std::string subscribeFrom(int n)
{
    const std::string id = std::to_string(n);
    return "SUBSCRIBE sip:alice@example.com SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.9:5060;branch=z9hG4bKbench" + id +
           "\r\nMax-Forwards: 70\r\nFrom: <sip:watcher" + id + "@example.org>;tag=w" + id +
           "\r\nTo: <sip:alice@example.com>\r\nCall-ID: bench-" + id +
           "\r\nCSeq: 1 SUBSCRIBE\r\nContact: <sip:watcher" + id +
           "@192.0.2.9:5060>\r\nEvent: presence\r\nExpires: 86400\r\nContent-Length: 0\r\n\r\n";
}

// Alice's package with every watcher active and nothing in flight.
struct Served
{
    Served()
    {
        // The rounds time the agent, not the tests' bookkeeping of its posts.
        agent.dispatcher->keeps_records = false;
        store.setMyServiceStatus("account-1", 0, "sip:alice@192.0.2.1");
        package.setPresence(&store);
        agent.run();
        for (int n = 0; n < watchers; ++n)
            agent.deliverRequestText(subscribeFrom(n));
        agent.run();
        // The pending NOTIFYs, then the active ones.
        answerAll();
        answerAll();
    }
    // Every NOTIFY sent since the last call answered 200.
    int answerAll()
    {
        std::vector<const qor::xml::tree*> notifies = agent.sentWith("NOTIFY");
        for (const qor::xml::tree* notify : notifies)
            agent.answer(*notify, "200", "OK");
        agent.transport->sent.clear();
        // The finished transactions leave the layer, as they would on a real clock.
        agent.advance(std::chrono::seconds(6));
        return int(notifies.size());
    }

    Sip::Test::Agent agent{Sip::Test::proxiedAliceSettings()};
    Presence store{qor::auto_ptr<qor::string>(new qor::string("me")), agent.dispatcher};
    Sip::P2PPresencePackage package{*agent};
    int32_t status = 0;
};

// The anchor: the PIDF document that the watchers get, written and printed once for each.
void writeThePidfForEveryWatcher(Served& served)
{
    const qor::string entity("sip:alice@example.com");
    const qor::pidf::permissions allowed{qor::pidf::sub_handling::allow, true, true, true, true, true};
    for (int n = 0; n < watchers; ++n) {
        qor::xml::tree document;
        served.store.myPresence().write(document, entity, allowed);
        benchmark::DoNotOptimize(document.to_pretty_string(2, 0, true));
    }
}

void BM_P2PNotifiesAfterAChange_vs_WritingThePidf(benchmark::State& state)
{
    Served served;
    int sent = 0;
    qor_bench::compare_with_anchor(
        state,
        [&] {
            served.status ^= 2;
            served.store.setMyServiceStatus("account-1", served.status, "sip:alice@192.0.2.1");
            served.agent.run();
            sent = served.answerAll();
        },
        [&] { writeThePidfForEveryWatcher(served); }, 0.5);
    if (sent != watchers)
        state.SkipWithError("not every watcher was notified");
}
BENCHMARK(BM_P2PNotifiesAfterAChange_vs_WritingThePidf)->Unit(benchmark::kMillisecond)->UseRealTime();

namespace message = qor::network::sip::layer::message;

// The text of one NOTIFY of a change, as a channel writes it, and of the watcher's 200 to it, as it arrives.
struct NotifyTexts
{
    explicit NotifyTexts(Served& served)
    {
        served.status ^= 2;
        served.store.setMyServiceStatus("account-1", served.status, "sip:alice@192.0.2.1");
        served.agent.run();
        const std::vector<const qor::xml::tree*> notifies = served.agent.sentWith("NOTIFY");
        if (notifies.empty())
            return;
        qor::string text;
        message::formatter::write_message(text, *notifies.front(), {});
        notify.assign(text.data(), size_t(text.size()));
        // The tests' transport leaves the Via's sent-by and the Contact's address to the channel, which fills
        // them as a UDP channel on 192.0.2.1 does.
        replace("Via: // ;", "Via: SIP/2.0/UDP 192.0.2.1:5060;");
        replace("<:alice@>", "<sip:alice@192.0.2.1:5060>");
        tree = Sip::Test::parseMessage(notify);
        if (!tree)
            return;
        message::formatter::write_message(text, *message::create_response("200", "OK", *tree), {});
        ok.assign(text.data(), size_t(text.size()));
        served.answerAll();
    }
    void replace(const std::string& from, const std::string& to)
    {
        const size_t at = notify.find(from);
        if (at != std::string::npos)
            notify.replace(at, from.size(), to);
    }
    qor::auto_ptr<qor::xml::tree> tree;
    std::string notify;
    std::string ok;
};

// What any notifier does for each of the row above's 100 NOTIFYs besides building it and keeping its
// transaction, and what the row above's transport leaves out: write the request's text and read its 200's;
// here by our writer and reader, with the strong bytes of the request's branch drawn as the transaction layer
// draws them, beside that row's anchor.
void BM_NotifyWireWork_vs_WritingThePidf(benchmark::State& state)
{
    Served served;
    const NotifyTexts texts(served);
    if (!texts.tree) {
        state.SkipWithError("no NOTIFY was sent");
        return;
    }
    message::reader reader;
    message::raw_message_queue queue;
    qor::random::strong_bytes branches;
    bool failed = false;
    qor_bench::compare_with_anchor(
        state,
        [&] {
            for (int n = 0; n < watchers; ++n) {
                qor::string text;
                message::formatter::write_message(text, *texts.tree, {});
                benchmark::DoNotOptimize(text.data());
                unsigned char branch[32];
                branches.take(branch);
                benchmark::DoNotOptimize(branch);
                reader.reset();
                qor::array_const_ref<char> input(texts.ok.data(), int32_t(texts.ok.size()));
                reader.feed(queue, input);
                failed |= !queue.take()->tree;
            }
        },
        [&] { writeThePidfForEveryWatcher(served); }, 0);
    if (failed)
        state.SkipWithError("a 200 did not parse");
}
BENCHMARK(BM_NotifyWireWork_vs_WritingThePidf)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same texts by sofia-sip, the established SIP library, without the random draw and with the making of
// each NOTIFY, as its transaction layer makes one in a dialog (the dialog's headers, the event's and the body
// duplicated, a new Via, CSeq and Content-Length made): each encoded into the pieces a send writes out, and
// its 200 read, beside the same anchor.
void BM_NotifyWireWorkBySofiaSip_vs_WritingThePidf(benchmark::State& state)
{
    Served served;
    const NotifyTexts texts(served);
    msg_mclass_t const* mclass = sip_default_mclass();
    msg_t* model = texts.tree ? msg_make(mclass, 0, texts.notify.data(), ssize_t(texts.notify.size())) : nullptr;
    const sip_t* parts = model ? sip_object(model) : nullptr;
    if (!parts || !parts->sip_request || !parts->sip_via || !parts->sip_cseq || !parts->sip_payload) {
        state.SkipWithError("no NOTIFY that sofia-sip reads");
        if (model)
            msg_destroy(model);
        return;
    }
    const std::string via = "SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bK";
    uint32_t cseq = parts->sip_cseq->cs_seq;
    bool failed = false;
    // One NOTIFY's text and its answer read; the text's length, or 0.
    const auto notifyOnce = [&] {
        msg_t* msg = msg_create(mclass, 0);
        msg_pub_t* pub = reinterpret_cast<msg_pub_t*>(sip_object(msg));
        ++cseq;
        msg_header_add_dup(msg, pub, reinterpret_cast<const msg_header_t*>(parts->sip_request));
        msg_header_add_make(msg, pub, sip_via_class, (via + std::to_string(1000000000000000 + cseq)).c_str());
        for (const msg_header_t* h = reinterpret_cast<const msg_header_t*>(parts->sip_request)->sh_succ; h;
             h = h->sh_succ) {
            const msg_hclass_t* kind = h->sh_class;
            if (kind != sip_via_class && kind != sip_cseq_class && kind != sip_content_length_class)
                msg_header_add_dup(msg, pub, h);
        }
        su_home_t* home = msg_home(msg);
        msg_header_insert(msg, pub, reinterpret_cast<msg_header_t*>(sip_cseq_create(home, cseq, SIP_METHOD_NOTIFY)));
        msg_header_insert(msg, pub,
                          reinterpret_cast<msg_header_t*>(sip_content_length_create(home, parts->sip_payload->pl_len)));
        failed |= msg_serialize(msg, pub) != 0 || msg_prepare(msg) <= 0;
        msg_iovec_t pieces[64];
        const isize_t count = msg_iovec(msg, pieces, 64);
        failed |= count < 1 || count > 64;
        size_t length = 0;
        for (isize_t i = 0; i < count && i < 64; ++i)
            length += pieces[i].mv_len;
        benchmark::DoNotOptimize(pieces);
        msg_destroy(msg);
        msg_t* answer = msg_make(mclass, 0, texts.ok.data(), ssize_t(texts.ok.size()));
        failed |= !answer || !sip_object(answer)->sip_cseq;
        msg_destroy(answer);
        return length;
    };
    // The same request as ours: every header and the body, within the few bytes its own spelling may differ by.
    const size_t length = notifyOnce();
    if (length + 16 < texts.notify.size() || length > texts.notify.size() + 16) {
        state.SkipWithError("sofia-sip's NOTIFY differs from ours");
        msg_destroy(model);
        return;
    }
    qor_bench::compare_with_anchor(
        state,
        [&] {
            for (int n = 0; n < watchers; ++n)
                notifyOnce();
        },
        [&] { writeThePidfForEveryWatcher(served); }, 0);
    msg_destroy(model);
    if (failed)
        state.SkipWithError("sofia-sip did not make or read a message");
}
BENCHMARK(BM_NotifyWireWorkBySofiaSip_vs_WritingThePidf)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace

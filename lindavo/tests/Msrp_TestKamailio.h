// kamailio's MSRP relay on 127.0.0.1 for two of our sessions, and a file sent from one to the other through it, a
// chunk per outcome: what the peer tests and the transfer benchmark share.
#pragma once

#include "Msrp_TestRelay.h"

#include "qor_test_folder.h"
#include "qor_test_kamailio.h"
#include "qor_test_peer.h"
#include "qor_test_sockets.h"

#include "msrp/Msrp_BinaryMessage.h"
#include "msrp/Msrp_Core.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>

namespace Msrp::Test
{
namespace BM = Msrp::BinaryMessage;
using SessionState = Core::Session::State;

// kamailio as the relay, our agent pointed at it with the given password: over TCP, or over TLS serving the test
// CA's certificate.
struct Kamailio
{
    qor::test::temp_folder folder;
    qor::test::peer relay{[this] {
        qor::test::peer::settings s = qor::test::kamailio_peer(folder, 64, 8);
        s.ports = 3;
        return s;
    }()};
    bool tls = false;

    bool configure(bool overTls = false)
    {
        tls = overTls;
        const std::string modules = qor::test::kamailio_module_folder(folder, "msrp.so");
        if (modules.empty())
            return false;
        // tls.so comes from kamailio-tls-modules, into the folder of kamailio's own modules.
        if (tls && (!std::filesystem::exists(modules + "/tls.so") || !qor::test::make_kamailio_certificates(folder)))
            return false;
        if (tls)
            folder.write("tls.cfg", qor::test::kamailio_tls_config(folder));
        folder.write("kamailio.cfg",
                     qor::test::kamailio_msrp_relay_config(modules, relay.port(0), relay.port(1), "secret",
                                                           tls ? relay.port(2) : 0, folder.path("tls.cfg")));
        return true;
    }
    std::function<void(Core::Settings&)> pointAt(const char* password)
    {
        return [this, password](Core::Settings& s) {
            s.relays[0].Address = qor::string(("127.0.0.1:" + std::to_string(relay.port(tls ? 2 : 1))).c_str());
            s.relays[0].UseTls = tls;
            s.relays[0].Password = password;
        };
    }
};

// Starts the kamailio's relay in a test, failing it where kamailio or its MSRP module is missing.
#define MSRP_TEST_START_RELAY(k)                                                                                       \
    do {                                                                                                               \
        ASSERT_TRUE((k).folder.valid());                                                                               \
        QOR_REQUIRE_PEER_PROGRAM((k).relay);                                                                           \
        ASSERT_TRUE((k).configure()) << "kamailio's msrp.so is not installed";                                         \
        QOR_START_PEER((k).relay);                                                                                     \
    } while (0)

inline qor::filesystem2::path filePath(const qor::test::temp_folder& folder, const std::string& name)
{
    qor::filesystem2::path p;
    p.parse_utf8(view(folder.path(name)));
    return p;
}

// Incoming files become new files in the folder, numbered.
struct FolderFactory final : BM::StorageFactory
{
    explicit FolderFactory(const qor::test::temp_folder& where) : folder(where) {}
    qor::auto_ptr<BM::Storage> createStorage(BM::Info&, const qor::mime::content_type&,
                                             const qor::mime::content_disposition*, std::optional<int64_t>) override
    {
        return qor::auto_ptr<BM::Storage>(
            BM::FileStorage::createForWriting(filePath(folder, "in" + std::to_string(++made))).release());
    }
    const qor::test::temp_folder& folder;
    int made = 0;
};

// Two established sessions through kamailio, A sending files to B.
struct FilePair
{
    Kamailio k;
    std::optional<ScriptedRelay> our;
    qor::auto_ptr<Core::PrivateSession> a;
    qor::auto_ptr<Core::PrivateSession> b;

    // Starts the relay, then establishes the sessions; false where kamailio or its MSRP module is missing.
    bool startAndEstablish() { return k.folder.valid() && k.configure() && k.relay.start() && establish(); }

    bool establish()
    {
        our.emplace(true, 1, k.pointAt("secret"));
        a = our->agent->createSession();
        b = our->agent->createSession();
        if (!qor::test::pump_until(
                [&] { return a->state() == SessionState::Ready && b->state() == SessionState::Ready; }))
            return false;
        b->acceptedTypes.emplace_back().parse("application/octet-stream");
        b->listen(a->localPathRecord());
        a->connect(b->localPathRecord());
        return qor::test::pump_until(
            [&] { return a->state() == SessionState::Established && b->state() == SessionState::Established; });
    }
};

// Runs one outgoing transfer, a chunk per outcome, while B's chunks go into a receiver (made from the first
// one, or on the given storage) that `stopAt` bytes in is dropped as a broken download would be. Returns the
// receiver side's handle; the success REPORTs' ranges are added to `reported`.
struct FileRun
{
    int chunksSent = 0;
    BM::RangeSet reported;
    qor::auto_ptr<BM::IncomingTransfer> incoming;
    BM::State outgoing = BM::State::Running;
};

inline FileRun runFile(FilePair& pair, qor::auto_ptr<BM::Storage> source, BM::StorageFactory& factory,
                       qor::auto_ptr<BM::Storage> resumeInto, int64_t stopAt)
{
    FileRun run;
    qor::auto_ptr<BM::Info> info(new BM::Info);
    Core::newMessageId(info->messageId);
    info->contentType.parse("application/octet-stream");
    info->storage = std::move(source);
    const qor::string messageId = info->messageId;
    qor::shared_ptr<BM::OutgoingTransfer::Shared> shared = BM::OutgoingTransfer::Shared::make(std::move(info));
    BM::OutgoingTransfer handle(shared);
    qor::auto_ptr<BM::Sender> sender(new BM::Sender(shared));
    qor::auto_ptr<BM::Receiver> receiver;
    auto intake = [&] {
        while (qor::auto_ptr<Core::Chunk> c = pair.b->takeChunk()) {
            if (c->messageId != messageId || (c->offset == 0 && c->total == 0))
                continue;
            if (!receiver && !run.incoming) {
                if (resumeInto)
                    receiver.reset(new BM::Receiver(std::move(resumeInto), *c));
                else
                    receiver.reset(new BM::Receiver(factory, *c));
                run.incoming = receiver->transfer();
            } else if (receiver) {
                receiver->deliver(*c);
            }
            if (receiver &&
                (receiver->failed() || receiver->completed() || run.incoming->transferredBytes() >= stopAt)) {
                receiver.reset();
                pair.b->abortMessage(messageId);
            }
        }
    };
    bool refused = false;
    while (shared->state == BM::State::Running) {
        const qor::string id = pair.a->sendChunk(sender->chunk(), Core::ReportMode::Yes);
        ++run.chunksSent;
        std::string outcome;
        if (!qor::test::pump_until([&] {
                intake();
                while (qor::auto_ptr<Core::Report> r = pair.a->takeReport()) {
                    if (r->transactionId == id)
                        outcome = Msrp::Test::text(r->statusCode);
                    else if (r->transactionId.empty() && Msrp::Test::text(r->statusCode) == "200")
                        run.reported.add(r->offset, r->offset + r->length);
                    else if (r->transactionId.empty() && r->messageId == messageId)
                        refused = true;
                }
                return !outcome.empty();
            }))
            break;
        // The relay answers each hop; the far end's refusal comes back as a REPORT.
        if (outcome != "200" || refused)
            sender->fail();
        else if (sender->chunk().end == Core::Continuation::More)
            sender->prepareNext();
        else if (sender->chunk().end == Core::Continuation::Complete)
            sender->complete();
        else
            sender->fail();
    }
    // The last success REPORTs trail the last response.
    qor::test::pump_until([&] {
        intake();
        while (qor::auto_ptr<Core::Report> r = pair.a->takeReport())
            if (r->transactionId.empty() && Msrp::Test::text(r->statusCode) == "200")
                run.reported.add(r->offset, r->offset + r->length);
        return run.incoming && run.incoming->shared().state != BM::State::Running &&
               (run.incoming->shared().state != BM::State::Complete || run.reported.length() >= shared->size);
    });
    run.outgoing = shared->state;
    return run;
}

// Writes the folder's "source.bin": `bytes` bytes of a seeded random sequence.
inline void writeSourceFile(const qor::test::temp_folder& files, int64_t bytes)
{
    std::string text(size_t(bytes), '\0');
    std::mt19937 random(7);
    for (char& c : text)
        c = char(random());
    files.write("source.bin", text);
}

// Bytes per second of one whole transfer of the folder's "source.bin" (`bytes` long) through the relay, timed from
// the first chunk until the receiver's file is complete and every success REPORT is in; 0 when it did not complete.
inline double fileRate(FilePair& pair, const qor::test::temp_folder& files, int64_t bytes)
{
    FolderFactory factory(files);
    const auto start = std::chrono::steady_clock::now();
    FileRun run = runFile(
        pair, qor::auto_ptr<BM::Storage>(BM::FileStorage::openForReading(filePath(files, "source.bin")).release()),
        factory, {}, INT64_MAX);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const bool whole = run.outgoing == BM::State::Complete && run.incoming &&
                       run.incoming->shared().state == BM::State::Complete && run.incoming->transferredBytes() == bytes;
    return whole ? double(bytes) / seconds : 0;
}

} // namespace Msrp::Test

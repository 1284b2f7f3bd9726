// A backup of a 50 MiB history with 200 MiB of recordings and attachments into the encrypted backup file, beside
// SQLite's online backup of the same history into a plain file and the same files copied into its blobs by
// incremental blob I/O.
#include "qor_bench_pair.h"

#include "ConfigurationManagement_TestEngine.h"
#include "EventHistory_TestDatabase.h"
#include "EventHistory_TestStorage.h"
#include "qor_test_child.h"
#include "qor_test_folder.h"

#include "EventHistory/EventHistory_Event.h"
#include "core/qor_message_loop.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;
using namespace Softphone::EventHistory;
using clock_type = std::chrono::steady_clock;

constexpr size_t mib = size_t(1) << 20;
constexpr int64_t historyBytes = int64_t(50) * int64_t(mib);
constexpr int recordings = 40;
constexpr size_t recordingBytes = 5 * mib / 2;
constexpr int attachments = 100;
constexpr size_t attachmentBytes = mib;
// The backup's own piece size, which the anchor's blob I/O uses too.
constexpr int chunkSize = 10240;
constexpr const char* password = "backup password";

// The storage tree of one engine: the history and the files it names, made once for the process and removed at its
// end.
struct Seeded
{
    qor::test::temp_folder folder;
    fs::path root;
    fs::path history;
    std::vector<fs::path> files;
};

// Messages of 300-character bodies in 1000 streams, each with its remote user, until the file holds 50 MiB.
void fillHistory(const fs::path& file)
{
    test::Database db(file);
    bool filled = db.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
                          "INSERT INTO Streams(streamKey) SELECT 'single:sip:' || i || '@example.com' FROM n;");
    while (filled && std::stoll(db.value("SELECT page_count * page_size FROM pragma_page_count, pragma_page_size")) <
                         historyBytes)
        filled = db.exec(
            "BEGIN;"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000) "
            "INSERT INTO Events(streamKey,timestamp,eventType,direction,accountId,sender,unread) SELECT "
            "'single:sip:' || (i % 1000 + 1) || '@example.com', 1000 + i * 0.5, 2, 1, 'acc', '', 0 FROM n;"
            "INSERT INTO RemoteUsers(eventId,genericUri,transportUri,displayName,status) SELECT eventId, "
            "'sip:' || (eventId % 1000 + 1) || '@example.com', 'sip:' || (eventId % 1000 + 1) || '@example.com', "
            "'Ann', 0 FROM Events WHERE eventId > (SELECT coalesce(max(eventId), 0) FROM RemoteUsers);"
            "INSERT INTO EventAttributes(eventId,key,type,value) SELECT eventId, 'body', 0, "
            "hex(randomblob(150)) FROM Events WHERE eventId > (SELECT coalesce(max(eventId), 0) FROM "
            "EventAttributes WHERE key = 'body');"
            "COMMIT;");
    if (!filled)
        std::abort();
}

// Called with the benchmark's message loop running: the engine that seeds the tree goes before it returns.
const Seeded& seeded()
{
    static Seeded out;
    static const bool made = [] {
        out.root = out.folder / "root";
        {
            ConfigurationManagement::test::Engine engine(out.root);
            out.history = engine.historyFile();
            fs::create_directories(engine.data / "Attachments");
            for (int i = 0; i < recordings; ++i) {
                const std::string name = "call-" + std::to_string(i);
                EventPointer<Event> call = Event::create(EventType::call, test::userAt("sip:ann@example.com"));
                call->attributes.set(qor::array_const_ref<char>("recording"),
                                     Attribute{Attribute::attachmentFile | Attribute::placeholders,
                                               qor::string(("%recording(" + name + ")%").c_str())});
                Event::ensureStream(call);
                if (!engine.history->saveEvent(*call))
                    std::abort();
                out.files.push_back(engine.data / "Shared" / (name + ".wav"));
                qor::test::write_file(out.files.back(), qor::test::random_bytes(recordingBytes, uint32_t(i + 1)));
            }
            for (int i = 0; i < attachments; ++i) {
                const std::string name = "file-" + std::to_string(i) + ".bin";
                EventPointer<Event> message = Event::create(EventType::message, test::userAt("sip:bob@example.com"));
                message->attributes.setText("body", "see the file");
                message->attachments.push_back({});
                message->attachments[0].attributes.set(
                    qor::array_const_ref<char>("contentPath"),
                    Attribute{Attribute::placeholders, qor::string(("%downloads%/" + name).c_str())});
                Event::ensureStream(message);
                if (!engine.history->saveEvent(*message))
                    std::abort();
                out.files.push_back(engine.data / "Attachments" / name);
                qor::test::write_file(out.files.back(),
                                      qor::test::random_bytes(attachmentBytes, uint32_t(recordings + i + 1)));
            }
        }
        fillHistory(out.history);
        return true;
    }();
    (void)made;
    return out;
}

void removeFile(const fs::path& file)
{
    std::error_code ignored;
    fs::remove(file, ignored);
}

// The anchor: the history's pages into a new plain database by sqlite3_backup, then each file into a zeroblob of a
// row there, piece by piece through sqlite3_blob_write, in one transaction.
bool plainBackup(const Seeded& tree, const fs::path& destination)
{
    sqlite3* source = nullptr;
    sqlite3* target = nullptr;
    bool done = sqlite3_open_v2(tree.history.string().c_str(), &source, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
                sqlite3_open(destination.string().c_str(), &target) == SQLITE_OK;
    if (done) {
        sqlite3_backup* backup = sqlite3_backup_init(target, "main", source, "main");
        done = backup && sqlite3_backup_step(backup, -1) == SQLITE_DONE;
        done = sqlite3_backup_finish(backup) == SQLITE_OK && done;
    }
    sqlite3_stmt* insert = nullptr;
    done = done &&
           sqlite3_exec(target, "BEGIN; CREATE TABLE files (path TEXT, fileData BLOB);", nullptr, nullptr, nullptr) ==
               SQLITE_OK &&
           sqlite3_prepare_v2(target, "INSERT INTO files(path, fileData) VALUES(?, zeroblob(?))", -1, &insert,
                              nullptr) == SQLITE_OK;
    unsigned char buffer[chunkSize];
    for (size_t f = 0; done && f < tree.files.size(); ++f) {
        const std::string path = tree.files[f].string();
        std::FILE* in = std::fopen(path.c_str(), "rb");
        if (!in)
            return false;
        std::fseek(in, 0, SEEK_END);
        const long size = std::ftell(in);
        std::fseek(in, 0, SEEK_SET);
        sqlite3_bind_text(insert, 1, path.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 2, size);
        done = sqlite3_step(insert) == SQLITE_DONE;
        sqlite3_reset(insert);
        sqlite3_blob* blob = nullptr;
        done = done && sqlite3_blob_open(target, "main", "files", "fileData", sqlite3_last_insert_rowid(target), 1,
                                         &blob) == SQLITE_OK;
        for (long offset = 0; done && offset < size; offset += chunkSize) {
            const int count = int(size - offset < chunkSize ? size - offset : chunkSize);
            done = std::fread(buffer, 1, size_t(count), in) == size_t(count) &&
                   sqlite3_blob_write(blob, buffer, count, int(offset)) == SQLITE_OK;
        }
        sqlite3_blob_close(blob);
        std::fclose(in);
    }
    sqlite3_finalize(insert);
    done = done && sqlite3_exec(target, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(target);
    sqlite3_close(source);
    return done;
}

// Every kind of the backup (the settings and rules, pictures, the history with its files) through the facility,
// from the call until its success arrives on the loop, beside the anchor; each round starts with no file at the
// destination. Counters in milliseconds; ratio = anchor ÷ ours.
void Backup50MiBHistory200MiBFiles_vs_sqlite3_backup_and_blob_io(benchmark::State& state)
{
    qor::message_loop loop;
    const Seeded& tree = seeded();
    ConfigurationManagement::test::Engine engine(tree.root);
    ConfigurationManagement::Default facility(engine.host());
    const fs::path ours = tree.folder / "backup.db";
    const fs::path anchor = tree.folder / "plain.db";
    const uint32_t kinds[] = {ConfigurationManagement::Configurations, ConfigurationManagement::QuickDialImages,
                              ConfigurationManagement::CallEventHistory};
    bool failed = false;
    const auto oursRound = [&] {
        removeFile(ours);
        std::optional<bool> outcome;
        const auto started = clock_type::now();
        if (facility.backup(password, ConfigurationManagement::test::pathOf(ours), kinds,
                            qor::callback<void()>([&outcome] { outcome = true; }),
                            qor::callback<void()>([&outcome] { outcome = false; })))
            ConfigurationManagement::test::awaitOutcome(outcome);
        const double spent = qor_bench::nanoseconds_of_span(clock_type::now() - started) / 1e6;
        failed = failed || outcome != true;
        return spent;
    };
    const auto anchorRound = [&] {
        removeFile(anchor);
        removeFile(anchor.string() + "-journal");
        const auto started = clock_type::now();
        failed = !plainBackup(tree, anchor) || failed;
        return qor_bench::nanoseconds_of_span(clock_type::now() - started) / 1e6;
    };
    const auto [ours_ms, anchor_ms] = qor_bench::hidden::medians_in_turns(state, oursRound, anchorRound);
    removeFile(ours);
    removeFile(anchor);
    if (failed) {
        state.SkipWithError("a backup failed");
        return;
    }
    const double ratio = anchor_ms / ours_ms;
    qor_bench::hidden::report(state, "ours_ms", ours_ms, "anchor_ms", anchor_ms, ratio, "target", 0.5, ratio >= 0.5);
}
BENCHMARK(Backup50MiBHistory200MiBFiles_vs_sqlite3_backup_and_blob_io)->Unit(benchmark::kMillisecond)->Iterations(6);
} // namespace

/*
 * Measures reading and writing JSON, and decoding BSON, beside nlohmann and RapidJSON, by time,
 * heap blocks and peak resident memory. Most rows draw on one generated contact list, which is
 * built on first use and then shared; the one-contact text and the reordered text are derived from
 * it. Paired rows run both libraries within one benchmark with heap counting paused, while the
 * block and memory rows need that counting active. The last rows build one large object from keys
 * in three different orders.
 */
#include "qor_bench_heap.h"
#include "qor_bench_keys.h"
#include "qor_bench_pair.h"
#include "text/qor_bson.h"
#include "text/qor_json.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
// About 10 MB of contacts as a contact source returns them: mostly short texts, some numbers,
// nested lists of addresses, a few escapes and non-ASCII names.
const std::string& contact_document()
{
    static const std::string text = [] {
        static const char* const first_names[] = {"Anna", "Jörg", "Zoë", "Łukasz", "Mei", "Ömer", "José", "Sam"};
        static const char* const last_names[] = {"Berg", "Núñez", "O'Neil", "Kowalski", "Chen", "Smith", "Lee"};
        static const char* const companies[] = {"Acme \"Works\"", "Nordwind AG", "北京贸易", "Example Ltd.", ""};
        // The fixed seed and the plain modulo give the same document on every run, as the
        // generator's sequence is set by the standard. One more random() call or name changes all
        // that follows, including which contact one_contact_document finds, if any.
        std::mt19937 random(42);
        auto pick = [&](auto& items) { return items[random() % std::size(items)]; };

        qor::json::value root;
        qor::json::array& contacts = root.as_dict()["contacts"].as_array();
        int32_t size = 0;
        for (int32_t i = 0; size < 10'000'000; ++i) {
            // This reference is used only until the next contact is appended, which may move the
            // array's elements.
            qor::json::value& contact = contacts.emplace_back();
            qor::json::dict& c = contact.as_dict();
            const std::string first = pick(first_names);
            const std::string last = pick(last_names);
            c["id"] = qor::array_const_ref<char>(("c-" + std::to_string(random()) + "-" + std::to_string(i)).c_str());
            c["firstName"] = first.c_str();
            c["lastName"] = last.c_str();
            c["displayName"] = (first + " " + last).c_str();
            c["company"] = pick(companies);
            c["favorite"].as_bool() = random() % 7 == 0;
            // Values near 1.7 * 10^12 don't fit 32 bits, so they take the readers' 64-bit path.
            c["lastModified"].as_int64() = 1'700'000'000'000 + int64_t(random() % 100'000'000);
            // Eighths are exact in binary, from 0 to 124.875, so their decimal text is short and
            // loses nothing.
            c["presenceScore"].as_real() = double(random() % 1000) / 8.0;
            qor::json::array& emails = c["emails"].as_array();
            for (uint32_t e = 0, n = uint32_t(1 + random() % 3); e < n; ++e) {
                qor::json::dict& email = emails.emplace_back().as_dict();
                email["type"] = e == 0 ? "work" : "home";
                email["address"] = (first + "." + last + std::to_string(e) + "@example.com").c_str();
            }
            qor::json::array& phones = c["phones"].as_array();
            // From 0 to 3 phones, so some contacts carry an empty array; emails number from 1 to
            // 3. The count is drawn once, before the loop, and not at each test.
            for (uint32_t p = 0, n = random() % 4; p < n; ++p) {
                qor::json::dict& phone = phones.emplace_back().as_dict();
                phone["type"] = p == 0 ? "mobile" : "office";
                phone["number"] = ("+49 30 " + std::to_string(1'000'000 + random() % 9'000'000)).c_str();
                phone["primary"].as_bool() = p == 0;
            }
            // Every fifth contact has a note with a line break, quotes and a non-ASCII dash, which
            // makes readers and writers leave their path for plain text. The other notes are
            // empty.
            c["notes"] = i % 5 == 0 ? "Met at the fair.\nCall back in Q3 \u2013 ask for \"pricing\"." : "";
            // Counts the contact's own text plus one byte for its comma. The loop ends with the
            // contact that reaches 10,000,000, so the document ends up a little above that size.
            size += qor::json::writer(contact, "").text().size() + 1;
        }
        const qor::string written = qor::json::writer(root, "").text();
        return std::string(written.data(), size_t(written.size()));
    }();
    return text;
}

// The first contact of the list whose text is 501 bytes: one web-service answer for one contact.
const std::string& one_contact_document()
{
    static const std::string text = [] {
        qor::json::value list;
        const std::string& all = contact_document();
        // The search works on the parsed list, so it goes by the text that the writer gives for a
        // contact by itself.
        list.parse(qor::array_const_ref<char>(all.data(), int32_t(all.size())));
        for (const qor::json::value& contact : list.get_dict().get("contacts").get_array()) {
            const qor::string written = qor::json::writer(contact, "").text();
            if (written.size() == 501)
                return std::string(written.data(), size_t(written.size()));
        }
        // Reached when no contact has exactly 501 bytes. The empty text is then a parse error for
        // RapidJSON and an exception from nlohmann, so a change to the generated data has to keep
        // one such contact.
        return std::string();
    }();
    return text;
}

// The view doesn't own the text, which must outlive it, and its length has to fit a signed 32-bit
// integer.
qor::array_const_ref<char> view_of(const std::string& text)
{
    return qor::array_const_ref<char>(text.data(), int32_t(text.size()));
}

// A value's text with each object's keys in the order a contact server writes its fields, not sorted.
void write_in_server_order(std::string& out, const qor::json::value& v)
{
    static const char* const order[] = {
        "contacts",      "id",     "firstName", "lastName", "displayName", "company", "favorite", "lastModified",
        "presenceScore", "emails", "phones",    "notes",    "type",        "address", "number",   "primary"};
    // The rank is the key's index in the table: "id" gives 1 and "address" 13. A key that isn't
    // listed gets 16, the table's size, and so goes after the listed ones. One table serves
    // contacts, emails and phones alike.
    const auto rank = [](const qor::json::key& key) {
        return std::find_if(std::begin(order), std::end(order),
                            [&](const char* name) { return key == qor::array_const_ref<char>(name); }) -
               std::begin(order);
    };
    switch (v.kind()) {
    case qor::json::value_kind::array: {
        out += '[';
        for (const qor::json::value& item : v.get_array()) {
            write_in_server_order(out, item);
            out += ',';
        }
        // Each item leaves a comma behind, so the last one is taken off. For an empty array the
        // last character is still '[' and nothing is removed.
        if (out.back() == ',')
            out.pop_back();
        out += ']';
        return;
    }
    case qor::json::value_kind::dict: {
        // Pointers are sorted rather than entries, since the tree is const; they stay valid
        // because nothing changes it during the call.
        std::vector<const qor::json::dict::entry*> entries;
        for (const qor::json::dict::entry& e : v.get_dict())
            entries.push_back(&e);
        // Stable, so that keys of equal rank, those outside the table, keep the order in which the
        // object lists them.
        std::stable_sort(entries.begin(), entries.end(),
                         [&](const auto* a, const auto* b) { return rank(a->key) < rank(b->key); });
        out += '{';
        for (const qor::json::dict::entry* e : entries) {
            out += '"';
            // Keys are copied without escaping, which suits the plain field names of the contact
            // list. A key with a quote or backslash would need more.
            out.append(e->key.data(), size_t(e->key.size()));
            out += "\":";
            write_in_server_order(out, e->value);
            out += ',';
        }
        if (out.back() == ',')
            out.pop_back();
        out += '}';
        return;
    }
    default: {
        // Scalars go through the writer, so that texts get the same escapes as in the sorted
        // document.
        const qor::string text = qor::json::writer(v, "").text();
        out.append(text.data(), size_t(text.size()));
        return;
    }
    }
}

// The contact list with the same content, its keys in the servers' order.
const std::string& unordered_contact_document()
{
    static const std::string text = [] {
        qor::json::value list;
        list.parse(view_of(contact_document()));
        std::string out;
        write_in_server_order(out, list);
        return out;
    }();
    return text;
}

// The pairs: a read and the release of what it built, ours and the anchor's in turns, the heap
// counters paused so that both pay for the heap alone.
void read_pair(benchmark::State& state, const std::string& text, bool rapidjson, double target)
{
    const qor_bench::heap_counting_paused pause;
    const auto ours = [&] {
        // The tree lives and dies inside the lambda, which puts its release into the timed span.
        // The same holds for the two anchors.
        qor::json::value v;
        if (!v.parse(view_of(text)))
            state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(v);
    };
    if (rapidjson) {
        qor_bench::compare_with_anchor(
            state, ours,
            [&] {
                rapidjson::Document v;
                // Parses from a const buffer, so RapidJSON copies the strings and the text stays
                // intact for the next round.
                v.Parse(text.data(), text.size());
                if (v.HasParseError())
                    state.SkipWithError("parse failed");
                benchmark::DoNotOptimize(v);
            },
            target);
    } else {
        qor_bench::compare_with_anchor(
            state, ours,
            [&] {
                // Needs no check for failure: nlohmann's parse throws on bad input.
                nlohmann::json v = nlohmann::json::parse(text);
                benchmark::DoNotOptimize(v);
            },
            target);
    }
    // Doubled because both libraries read the text in an iteration; the byte rate is thus that of
    // the two together.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()) * 2);
}

void json_read_vs_rapidjson(benchmark::State& state)
{
    read_pair(state, contact_document(), true, 0.6);
}
BENCHMARK(json_read_vs_rapidjson)->Unit(benchmark::kMillisecond);

// The same contacts with their keys as servers send them, which the reader puts in order.
void json_read_unordered_vs_rapidjson(benchmark::State& state)
{
    read_pair(state, unordered_contact_document(), true, 0.8);
}
BENCHMARK(json_read_unordered_vs_rapidjson)->Unit(benchmark::kMillisecond);

void json_read_vs_nlohmann(benchmark::State& state)
{
    read_pair(state, contact_document(), false, 2.0);
}
BENCHMARK(json_read_vs_nlohmann)->Unit(benchmark::kMillisecond);

void json_read_contact_vs_rapidjson(benchmark::State& state)
{
    // With about 500 bytes, the fixed cost of setting up and releasing a document weighs far more
    // than in the 10 MB rows.
    read_pair(state, one_contact_document(), true, 0.4);
}
BENCHMARK(json_read_contact_vs_rapidjson);

void json_read_contact_vs_nlohmann(benchmark::State& state)
{
    read_pair(state, one_contact_document(), false, 2.0);
}
BENCHMARK(json_read_contact_vs_nlohmann);

// The heap blocks one read of the contact list takes, against the least its layout needs: one per text of
// 4 bytes or more (3 fit inline), one per key longer than a key holds and one per object and array.
int64_t least_blocks(const qor::json::value& v)
{
    // Walks the finished tree and adds up the minimum. For {"type":"work","address":"a@b"} with
    // both keys held inline it gives 2: one for the object, one for "work", none for the three
    // bytes of "a@b".
    switch (v.kind()) {
    case qor::json::value_kind::string:
        return v.get_string().size() >= 4 ? 1 : 0;
    case qor::json::value_kind::array: {
        // The array itself counts as one even when it's empty.
        int64_t n = 1;
        for (const qor::json::value& item : v.get_array())
            n += least_blocks(item);
        return n;
    }
    case qor::json::value_kind::dict: {
        int64_t n = 1;
        for (const qor::json::dict::entry& e : v.get_dict())
            n += (e.key.size() > qor::json::key::inline_capacity ? 1 : 0) + least_blocks(e.value);
        return n;
    }
    default:
        return 0;
    }
}

void json_read_heap_blocks(benchmark::State& state)
{
    // Fetched before the counter is read, as generating the document would otherwise add its own
    // blocks.
    const std::string& text = contact_document();
    int64_t blocks = 0;
    int64_t bound = 0;
    for (auto _ : state) {
        const int64_t before = qor_bench::heap_allocations.load();
        qor::json::value v;
        v.parse(view_of(text));
        // Taken while the tree is still alive and before the bound is worked out. The difference
        // counts blocks taken, so temporary ones that the parser has already released are
        // included.
        blocks = qor_bench::heap_allocations.load() - before;
        bound = least_blocks(v);
    }
    state.counters["heap_blocks"] = double(blocks);
    state.counters["bound"] = double(bound);
    char label[64];
    // The label carries the verdict; going past the bound doesn't mark the row as failed.
    std::snprintf(label, sizeof label, "%s", blocks <= bound ? "within the bound" : "PAST THE BOUND");
    state.SetLabel(label);
}
BENCHMARK(json_read_heap_blocks)->Iterations(1)->Unit(benchmark::kMillisecond);

// RapidJSON's pool takes its chunks through this, so that its heap calls are counted as ours are.
struct counting_allocator
{
    // Part of RapidJSON's allocator interface: it says that blocks must be handed back through
    // Free.
    static const bool kNeedFree = true;
    void* Malloc(size_t size) { return size ? qor_bench::counted(std::malloc(size)) : nullptr; }
    // The old size that RapidJSON passes is left unnamed and unused; the copy is bounded by what
    // the old block can hold. Growing from 24 usable bytes to 64 copies 24, shrinking from 64 to
    // 16 copies 16.
    void* Realloc(void* block, size_t, size_t size)
    {
        if (size == 0) {
            Free(block);
            return nullptr;
        }
        // A new block through Malloc instead of std::realloc, so that each resize counts as a heap
        // call. The old block can be freed only after the copy.
        void* grown = Malloc(size);
        if (grown && block)
            std::memcpy(grown, block, std::min(size, malloc_usable_size(block)));
        Free(block);
        return grown;
    }
    // Static because RapidJSON calls it through the type, without an allocator object.
    static void Free(void* block) { qor_bench::uncounted(block); }
};
using counted_document =
    rapidjson::GenericDocument<rapidjson::UTF8<>, rapidjson::MemoryPoolAllocator<counting_allocator>,
                               counting_allocator>;

// A field of /proc/self/status, in KiB.
int64_t status_kib(const char* field)
{
    // The result is -1 both when the file can't be opened and when no line starts with the field.
    FILE* status = std::fopen("/proc/self/status", "r");
    if (!status)
        return -1;
    char line[256];
    int64_t kib = -1;
    // The field is passed with its colon, so the prefix matches one whole name. The number is read
    // right behind it: atoll skips the blanks and stops at the unit, so "VmRSS:   1234 kB" gives
    // 1234.
    const size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, status))
        if (std::strncmp(line, field, n) == 0)
            kib = std::atoll(line + n);
    std::fclose(status);
    return kib;
}

// Sent through a pipe as raw bytes, so it has to stay trivially copyable, without pointers or
// owning members. The -1 defaults stand for "not measured".
struct read_memory
{
    double peak_growth_mib = -1;
    int64_t heap_calls = -1;
};

// One read in a child of this process, which starts with the heap given back to the system and the peak
// reset: how far the resident size rose above where it started, and the blocks taken meanwhile.
template <typename Read>
read_memory measure_in_child(Read read)
{
    read_memory result;
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0)
        return result;
    // A child of its own keeps one reader's freed heap and peak from affecting the other's
    // figures. It inherits the document's pages, so the text is there without being built again.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_ends[0]);
        ::malloc_trim(0);
        // Writing to clear_refs resets the peak that VmHWM reports; without it, the peak would
        // still contain what the process held earlier.
        if (FILE* clear = std::fopen("/proc/self/clear_refs", "w")) {
            std::fputs("5", clear);
            std::fclose(clear);
        }
        read_memory measured;
        // The baseline comes after the trim and the reset. Taken earlier, it would include memory
        // that is given back before the read, and the growth would come out too small.
        const int64_t before = status_kib("VmRSS:");
        const int64_t calls = qor_bench::heap_allocations.load();
        read();
        measured.heap_calls = qor_bench::heap_allocations.load() - calls;
        // Uses the peak, not the current size, as the tree is already released when read()
        // returns. A baseline of 40960 KiB and a peak of 61440 KiB make 20 MiB.
        measured.peak_growth_mib = double(status_kib("VmHWM:") - before) / 1024.0;
        // The record is small enough for the pipe's buffer, so the child doesn't wait for the
        // parent. It then leaves by _exit, which skips exit handlers and doesn't flush output
        // buffers copied from the parent a second time.
        const ssize_t written = ::write(pipe_ends[1], &measured, sizeof measured);
        ::_exit(written == ssize_t(sizeof measured) ? 0 : 1);
    }
    ::close(pipe_ends[1]);
    if (child > 0) {
        // The parent has closed its own write end by now, so a child that dies early ends this
        // read instead of blocking it. Anything but a full record is replaced by the -1 defaults.
        if (::read(pipe_ends[0], &result, sizeof result) != ssize_t(sizeof result))
            result = read_memory();
        // Waiting collects the ended child, which would otherwise remain as a zombie; the status
        // itself isn't used.
        int status = 0;
        ::waitpid(child, &status, 0);
    }
    ::close(pipe_ends[0]);
    return result;
}

// The 10 MB read's peak resident growth and heap calls beside RapidJSON's DOM; the ratio is ours over
// RapidJSON's peak growth, at most 1.3 as the target.
void json_read_memory_vs_rapidjson(benchmark::State& state)
{
    // Must come before the first fork: built inside a child, the document would count towards that
    // child's growth and heap calls.
    const std::string& text = contact_document();
    std::vector<double> ours_peaks;
    std::vector<double> anchor_peaks;
    read_memory ours;
    read_memory anchor;
    for (auto _ : state) {
        ours = measure_in_child([&] {
            qor::json::value v;
            v.parse(view_of(text));
            benchmark::DoNotOptimize(v);
        });
        anchor = measure_in_child([&] {
            // Takes both the pool's chunks and the parse stack from counting_allocator, so the
            // call count covers the whole read.
            counted_document v;
            v.Parse(text.data(), text.size());
            benchmark::DoNotOptimize(v);
        });
        ours_peaks.push_back(ours.peak_growth_mib);
        anchor_peaks.push_back(anchor.peak_growth_mib);
    }
    const double ours_peak = qor_bench::hidden::median(ours_peaks);
    const double anchor_peak = qor_bench::hidden::median(anchor_peaks);
    // A median of -1 or 0 gives no usable ratio, so the row ends here, before the division.
    if (ours_peak <= 0 || anchor_peak <= 0) {
        state.SkipWithError("no resident figures");
        return;
    }
    // The heap calls are those of the last iteration, whereas the peaks are medians over all five.
    state.counters["ours_heap_calls"] = double(ours.heap_calls);
    state.counters["anchor_heap_calls"] = double(anchor.heap_calls);
    const double ratio = ours_peak / anchor_peak;
    qor_bench::hidden::report(state, "ours_peak_mib", ours_peak, "anchor_peak_mib", anchor_peak, ratio,
                              "target at most", 1.3, ratio <= 1.3);
}
BENCHMARK(json_read_memory_vs_rapidjson)->Iterations(5)->Unit(benchmark::kMillisecond);

void json_read_qor(benchmark::State& state)
{
    const std::string& text = contact_document();
    for (auto _ : state) {
        // Building and releasing the tree are both timed, as in the two rows that follow. Heap
        // counting isn't paused here, unlike in the paired rows.
        qor::json::value v;
        if (!v.parse(qor::array_const_ref<char>(text.data(), int32_t(text.size()))))
            state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(json_read_qor)->Unit(benchmark::kMillisecond);

void json_read_nlohmann(benchmark::State& state)
{
    const std::string& text = contact_document();
    for (auto _ : state) {
        nlohmann::json v = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(json_read_nlohmann)->Unit(benchmark::kMillisecond);

void json_read_rapidjson(benchmark::State& state)
{
    const std::string& text = contact_document();
    for (auto _ : state) {
        rapidjson::Document v;
        v.Parse(text.data(), text.size());
        if (v.HasParseError())
            state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(json_read_rapidjson)->Unit(benchmark::kMillisecond);

void json_write_qor(benchmark::State& state)
{
    const std::string& text = contact_document();
    qor::json::value v;
    // The tree is built once, ahead of the loop, so only writing is timed.
    v.parse(qor::array_const_ref<char>(text.data(), int32_t(text.size())));
    for (auto _ : state) {
        qor::json::writer w(v, "");
        benchmark::DoNotOptimize(w.text().data());
    }
    // The rate uses the length of the input text in all three writing rows, which keeps them
    // comparable even where a library formats a value differently.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(json_write_qor)->Unit(benchmark::kMillisecond);

void json_write_nlohmann(benchmark::State& state)
{
    const std::string& text = contact_document();
    const nlohmann::json v = nlohmann::json::parse(text);
    for (auto _ : state) {
        std::string out = v.dump();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(json_write_nlohmann)->Unit(benchmark::kMillisecond);

void json_write_rapidjson(benchmark::State& state)
{
    const std::string& text = contact_document();
    rapidjson::Document v;
    v.Parse(text.data(), text.size());
    for (auto _ : state) {
        // A fresh buffer per iteration, so that its growth is paid for each time, as with the
        // strings of the other writers.
        rapidjson::StringBuffer out;
        rapidjson::Writer<rapidjson::StringBuffer> writer(out);
        v.Accept(writer);
        benchmark::DoNotOptimize(out.GetString());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(json_write_rapidjson)->Unit(benchmark::kMillisecond);

// The pairs: the tree read from the text written out again, ours and RapidJSON's Writer<StringBuffer> in turns.
void write_pair(benchmark::State& state, const std::string& text, double target)
{
    qor::json::value ours;
    ours.parse(view_of(text));
    rapidjson::Document theirs;
    theirs.Parse(text.data(), text.size());
    // Set after both trees are built and held until the comparison ends, so it covers the timed
    // writing alone.
    const qor_bench::heap_counting_paused pause;
    qor_bench::compare_with_anchor(
        state,
        [&] {
            qor::json::writer w(ours, "");
            benchmark::DoNotOptimize(w.text().data());
        },
        [&] {
            rapidjson::StringBuffer out;
            rapidjson::Writer<rapidjson::StringBuffer> writer(out);
            theirs.Accept(writer);
            benchmark::DoNotOptimize(out.GetString());
        },
        target);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()) * 2);
}

void json_write_vs_rapidjson(benchmark::State& state)
{
    write_pair(state, contact_document(), 0.8);
}
BENCHMARK(json_write_vs_rapidjson)->Unit(benchmark::kMillisecond);

// One contact's text, which stays in the caches: what the writing itself costs beside RapidJSON's.
void json_write_contact_vs_rapidjson(benchmark::State& state)
{
    write_pair(state, one_contact_document(), 0.8);
}
BENCHMARK(json_write_contact_vs_rapidjson);

// One object of 40 000 members (about 560 KB) whose keys arrive in the benchmark's order, as a
// server may send them: building it must cost about the same in any order.
constexpr int many_keys = 40000;

const std::string& many_keys_document(int order)
{
    return qor_bench::made_once_per_order<std::string>(order, many_keys, [](const std::vector<std::string>& keys) {
        std::string text = "{";
        for (const std::string& key : keys)
            text += "\"" + key + "\":\"value of " + key + "\",";
        // Replaces the last member's comma with the closing brace. This relies on at least one
        // key; with none, it would overwrite the opening brace.
        text.back() = '}';
        return text;
    });
}

void json_object_keys_qor(benchmark::State& state)
{
    // The lambda reports whether the build worked. Comparing the member count as well catches keys
    // that were lost or merged, which a successful parse alone wouldn't show.
    qor_bench::build_in_order(state, many_keys_document, many_keys, [](const std::string& text) {
        qor::json::value v;
        return v.parse(qor::array_const_ref<char>(text.data(), int32_t(text.size()))) &&
               v.get_dict().size() == many_keys;
    });
}
// The range gives the orders 0, 1 and 2, each as a row of its own.
BENCHMARK(json_object_keys_qor)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// nlohmann's objects are ordered trees: the reference for a build that does not care about order.
void json_object_keys_nlohmann(benchmark::State& state)
{
    qor_bench::build_in_order(state, many_keys_document, many_keys,
                              [](const std::string& text) { return nlohmann::json::parse(text).size() == many_keys; });
}
BENCHMARK(json_object_keys_nlohmann)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// The same members as one BSON document, written in the benchmark's order rather than the encoder's.
const std::vector<unsigned char>& many_keys_bson(int order)
{
    using bytes_type = std::vector<unsigned char>;
    return qor_bench::made_once_per_order<bytes_type>(order, many_keys, [](const std::vector<std::string>& keys) {
        // Four bytes are set aside for the document's total length, which is known only at the
        // end.
        bytes_type bytes(4);
        for (const std::string& key : keys) {
            const std::string value = "value of " + key;
            // BSON counts the closing zero in a text's length, so the 11 bytes of "value of k1"
            // are stored as 12.
            const int32_t length = int32_t(value.size()) + 1;
            // An element is its type byte, here the one for a string, then the key with a closing
            // zero, the length and the text with its own zero.
            bytes.push_back(0x02);
            bytes.insert(bytes.end(), key.begin(), key.end());
            bytes.push_back(0);
            // Copies the integer as it lies in memory. BSON lengths are little-endian, so this
            // fits hosts with that byte order.
            const auto* l = reinterpret_cast<const unsigned char*>(&length);
            bytes.insert(bytes.end(), l, l + 4);
            bytes.insert(bytes.end(), value.begin(), value.end());
            bytes.push_back(0);
        }
        bytes.push_back(0);
        // Taken after the closing zero is added, since the total includes that byte and the four
        // length bytes; a document without elements would have 5.
        const int32_t total = int32_t(bytes.size());
        std::memcpy(bytes.data(), &total, 4);
        return bytes;
    });
}

void bson_decode_keys_qor(benchmark::State& state)
{
    qor_bench::build_in_order(state, many_keys_bson, many_keys, [](const std::vector<unsigned char>& bytes) {
        qor::json::value v;
        return qor::bson::decode(qor::array_const_ref<unsigned char>(bytes.data(), int32_t(bytes.size())), v) &&
               v.get_dict().size() == many_keys;
    });
}
BENCHMARK(bson_decode_keys_qor)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void bson_decode_keys_nlohmann(benchmark::State& state)
{
    qor_bench::build_in_order(state, many_keys_bson, many_keys, [](const std::vector<unsigned char>& bytes) {
        // Malformed input makes from_bson throw, so only the member count is left to compare.
        return nlohmann::json::from_bson(bytes).size() == many_keys;
    });
}
BENCHMARK(bson_decode_keys_nlohmann)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
} // namespace

/*
 * Compares qor's JSON and BSON code with nlohmann and, for plain JSON, with rapidjson. The read
 * and write benchmarks share one large generated contact document, and each reports bytes per
 * second against the size of that text. The many-key benchmarks build one object of 40000 members
 * from JSON or BSON input and hand a build-and-check lambda to qor_bench::build_in_order, with the
 * key order chosen by the benchmark argument. Input is prepared before the timing loops, so only
 * parsing or writing is measured there.
 */
#include "qor_bench_keys.h"
#include "text/qor_bson.h"
#include "text/qor_json.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{
// About 10 MB of contacts as a contact source returns them: mostly short texts, some numbers,
// nested lists of addresses, a few escapes and non-ASCII names.
const std::string& contact_document()
{
    // Built on the first call and kept for the whole run. The benchmarks fetch it ahead of their
    // loops, so generating it is not timed.
    static const std::string text = [] {
        static const char* const first_names[] = {"Anna", "Jörg", "Zoë", "Łukasz", "Mei", "Ömer", "José", "Sam"};
        static const char* const last_names[] = {"Berg", "Núñez", "O'Neil", "Kowalski", "Chen", "Smith", "Lee"};
        static const char* const companies[] = {"Acme \"Works\"", "Nordwind AG", "北京贸易", "Example Ltd.", ""};
        // The fixed seed makes the document the same on each run, which keeps results comparable.
        // Adding, removing or reordering a random() call changes the contacts that follow it.
        std::mt19937 random(42);
        auto pick = [&](auto& items) { return items[random() % std::size(items)]; };

        qor::json::value root;
        qor::json::array& contacts = root.as_dict()["contacts"].as_array();
        int32_t size = 0;
        // The loop ends on the text size reached and not on a number of contacts; i only numbers
        // the ids and selects which contacts get notes.
        for (int32_t i = 0; size < 10'000'000; ++i) {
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
            c["lastModified"].as_int64() = 1'700'000'000'000 + int64_t(random() % 100'000'000);
            // Eighths are exact in binary, so the texts stay short: 999 / 8.0 is 124.875.
            c["presenceScore"].as_real() = double(random() % 1000) / 8.0;
            qor::json::array& emails = c["emails"].as_array();
            // One to three addresses, the first of them "work" and the others "home".
            for (uint32_t e = 0, n = uint32_t(1 + random() % 3); e < n; ++e) {
                qor::json::dict& email = emails.emplace_back().as_dict();
                email["type"] = e == 0 ? "work" : "home";
                email["address"] = (first + "." + last + std::to_string(e) + "@example.com").c_str();
            }
            qor::json::array& phones = c["phones"].as_array();
            // Zero to three phones, so some contacts carry an empty list.
            for (uint32_t p = 0, n = random() % 4; p < n; ++p) {
                qor::json::dict& phone = phones.emplace_back().as_dict();
                phone["type"] = p == 0 ? "mobile" : "office";
                phone["number"] = ("+49 30 " + std::to_string(1'000'000 + random() % 9'000'000)).c_str();
                phone["primary"].as_bool() = p == 0;
            }
            // Every fifth contact gets a note with a line break, quotes and a non-ASCII dash, so
            // that readers and writers have escapes to handle; the others get an empty string.
            c["notes"] = i % 5 == 0 ? "Met at the fair.\nCall back in Q3 \u2013 ask for \"pricing\"." : "";
            // Only the new contact is written to measure it, as writing the whole root each time
            // would make generation quadratic. The 1 stands for the comma between contacts; the
            // enclosing object is not counted, so the final text is slightly larger than the sum.
            size += qor::json::writer(contact, "").text().size() + 1;
        }
        const qor::string written = qor::json::writer(root, "").text();
        return std::string(written.data(), size_t(written.size()));
    }();
    return text;
}

void json_read_qor(benchmark::State& state)
{
    const std::string& text = contact_document();
    for (auto _ : state) {
        // Declared inside the loop, so freeing the parsed tree is timed along with building it.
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
        // Malformed text makes parse throw, so there is no result to test here as in the other two
        // readers.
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
        // Parses from a const buffer, so the shared text stays intact for the next iteration and
        // the next benchmark.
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
    // Parsed once ahead of the loop: only the writing is measured.
    v.parse(qor::array_const_ref<char>(text.data(), int32_t(text.size())));
    for (auto _ : state) {
        qor::json::writer w(v, "");
        benchmark::DoNotOptimize(w.text().data());
    }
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
        // A fresh buffer per iteration, so its growth is part of the cost, as it is for the string
        // that dump() returns.
        rapidjson::StringBuffer out;
        rapidjson::Writer<rapidjson::StringBuffer> writer(out);
        v.Accept(writer);
        benchmark::DoNotOptimize(out.GetString());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(json_write_rapidjson)->Unit(benchmark::kMillisecond);
// One object of 40 000 members (about 560 KB) whose keys arrive in the benchmark's order, as a
// server may send them: building it must cost about the same in any order.
constexpr int many_keys = 40000;

const std::string& many_keys_document(int order)
{
    return qor_bench::made_once_per_order<std::string>(order, many_keys, [](const std::vector<std::string>& keys) {
        std::string text = "{";
        // Keys go in without escaping, so they must not hold quotes, backslashes or control
        // characters.
        for (const std::string& key : keys)
            text += "\"" + key + "\":\"value of " + key + "\",";
        // Turns the last comma into the closing brace: {"a":"value of a", ends as {"a":"value of
        // a"}. This needs at least one key, or the opening brace would be overwritten.
        text.back() = '}';
        return text;
    });
}

void json_object_keys_qor(benchmark::State& state)
{
    qor_bench::build_in_order(state, many_keys_document, many_keys, [](const std::string& text) {
        qor::json::value v;
        // The member count is checked as well as the parse result, so a lost or merged key fails
        // the build. The dictionary is only looked at once parse has succeeded.
        return v.parse(qor::array_const_ref<char>(text.data(), int32_t(text.size()))) &&
               v.get_dict().size() == many_keys;
    });
}
// Registers the arguments 0, 1 and 2, one run for each key order.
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
        // Four bytes are held free for the document length, which is known only at the end.
        bytes_type bytes(4);
        for (const std::string& key : keys) {
            const std::string value = "value of " + key;
            // A BSON string length includes the terminating zero. For the key "k1" the value
            // "value of k1" has 11 characters, so 12 is stored and the element takes 1 + 3 + 4 +
            // 12 = 20 bytes.
            const int32_t length = int32_t(value.size()) + 1;
            bytes.push_back(0x02);
            // The key is stored as a zero-terminated name, so it must not contain a zero byte
            // itself.
            bytes.insert(bytes.end(), key.begin(), key.end());
            bytes.push_back(0);
            // Copies the integer's bytes as they lie in memory, which matches BSON's little-endian
            // order on a little-endian host.
            const auto* l = reinterpret_cast<const unsigned char*>(&length);
            bytes.insert(bytes.end(), l, l + 4);
            bytes.insert(bytes.end(), value.begin(), value.end());
            bytes.push_back(0);
        }
        bytes.push_back(0);
        // The total is taken after the closing zero is appended, since it covers that byte and the
        // length field itself.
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
        // from_bson throws on malformed input, so only the member count is left to compare.
        return nlohmann::json::from_bson(bytes).size() == many_keys;
    });
}
BENCHMARK(bson_decode_keys_nlohmann)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
} // namespace

// The web-service source answering the store's blocks question for 4096 blocks from a cache file of 10^5 contacts
// (the file read and decoded, the contacts divided into blocks, the answer delivered from the loop), beside qor
// reading and decoding the same file alone.
#include "qor_bench_pair.h"

#include "Contacts/Contacts_WebServiceSource.h"
#include "Contacts_TestWsConversion.h"
#include "core/qor_message_loop.h"
#include "files/qor_filesystem2_common.h"
#include "qor_test_folder.h"
#include "text/qor_bson.h"

#include <benchmark/benchmark.h>

#include <string>

namespace
{
constexpr int32_t contactCount = 100000;

qor::array_const_ref<char> view(const std::string& s)
{
    return qor::array_const_ref<char>(s.data(), int32_t(s.size()));
}

// Answers from its cache file alone.
class CachedSource : public Softphone::Contacts::Source::WebService
{
public:
    explicit CachedSource(qor::filesystem2::path file) : WebService("ws", std::move(file)) {}
};

void WsSource_blocks4096_from_100k_cache_vs_qor_bson_load(benchmark::State& state)
{
    using namespace Softphone::Contacts;
    qor::message_loop loop;
    qor::test::temp_folder folder;
    qor::filesystem2::path file;
    file.parse_utf8(view(folder.path("webServiceContacts.bson")));
    {
        // The cache as a download of 10^5 contacts leaves it: converted records with their checksums.
        std::string body = R"({"contacts":[)";
        for (int32_t i = 0; i < contactCount; ++i) {
            const std::string n = std::to_string(i);
            body += std::string(i ? "," : "") + R"({"contactId":")" + n + R"(","fname":"First)" + n +
                    R"(","lname":"Last)" + n + R"(","company":"Example Works","contactEntries":[{"uri":"0049170)" + n +
                    R"(","label":"mobile"},{"uri":"+4930)" + n + R"(","label":"work"}]})";
        }
        body += "]}";
        qor::json::dict root;
        root.parse(view(body));
        const test::WsConversion conversion;
        if (!qor::filesystem2::file::save_atomically(file.to_native(), conversion.bsonFromResponse(root))) {
            state.SkipWithError("the cache file cannot be written");
            return;
        }
    }
    CachedSource source(file);
    const ContactBlockIds ids = ContactBlockId::allForBits(12);
    int32_t blocks = 0;
    const auto ask = [&] {
        blocks = -1;
        source.queryContactBlocks(ids, [&](Source::Base*, Source::RequestResult, qor::auto_ptr<ContactBlockSet> set) {
            blocks = set ? set->size() : 0;
        });
        while (blocks < 0 && qor::message_loop::dispatch_one(0)) {
        }
    };
    ask();
    if (blocks != 4096) {
        state.SkipWithError("the answer lacks blocks");
        return;
    }
    qor_bench::compare_with_anchor(
        state, ask,
        [&] {
            qor::json::value document;
            benchmark::DoNotOptimize(qor::bson::load_file(file, document));
        },
        0.25);
}
BENCHMARK(WsSource_blocks4096_from_100k_cache_vs_qor_bson_load)->Unit(benchmark::kMillisecond)->Iterations(5);
} // namespace

// The merge of an account's local and server resource lists, 1 000 entries each in 20 lists of which half
// meet, beside libxml2 reading both documents into its trees and walking their entries; and the merge of two
// equal documents, which must queue no request.
#include "qor_bench_pair.h"

#include "presence/ResourceLists_Storage.h"

#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>
#include <memory>
#include <string>

namespace
{
using ResourceLists::Storage;

// 20 lists of 50 entries; `first` is the number of the first entry of each list.
std::string document(int first)
{
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<resource-lists xmlns=\"urn:ietf:params:xml:ns:resource-lists\">\n";
    for (int list = 0; list < 20; ++list) {
        out += "  <list name=\"group-" + std::to_string(list) + "\">\n";
        for (int entry = first; entry < first + 50; ++entry) {
            const std::string n = std::to_string(list) + "-" + std::to_string(entry);
            out += "    <entry uri=\"sip:contact-" + n + "@example.com\">\n      <display-name>Contact " + n +
                   "</display-name>\n    </entry>\n";
        }
        out += "  </list>\n";
    }
    return out + "</resource-lists>\n";
}

const std::string& localText()
{
    static const std::string text = document(0);
    return text;
}

const std::string& serverText()
{
    static const std::string text = document(25);
    return text;
}

qor::array_const_ref<char> view(const std::string& text)
{
    return qor::array_const_ref<char>(text.data(), int32_t(text.size()));
}

std::unique_ptr<Storage> offlineStorage()
{
    qor::auto_ptr<Storage::Config> config(new Storage::Config);
    config->accountId = "acc";
    return std::make_unique<Storage>(nullptr, config, "Bench");
}

// The local copy read from its text, then the server's merged into it.
void merge(Storage& storage, const std::string& local, const std::string& server)
{
    qor::xml::tree parsed;
    parsed.parse(view(local));
    storage.resourceListsDocument() = std::move(parsed);
    storage.processResourceListsFromXcapStorage(view(server));
}

size_t walk(xmlDocPtr document)
{
    size_t seen = 0;
    for (xmlNodePtr list = xmlDocGetRootElement(document)->children; list; list = list->next) {
        if (list->type != XML_ELEMENT_NODE)
            continue;
        for (xmlNodePtr entry = list->children; entry; entry = entry->next) {
            if (entry->type != XML_ELEMENT_NODE ||
                std::strcmp(reinterpret_cast<const char*>(entry->name), "entry") != 0)
                continue;
            xmlChar* uri = xmlGetProp(entry, reinterpret_cast<const xmlChar*>("uri"));
            seen += uri ? std::strlen(reinterpret_cast<const char*>(uri)) : 0;
            xmlFree(uri);
        }
    }
    return seen;
}

// libxml2's trees of both documents, every entry's uri read, then freed.
void libxmlReadAndWalk(const std::string& local, const std::string& server)
{
    size_t seen = 0;
    for (const std::string* text : {&local, &server}) {
        xmlDocPtr document = xmlReadMemory(text->data(), int(text->size()), "lists.xml", nullptr, XML_PARSE_NONET);
        seen += walk(document);
        xmlFreeDoc(document);
    }
    benchmark::DoNotOptimize(seen);
}

void BM_ResourceListsMerge_vs_LibxmlReadAndWalk(benchmark::State& state)
{
    std::unique_ptr<Storage> storage = offlineStorage();
    merge(*storage, localText(), serverText());
    // Half of each side is new to the other: the local half goes to the server.
    if (storage->resourceListsChannel().queue.size() != 500)
        state.SkipWithError("the merge did not queue the local half");
    qor_bench::compare_with_anchor(
        state, [&] { merge(*storage, localText(), serverText()); },
        [] { libxmlReadAndWalk(localText(), serverText()); }, 0.3);
}
BENCHMARK(BM_ResourceListsMerge_vs_LibxmlReadAndWalk)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ResourceListsMergeEqual_vs_LibxmlReadAndWalk(benchmark::State& state)
{
    std::unique_ptr<Storage> storage = offlineStorage();
    merge(*storage, localText(), localText());
    if (!storage->resourceListsChannel().queue.empty())
        state.SkipWithError("equal documents queued a request");
    qor_bench::compare_with_anchor(
        state, [&] { merge(*storage, localText(), localText()); }, [] { libxmlReadAndWalk(localText(), localText()); },
        0.3);
}
BENCHMARK(BM_ResourceListsMergeEqual_vs_LibxmlReadAndWalk)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace

// A resource-lists body of 20 lists of 250 entries into the presence model, into an empty one and once more
// into one that holds it already, beside libxml2 reading the same body into its tree and walking its entries.
#include "qor_bench_pair.h"

#include "presence/Presence.h"

#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>
#include <memory>
#include <string>

namespace
{
// The text is built on first use and kept, so the model and libxml2 read the same bytes.
const std::string& body()
{
    static const std::string text = [] {
        std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<resource-lists xmlns=\"urn:ietf:params:xml:ns:resource-lists\">\n";
        for (int list = 0; list < 20; ++list) {
            out += "  <list name=\"group-" + std::to_string(list) + "\">\n    <display-name>Group " +
                   std::to_string(list) + "</display-name>\n";
            for (int entry = 0; entry < 250; ++entry) {
                // The numbers run on across the lists, so all 5,000 uris differ: entry 10 of list
                // 3 is contact-760.
                const std::string n = std::to_string(list * 250 + entry);
                out += "    <entry uri=\"sip:contact-" + n + "@example.com\">\n      <display-name>Contact " + n +
                       "</display-name>\n    </entry>\n";
            }
            out += "  </list>\n";
        }
        return out + "</resource-lists>\n";
    }();
    return text;
}

qor::mime::content_type listsType()
{
    qor::mime::content_type type;
    type.parse("application/resource-lists+xml");
    return type;
}

// The model is given a newly allocated string held by an auto_ptr, so no caller has to free it.
std::unique_ptr<Presence> emptyModel()
{
    return std::make_unique<Presence>(qor::auto_ptr<qor::string>(new qor::string("tessaron")));
}

void setLists(Presence& presence)
{
    // Kept between calls, so that parsing the content type isn't repeated in every timed run.
    static const qor::mime::content_type type = listsType();
    // The account name is the same each time, so a second call on the same model meets the lists
    // of the first.
    presence.setDocument(qor::string("acc"), type, qor::array_const_ref<char>(body().data(), int32_t(body().size())));
}

// libxml2's tree of the body, every entry's uri and display name read, then freed.
void libxmlReadAndWalk()
{
    xmlDocPtr document = xmlReadMemory(body().data(), int(body().size()), "lists.xml", nullptr, XML_PARSE_NONET);
    size_t seen = 0;
    for (xmlNodePtr list = xmlDocGetRootElement(document)->children; list; list = list->next) {
        // The line breaks and indentation between the elements are text nodes in libxml2's tree
        // and have to be passed over.
        if (list->type != XML_ELEMENT_NODE)
            continue;
        for (xmlNodePtr entry = list->children; entry; entry = entry->next) {
            // A list also holds its own display-name element, so the name has to be compared, not
            // just the node type.
            if (entry->type != XML_ELEMENT_NODE ||
                std::strcmp(reinterpret_cast<const char*>(entry->name), "entry") != 0)
                continue;
            // xmlGetProp returns a copy that the caller frees, or null when the attribute is
            // missing, hence the test before strlen.
            xmlChar* uri = xmlGetProp(entry, reinterpret_cast<const xmlChar*>("uri"));
            seen += uri ? std::strlen(reinterpret_cast<const char*>(uri)) : 0;
            xmlFree(uri);
            // The only element inside an entry is its display-name, so the node type is enough
            // here.
            for (xmlNodePtr name = entry->children; name; name = name->next)
                if (name->type == XML_ELEMENT_NODE) {
                    xmlChar* text = xmlNodeGetContent(name);
                    seen += std::strlen(reinterpret_cast<const char*>(text));
                    xmlFree(text);
                }
        }
    }
    // The summed lengths are marked as used, so the compiler can't drop the walk.
    benchmark::DoNotOptimize(seen);
    xmlFreeDoc(document);
}

// A model is built, filled and destroyed inside each timed call, so its construction and release
// count towards our time.
void BM_PresenceListsIntoEmptyModel_vs_LibxmlReadAndWalk(benchmark::State& state)
{
    qor_bench::compare_with_anchor(
        state,
        [] {
            std::unique_ptr<Presence> presence = emptyModel();
            setLists(*presence);
        },
        libxmlReadAndWalk, 0.3);
}
BENCHMARK(BM_PresenceListsIntoEmptyModel_vs_LibxmlReadAndWalk)->Unit(benchmark::kMillisecond)->UseRealTime();

// The model is filled once before the timing starts, so each timed call hands it a document equal
// to the one it was last given.
void BM_PresenceListsUnchanged_vs_LibxmlReadAndWalk(benchmark::State& state)
{
    std::unique_ptr<Presence> presence = emptyModel();
    setLists(*presence);
    qor_bench::compare_with_anchor(
        state, [&] { setLists(*presence); }, libxmlReadAndWalk, 0.5);
}
// Measured by wall clock time instead of the processor time of the main thread.
BENCHMARK(BM_PresenceListsUnchanged_vs_LibxmlReadAndWalk)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace

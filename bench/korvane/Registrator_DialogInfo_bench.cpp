// The busy-lamp NOTIFY reader: a one-dialog document that kamailio sent, read and applied to the records, beside
// libxml2 reading the same body; a resource list's multipart NOTIFY of 100 documents beside GMime splitting it and
// libxml2 reading each part; and a query over 1000 records, which are searched in turn, beside a hash map lookup.
#include "qor_bench_pair.h"
#include "qor_test_repository.h"

#include "Registrator_TestDialogInfo.h"

#include <benchmark/benchmark.h>
#include <gmime/gmime.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace
{
using namespace Registrator;
using namespace Registrator::test;

std::string captured(const std::string& name)
{
    std::ifstream in(std::filesystem::path(qor::test::repository_root()) / "korvane/tests/data/registrator" / name,
                     std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

qor::auto_ptr<qor::xml::tree> contentType(const std::string& type, const std::string& boundary = "")
{
    qor::auto_ptr<qor::xml::tree> out(new qor::xml::tree(qor::stable_string::intern("Content-Type")));
    out->attributes["type"] = ref(type);
    if (!boundary.empty())
        (*out)["Params"].attributes["boundary"] = ref(boundary);
    return out;
}

// alice's agent on a list subscription, monitoring the entities.
struct BenchAgent
{
    explicit BenchAgent(const std::vector<std::string>& blf)
        : agent(engine, engine.account("a1", {{"host", "127.0.0.1"}, {"blfMonitoredListUri", "sip:blf-list@127.0.0.1"}},
                                       {blfList(blf)}))
    {
    }

    Engine engine;
    DialogInfoTestAgent agent;
};

int32_t elementCount(xmlNodePtr node)
{
    int32_t count = 0;
    for (xmlNodePtr child = node->children; child; child = child->next)
        if (child->type == XML_ELEMENT_NODE)
            count += 1 + elementCount(child);
    return count;
}

int32_t readWithLibxml2(const char* data, int32_t size)
{
    xmlDocPtr document = xmlReadMemory(data, size, nullptr, nullptr, XML_PARSE_NONET);
    const int32_t count = document ? elementCount(xmlDocGetRootElement(document)) : 0;
    xmlFreeDoc(document);
    return count;
}

void DialogInfoNotify_vs_libxml2(benchmark::State& state)
{
    BenchAgent bench({"sip:bob@127.0.0.1"});
    const std::string body = captured("kamailio-early.xml");
    const qor::string text(ref(body));
    qor_bench::compare_with_anchor(
        state,
        [&] {
            bench.agent.onDialogNotify(contentType("application/dialog-info+xml"), text);
            benchmark::DoNotOptimize(bench.agent.records().size());
        },
        [&] { benchmark::DoNotOptimize(readWithLibxml2(body.data(), int32_t(body.size()))); }, 0.5);
    state.counters["bytes"] = double(body.size());
}
BENCHMARK(DialogInfoNotify_vs_libxml2);

// kamailio's list NOTIFY with its one document repeated for 100 members.
std::string hundredParts(const std::string& boundary, std::vector<std::string>& members)
{
    const std::string document = captured("kamailio-early.xml");
    std::string out = "--" + boundary +
                      "\r\nContent-Transfer-Encoding: binary\r\nContent-ID: <list>\r\nContent-Type: "
                      "application/rlmi+xml;charset=\"UTF-8\"\r\n\r\n<?xml version=\"1.0\"?>\n<list "
                      "uri=\"sip:blf-list@127.0.0.1\" xmlns=\"urn:ietf:params:xml:ns:rlmi\" version=\"2\" "
                      "fullState=\"false\"/>\r\n";
    for (int i = 0; i < 100; ++i) {
        const std::string member = "sip:user" + std::to_string(i) + "@127.0.0.1";
        members.push_back(member);
        std::string part = document;
        const std::string bob = "entity=\"sip:bob@127.0.0.1\"";
        part.replace(part.find(bob), bob.size(), "entity=\"" + member + "\"");
        out += "--" + boundary + "\r\nContent-Transfer-Encoding: binary\r\nContent-ID: <" + std::to_string(i) +
               ">\r\nContent-Type: application/dialog-info+xml\r\n\r\n" + part + "\r\n";
    }
    return out + "--" + boundary + "--\r\n";
}

int32_t splitWithGmime(const std::string& message)
{
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(message.data(), message.size());
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeObject* object = g_mime_parser_construct_part(parser, nullptr);
    int32_t count = 0;
    if (object && GMIME_IS_MULTIPART(object)) {
        GMimeMultipart* multipart = GMIME_MULTIPART(object);
        for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i) {
            GMimeObject* part = g_mime_multipart_get_part(multipart, i);
            if (!GMIME_IS_PART(part) ||
                !g_mime_content_type_is_type(g_mime_object_get_content_type(part), "application", "dialog-info+xml"))
                continue;
            GMimeStream* content = g_mime_stream_mem_new();
            g_mime_data_wrapper_write_to_stream(g_mime_part_get_content(GMIME_PART(part)), content);
            GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(content));
            count += readWithLibxml2(reinterpret_cast<const char*>(bytes->data), int32_t(bytes->len));
            g_object_unref(content);
        }
    }
    if (object)
        g_object_unref(object);
    g_object_unref(parser);
    g_object_unref(stream);
    return count;
}

void DialogInfoListNotify100_vs_gmime_libxml2(benchmark::State& state)
{
    // Once for the process: GMime does not start again after its shutdown.
    static const bool started = [] {
        g_mime_init();
        return true;
    }();
    benchmark::DoNotOptimize(started);
    std::vector<std::string> members;
    const std::string boundary = "5fVIXGnLXNVYuIrRfwK1A3VF";
    const std::string body = hundredParts(boundary, members);
    const std::string message =
        "Content-Type: multipart/related;type=\"application/rlmi+xml\";boundary=\"" + boundary + "\"\r\n\r\n" + body;
    BenchAgent bench(members);
    const qor::string text(ref(body));
    qor_bench::compare_with_anchor(
        state,
        [&] {
            bench.agent.onDialogNotify(contentType("multipart/related", boundary), text);
            benchmark::DoNotOptimize(bench.agent.records().size());
        },
        [&] { benchmark::DoNotOptimize(splitWithGmime(message)); }, 0.67);
    state.counters["records"] = double(bench.agent.records().size());
}
BENCHMARK(DialogInfoListNotify100_vs_gmime_libxml2);

void DialogInfoGet1000_vs_unordered_map(benchmark::State& state)
{
    std::vector<std::string> members;
    for (int i = 0; i < 1000; ++i)
        members.push_back("sip:user" + std::to_string(i) + "@127.0.0.1");
    BenchAgent bench(members);
    std::unordered_map<std::string, int> map;
    for (const std::string& member : members) {
        const std::string body = dialogInfo(member, 1, "full", {"d1 confirmed recipient"});
        bench.agent.onDialogNotify(contentType("application/dialog-info+xml"),
                                   qor::string(Registrator::test::ref(body)));
        map.emplace(member, 5);
    }
    const std::string& last = members.back();
    qor_bench::compare_with_anchor(
        state, [&] { benchmark::DoNotOptimize(bench.agent.get(ref(last)).state); },
        [&] { benchmark::DoNotOptimize(map.find(last)->second); }, 0);
    state.counters["records"] = double(bench.agent.records().size());
}
BENCHMARK(DialogInfoGet1000_vs_unordered_map);
} // namespace

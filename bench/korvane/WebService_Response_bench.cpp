// A web-service response read from a 64 KB JSON answer and turned into its XML view, beside RapidJSON parsing the
// same body and libxml2 building the same tree by hand.
#include "qor_bench_pair.h"

#include "WebService/WebService_Response.h"

#include <benchmark/benchmark.h>
#include <libxml/tree.h>
#include <rapidjson/document.h>

#include <cstdio>
#include <string>

namespace
{
using Softphone::WebService::Response;

// A contact service's answer of about 64 KB: entries with an id attribute, names, an array of numbers, a flag.
std::string contactsAnswer()
{
    std::string out = "{\"version\":\"3\",\"contacts\":[";
    for (int i = 0; out.size() < 64 * 1024; ++i) {
        char entry[320];
        std::snprintf(entry, sizeof entry,
                      "%s{\"@id\":\"c%d\",\"name\":\"Contact Number %d\",\"company\":\"Example Works\","
                      "\"email\":\"contact%d@example.com\",\"phones\":[\"+4930555%04d\",\"+4917055%04d\"],"
                      "\"favorite\":%s,\"note\":null}",
                      i ? "," : "", i, i, i, i, i, i % 3 ? "false" : "true");
        out += entry;
    }
    out += "]}";
    return out;
}

// The tree the response's XML view holds, built with libxml2: members as elements, "@" members as attributes,
// array items as repeated elements of the member's name, true as "1", false as "0", null as an empty element.
void addMember(xmlNodePtr parent, const char* name, const rapidjson::Value& value)
{
    if (name[0] == '@') {
        xmlNewProp(parent, BAD_CAST(name + 1), BAD_CAST(value.IsString() ? value.GetString() : ""));
        return;
    }
    if (value.IsArray()) {
        for (const rapidjson::Value& item : value.GetArray())
            addMember(parent, name, item);
        return;
    }
    xmlNodePtr node = xmlNewChild(parent, nullptr, BAD_CAST name, nullptr);
    if (value.IsObject()) {
        for (const auto& member : value.GetObject())
            addMember(node, member.name.GetString(), member.value);
    } else if (value.IsString()) {
        xmlNodeAddContent(node, BAD_CAST value.GetString());
    } else if (value.IsBool()) {
        xmlNodeAddContent(node, BAD_CAST(value.GetBool() ? "1" : "0"));
    } else if (value.IsNumber()) {
        xmlNodeAddContent(node, BAD_CAST std::to_string(value.GetDouble()).c_str());
    }
}

void Response_json_to_xml_64k_vs_rapidjson_libxml2(benchmark::State& state)
{
    const std::string body = contactsAnswer();
    const qor::array_const_ref<unsigned char> bytes(reinterpret_cast<const unsigned char*>(body.data()),
                                                    int32_t(body.size()));
    {
        qor::array<Response::Header> headers;
        headers.push_back({qor::string("Content-Type"), qor::string("application/json; charset=utf-8")});
        Response check(qor::string("HTTP/1.1"), qor::string("200"), qor::string("OK"), std::move(headers),
                       qor::array<unsigned char>(bytes));
        if (!check.isValid() || check.toXml().children.empty()) {
            state.SkipWithError("the answer is not read as JSON");
            return;
        }
    }
    qor_bench::compare_with_anchor(
        state,
        [&] {
            qor::array<Response::Header> headers;
            headers.push_back({qor::string("Content-Type"), qor::string("application/json; charset=utf-8")});
            Response response(qor::string("HTTP/1.1"), qor::string("200"), qor::string("OK"), std::move(headers),
                              qor::array<unsigned char>(bytes));
            benchmark::DoNotOptimize(response.toXml().children.size());
        },
        [&] {
            rapidjson::Document document;
            document.Parse(body.data(), body.size());
            xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
            xmlNodePtr root = xmlNewNode(nullptr, BAD_CAST "root");
            xmlDocSetRootElement(doc, root);
            for (const auto& member : document.GetObject())
                addMember(root, member.name.GetString(), member.value);
            benchmark::DoNotOptimize(root->children);
            xmlFreeDoc(doc);
        },
        0.5);
}
BENCHMARK(Response_json_to_xml_64k_vs_rapidjson_libxml2);
} // namespace

// Fuzzes how the engine reads a web service's answer: the first byte picks the status and the content type
// (JSON, XML, a JSON subtype with parameters, none, form fields), the first line is the "Last-Modified" value and the
// rest the body. The answer is read, made into XML and into JSON, and asked for its failure text and time: a failure
// text is the server's "message" or at most 128 bytes of the body, a success has none, the time is never negative, a
// JSON body's tree is no deeper than the JSON, an XML body read as valid reads again once written, and its JSON
// view keeps the root's content.
#include "qor_fuzz_support.h"

#include "WebService/WebService_Response.h"

#include <cstdint>

namespace
{
using Softphone::WebService::Response;
using view = qor::array_const_ref<char>;

const char* const statuses[] = {"200", "201", "304", "400", "404", "500", "302", ""};
const char* const types[] = {"application/json", "text/xml", "application/vnd.api+json; charset=utf-8", "",
                             "application/x-www-form-urlencoded"};

// The depth of a tree, without recursion: a JSON body nests up to its reader's bound.
int32_t depthOf(const qor::xml::tree& root)
{
    qor::array<qor::pair<const qor::xml::tree*, int32_t>> open;
    open.push_back({&root, 1});
    int32_t deepest = 0;
    while (!open.empty()) {
        const auto [node, depth] = open.back();
        open.pop_back();
        deepest = depth > deepest ? depth : deepest;
        for (const qor::xml::tree& child : node->children)
            open.push_back({&child, depth + 1});
    }
    return deepest;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    qor_fuzz::input_cursor in(data, size);
    const uint8_t choice = in.take_byte();
    const view status = statuses[choice & 7];
    const int32_t kind = ((choice >> 3) & 7) % 5;
    const view type = types[kind];
    const view modified = in.take_until('\n', 128);
    qor::array<Response::Header> headers;
    if (!type.empty())
        headers.push_back({qor::string("Content-Type"), qor::string(type)});
    if (!modified.empty())
        headers.push_back({qor::string("last-modified"), qor::string(modified)});
    const qor::array_const_ref<unsigned char> body = in.rest_bytes();
    Response response(qor::string("HTTP/1.1"), qor::string(status), qor::string("Reason"), std::move(headers),
                      qor::array<unsigned char>(body));

    QOR_FUZZ_CHECK(response.getBody().size() == body.size());
    QOR_FUZZ_CHECK(response.getLastModified() >= 0);
    // Only the subtype "json" itself is read as JSON.
    const bool json = kind == 0;
    const bool form = kind == 4;
    if (form && response.isValid() && !body.empty())
        QOR_FUZZ_CHECK(!response.toJson().empty());
    if (response.isValid() && response.isSuccess())
        QOR_FUZZ_CHECK(response.getMessage().empty());
    if (!response.isValid() || !response.isSuccess()) {
        const bool fromBody = response.getMessage() == view(response.getBody());
        QOR_FUZZ_CHECK(response.getMessage().empty() || fromBody || response.isValid());
        if (fromBody && !response.getMessage().empty())
            QOR_FUZZ_CHECK(response.getMessage().size() <= 128);
    }
    const qor::xml::tree& xml = response.toXml();
    QOR_FUZZ_CHECK(depthOf(xml) <= qor::json::max_nesting_depth + 2);
    const qor::json::dict& dict = response.toJson();
    if (!json && !form && response.isValid() && !body.empty()) {
        qor::xml::tree again;
        QOR_FUZZ_CHECK(again.parse(xml.to_string(true)));
        // The XML view made into JSON keeps the root's attributes and children as entries.
        if (!xml.attributes.empty() || !xml.children.empty())
            QOR_FUZZ_CHECK(!dict.empty());
    }
    return 0;
}

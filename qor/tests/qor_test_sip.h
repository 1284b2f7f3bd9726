// SIP test helpers: trees as compact XML, one header through its parser, whole messages through a reader,
// trees written back to text, and the test data files.
#pragma once

#include "core/qor_integer_text.h"
#include "qor_test_repository.h"
#include "sip/qor_net_sip_layer_message.h"
#include "text/qor_xml_tree.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qor_test::sip
{
namespace message = qor::network::sip::layer::message;

inline std::string xml(const qor::xml::tree& tree)
{
    const qor::string text = tree.to_string(true);
    return std::string(text.data(), size_t(text.size()));
}

// The "Headers" element after each (name, value) line went through the parser of its table row; `results`
// receives each parser's verdict.
inline qor::xml::tree parse_header_lines(const std::vector<std::pair<std::string, std::string>>& lines,
                                         std::vector<bool>* results = nullptr)
{
    qor::xml::tree headers(qor::stable_string::intern("Headers"));
    const message::parser context;
    for (const auto& [name, value] : lines) {
        std::string mutable_value = value;
        const qor::array_const_ref<char> name_view(name.data(), int32_t(name.size()));
        const bool ok = message::parser::find_header_row(name_view).parse(
            context, headers, name_view, qor::array_ref<char>(mutable_value.data(), int32_t(mutable_value.size())));
        if (results)
            results->push_back(ok);
    }
    return headers;
}

// Every message the reader queues for the whole text fed at once.
inline std::vector<qor::auto_ptr<message::raw_message>>
read_messages(const std::string& text, message::reader::framing mode = message::reader::framing::datagram)
{
    message::reader reader(mode);
    message::raw_message_queue queue;
    qor::array_const_ref<char> input(text.data(), int32_t(text.size()));
    reader.feed(queue, input);
    std::vector<qor::auto_ptr<message::raw_message>> out;
    while (!queue.empty())
        out.push_back(queue.take());
    return out;
}

// The tree of the first message the reader queues for a datagram, or null when it queues none with a tree.
inline qor::auto_ptr<qor::xml::tree> parse_datagram(const std::string& wire)
{
    auto messages = read_messages(wire);
    if (messages.empty() || !messages[0]->tree)
        return nullptr;
    return std::move(messages[0]->tree);
}

// A request to the server on 127.0.0.1 whose Via and Contact hosts and ports the sending channel fills in;
// null when it does not parse.
inline qor::auto_ptr<qor::xml::tree> server_request(const std::string& method, uint16_t port,
                                                    const std::string& call_id, int cseq = 1)
{
    const std::string server = "127.0.0.1:" + std::to_string(port);
    qor::auto_ptr<qor::xml::tree> made =
        parse_datagram(method + " sip:" + server + " SIP/2.0\r\nVia: SIP/2.0/TCP unset;branch=z9hG4bK" + call_id +
                       "\r\nTo: <sip:alice@" + server + ">\r\nFrom: <sip:alice@" + server +
                       ">;tag=t\r\nCall-ID: " + call_id + "\r\nCSeq: " + std::to_string(cseq) + " " + method +
                       "\r\nContact: <sip:alice@unset>\r\nExpires: 60\r\nContent-Length: 0\r\n\r\n");
    if (!made)
        return made;
    qor::xml::tree& headers = (*made)["Headers"];
    headers["Via-List"]["Via"].attributes.remove("host");
    qor::xml::tree& contact = headers["Contact-List"]["Contact"]["Uri"];
    contact.attributes.remove("host");
    contact.attributes.remove("port");
    return made;
}

inline std::string written(const qor::xml::tree& message, bool hash_flag = false)
{
    qor::string out;
    message::formatter::write_message(out, message, {hash_flag});
    return std::string(out.data(), size_t(out.size()));
}

// A tree given as XML text in a test table; the empty tree when the text is not XML.
inline qor::xml::tree tree_of(const std::string& xml_text)
{
    qor::xml::tree tree;
    tree.parse(qor::array_const_ref<char>(xml_text.data(), int32_t(xml_text.size())));
    return tree;
}

namespace hidden
{
inline void spaces_for_line_breaks(qor::stable_string& text)
{
    if (std::find_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }) == text.end())
        return;
    std::string copy(text.data(), size_t(text.size()));
    std::replace(copy.begin(), copy.end(), '\r', ' ');
    std::replace(copy.begin(), copy.end(), '\n', ' ');
    text = qor::stable_string::intern(qor::array_const_ref<char>(copy.data(), int32_t(copy.size())));
}

// Below "Headers": each CR and LF a space, and each address's "uri" the text that its "Uri" writes.
inline void rewrite_head(qor::xml::tree& element)
{
    spaces_for_line_breaks(element.name);
    spaces_for_line_breaks(element.text);
    for (qor::xml::attribute& a : element.attributes) {
        spaces_for_line_breaks(a.key);
        spaces_for_line_breaks(a.value);
    }
    const int32_t uri = element.children.find_next("Uri", -1);
    if (uri >= 0 && element.attributes.find_index("uri") < element.attributes.size()) {
        qor::string text;
        message::formatter::write_uri(text, element.children[uri], {});
        element.attributes["uri"] = text;
    }
    for (qor::xml::tree& child : element.children)
        rewrite_head(child);
}
} // namespace hidden

// A parsed tree as the writer rewrites it on purpose: "version" SIP/2.0, the Content-Length of the body as the
// last header, each CR and LF of the head a space, and each address's "uri" written from its "Uri".
inline qor::xml::tree as_written_back(const qor::xml::tree& parsed)
{
    qor::xml::tree tree = parsed;
    tree.attributes["version"] = "SIP/2.0";
    for (qor::xml::attribute& a : tree.attributes)
        hidden::spaces_for_line_breaks(a.value);
    qor::xml::tree& headers = tree["Headers"];
    headers.children.erase_by_name("Content-Length");
    hidden::rewrite_head(headers);
    qor::string length;
    length.append(qor::to_string(tree.children.get("Body").text.size()));
    headers.children.add(qor::stable_string::intern("Content-Length"), qor::stable_string(length));
    return tree;
}

// Empty when parse(write(tree)) is the tree as written back and writing that again gives the same text;
// otherwise what differs.
inline std::string round_trip_fault(const qor::xml::tree& parsed)
{
    const std::string first = written(parsed);
    const auto reparsed = parse_datagram(first);
    if (!reparsed)
        return "the written text does not parse:\n" + first;
    const qor::xml::tree expected = as_written_back(parsed);
    if (!(*reparsed == expected)) {
        const qor::string a = expected.to_pretty_string(2, 0, true);
        const qor::string b = reparsed->to_pretty_string(2, 0, true);
        return "written back:\n" + std::string(a.data(), size_t(a.size())) + "read again:\n" +
               std::string(b.data(), size_t(b.size()));
    }
    const std::string second = written(*reparsed);
    if (second != first)
        return "written first:\n" + first + "\nwritten again:\n" + second;
    return "";
}

// A file or folder of the SIP test data.
inline std::filesystem::path data_path(const std::string& relative)
{
    return std::filesystem::path(qor::test::repository_root()) / "qor/tests/data/sip" / relative;
}

// The files of the SIP test data folder (or one below it) with the extension, in name order.
inline std::vector<std::filesystem::path> data_files(const std::string& folder, const std::string& extension)
{
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(data_path(folder)))
        if (entry.path().extension() == extension)
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}
} // namespace qor_test::sip

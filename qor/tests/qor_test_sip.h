// SIP test helpers: trees as compact XML, one header through its parser, whole messages through a reader.
#pragma once

#include "sip/qor_net_sip_layer_message.h"
#include "text/qor_xml_tree.h"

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
} // namespace qor_test::sip

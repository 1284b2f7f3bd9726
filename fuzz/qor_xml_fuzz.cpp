// Fuzzes the XML lexer with the tree builder: a whole parse, the same bytes fed in chunks and read from a
// byte source, and the value operations on the tree that was built.
#include "files/qor_stream.h"
#include "text/qor_xml_parser.h"
#include "text/qor_xml_tree.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace
{
void check(bool condition)
{
    if (!condition)
        std::abort();
}

// Hands out the input in chunks of one size.
class chunked_source final : public qor::deserializer
{
public:
    chunked_source(const char* data, int32_t length, int32_t step) noexcept
        : m_data(data), m_length(length), m_step(step)
    {
    }

    qor::seekable* seekable() override { return nullptr; }
    int32_t read(qor::array_ref<unsigned char> buffer) override
    {
        const int32_t count = std::min({m_step, buffer.size(), m_length - m_position});
        if (count > 0)
            std::memcpy(buffer.data(), m_data + m_position, size_t(count));
        m_position += count;
        return count;
    }
    int64_t remaining() override { return m_length - m_position; }

private:
    const char* m_data;
    int32_t m_length;
    int32_t m_step;
    int32_t m_position = 0;
};

int32_t depth_of(const qor::xml::tree& t)
{
    int32_t deepest = 0;
    for (const qor::xml::tree& child : t.children)
        deepest = std::max(deepest, depth_of(child));
    return deepest + 1;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return -1;
    const char* text = reinterpret_cast<const char*>(data);
    const int32_t length = int32_t(size);

    qor::xml::tree whole;
    int32_t consumed = 0;
    const bool parsed = whole.parse(qor::array_const_ref<char>(text, length), &consumed);

    // The chunk size comes from the last byte, which documents rarely depend on.
    const int32_t step = length > 0 ? data[length - 1] % 17 + 1 : 1;
    qor::xml::tree_builder builder;
    qor::xml::parser lexer(builder);
    int32_t taken = 0;
    bool fed = true;
    for (int32_t at = 0; at < length && fed && !lexer.done(); at += step) {
        int32_t part = 0;
        fed = lexer.feed(text + at, std::min(step, length - at), &part);
        taken += part;
    }
    check(fed == !lexer.failed());
    check(taken == consumed);
    check(parsed == (fed && builder.root() != nullptr));

    chunked_source source(text, length, step);
    qor::xml::tree streamed;
    check(streamed.parse(source) == parsed);
    if (!parsed)
        return 0;

    check(*builder.root() == whole);
    check(streamed == whole);
    check(depth_of(whole) <= qor::xml::tree_builder::max_depth);

    qor::xml::tree copy(whole);
    check(copy == whole);
    const qor::auto_ptr<qor::xml::tree> cloned = whole.clone();
    check(*cloned == whole);
    copy.merge(whole);
    copy.merge(copy);
    for (const qor::xml::tree& child : whole.children) {
        check(&whole.children.get(child.name) == &whole.children[whole.children.find_next(child.name, -1)]);
        copy.children.erase_by_name(child.name);
    }
    check(copy.children.empty());
    return 0;
}

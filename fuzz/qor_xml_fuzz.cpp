// Fuzzes the XML lexer with the tree builder: a whole parse, the same bytes fed in chunks and read from a
// byte source, and the value operations on the tree that was built.
#include "qor_fuzz_support.h"

#include "text/qor_xml_parser.h"
#include "text/qor_xml_tree.h"

#include <algorithm>
#include <cstdint>

namespace
{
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
    QOR_FUZZ_CHECK(fed == !lexer.failed());
    QOR_FUZZ_CHECK(taken == consumed);
    QOR_FUZZ_CHECK(parsed == (fed && builder.root() != nullptr));

    qor_fuzz::memory_source source(qor::array_const_ref<unsigned char>(data, length), step, false);
    qor::xml::tree streamed;
    QOR_FUZZ_CHECK(streamed.parse(source) == parsed);
    if (!parsed)
        return 0;

    QOR_FUZZ_CHECK(*builder.root() == whole);
    QOR_FUZZ_CHECK(streamed == whole);
    QOR_FUZZ_CHECK(depth_of(whole) <= qor::xml::tree_builder::max_depth);

    qor::xml::tree copy(whole);
    QOR_FUZZ_CHECK(copy == whole);
    const qor::auto_ptr<qor::xml::tree> cloned = whole.clone();
    QOR_FUZZ_CHECK(*cloned == whole);
    copy.merge(whole);
    copy.merge(copy);
    for (const qor::xml::tree& child : whole.children) {
        QOR_FUZZ_CHECK(&whole.children.get(child.name) == &whole.children[whole.children.find_next(child.name, -1)]);
        copy.children.erase_by_name(child.name);
    }
    QOR_FUZZ_CHECK(copy.children.empty());
    return 0;
}

#include "text/qor_xml_writer.h"

#include "core/qor_exception.h"
#include "core/qor_short_copy.h"
#include "files/qor_filesystem2_common.h"
#include "text/qor_xml_namespace_scope.h"
#include "text/qor_xml_tree.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <exception>

namespace qor::xml
{
namespace
{
constexpr array_const_ref<char> replacement = "\xEF\xBF\xBD";
// Attributes whose text passes this width, counted from the margin, go one per line.
constexpr int32_t tag_line_width = 60;
// What the indented form of a typical stanza takes.
constexpr int32_t stanza_reserve = 1024;

// The reference for a byte, or an empty view for a byte that stays.
constexpr array_const_ref<char> escaped_form(char byte) noexcept
{
    switch (byte) {
    case '&':
        return "&amp;";
    case '\'':
        return "&apos;";
    case '"':
        return "&quot;";
    case '<':
        return "&lt;";
    case '>':
        return "&gt;";
    case '\t':
    case '\n':
    case '\r':
        return {};
    case 0x7F:
        return "&#127;";
    default:
        return static_cast<unsigned char>(byte) < 0x20 ? replacement : array_const_ref<char>();
    }
}

bool is_empty_element(const tree& element) noexcept
{
    return element.name.empty() && element.text.empty() && element.children.empty() && element.attributes.empty();
}

bool has_no_content(const tree& element) noexcept
{
    return element.children.empty() && element.text.empty();
}

// A start tag from the element's own name and attributes.
struct own_tag
{
    const tree& element;

    array_const_ref<char> name() const noexcept { return element.name; }
    int32_t count() const noexcept { return element.attributes.size(); }
    // Each attribute as key head, key tail and value.
    template <typename Each>
    void each(Each each) const
    {
        for (const attribute& entry : element.attributes)
            each(entry.key.view(), array_const_ref<char>(), entry.value.view());
    }
};

using hidden::added_declaration;

// The start tag the element has once its prefix is stripped: the local name, the attributes but the
// declarations, then the declarations it needs, each prefix once.
struct stripped_tag
{
    const tree& element;
    array_const_ref<char> local;
    array_ref<added_declaration> added;

    array_const_ref<char> name() const noexcept { return local; }
    int32_t count() const noexcept
    {
        int32_t n = 0;
        each([&n](array_const_ref<char>, array_const_ref<char>, array_const_ref<char>) { ++n; });
        return n;
    }
    template <typename Each>
    void each(Each each) const
    {
        for (const attribute& entry : element.attributes)
            if (!hidden::is_declaration(entry.key))
                each(entry.key.view(), array_const_ref<char>(), entry.value.view());
        for (int32_t i = 0; i < added.size(); ++i) {
            if (i > 0 && added[i].prefix == added[i - 1].prefix)
                continue;
            each(added[i].prefix.empty() ? array_const_ref<char>("xmlns") : array_const_ref<char>("xmlns:"),
                 added[i].prefix, added[i].uri->view());
        }
    }
};

// Writes into the output's storage past its text and sets its length once, at the end: a stanza is written
// in hundreds of small pieces, each of which would otherwise be a call that checks the room and ends the text.
// The write position and the end of the room are held here, not read from the output at every piece.
class sink
{
public:
    explicit sink(string& out) noexcept
        : m_out(out),
          m_start(out.size()),
          m_exceptions(std::uncaught_exceptions()),
          m_at(out.data() + m_start),
          m_end(m_at)
    {
    }
    sink(const sink&) = delete;
    sink& operator=(const sink&) = delete;
    // A write cut short by an exception leaves the output as it found it, not with half a form.
    ~sink() { m_out.resize(std::uncaught_exceptions() > m_exceptions ? m_start : int32_t(m_at - m_out.data())); }

    void append(array_const_ref<char> text)
    {
        const int32_t n = text.size();
        char* at = room(n);
        // Most pieces are names and short values: copied by words that may overlap, they need no call.
        qor::hidden::copy_short_bytes(at, text.data(), size_t(n));
    }
    // A literal's copy is left to the compiler, which knows its length.
    template <size_t N>
    void append(const char (&literal)[N])
    {
        std::memcpy(room(int32_t(N - 1)), literal, N - 1);
    }
    void push_back(char c) { *room(1) = c; }
    void append(char c, int32_t count)
    {
        if (count > 0)
            std::memset(room(count), c, size_t(count));
    }

private:
    char* room(int32_t n)
    {
        if (n > m_end - m_at)
            grow(n);
        char* at = m_at;
        m_at += n;
        return at;
    }
    [[gnu::noinline]] void grow(int32_t n)
    {
        const int32_t length = int32_t(m_at - m_out.data());
        if (n > string::max_length - length)
            throw_out_of_memory_exception(QOR_LOCATION);
        // The room grows with what this write has written, not with the output's earlier text: an output that
        // holds a long backlog would otherwise be filled out to twice its size for every form appended to it.
        const int64_t room = std::max<int64_t>({int64_t(n), int64_t(length) - m_start, 256});
        m_out.resize(int32_t(std::min<int64_t>(int64_t(length) + room, string::max_length)));
        m_at = m_out.data() + length;
        m_end = m_out.data() + m_out.size();
    }

    string& m_out;
    const int32_t m_start;
    const int m_exceptions;
    // Where the next piece goes; the storage from there up to m_end, the output's size, is room.
    char* m_at;
    char* m_end;
};

// Appends both forms to one output with one scratch buffer for all escaped texts.
class writer
{
public:
    explicit writer(string& out) noexcept : m_out(out) {}

    void compact(const tree& element, bool self_closing)
    {
        if (is_empty_element(element))
            return;
        open_tag(own_tag{element}, -1);
        if (self_closing && has_no_content(element)) {
            m_out.append("/>");
            return;
        }
        m_out.push_back('>');
        append_text(element.text);
        for (int32_t i = 0; i < element.children.size(); ++i)
            if (const tree* child = element.children.slot(i).get())
                compact(*child, self_closing);
        close_tag(element.name);
    }

    void pretty(const tree& element, int32_t indent, int32_t level, bool self_closing)
    {
        pretty_element(element, own_tag{element}, indent, level, self_closing,
                       [&](const tree& child, int32_t at) { pretty(child, indent, at, self_closing); });
    }

    // As strip_element_prefixes and then pretty, the tree left as it is.
    void stripped(const tree& element, int32_t indent, int32_t level, bool self_closing, namespace_scope& scope,
                  const stable_string& inherited)
    {
        const int32_t declared = scope.enter(element.attributes);
        const hidden::qualified_name name = hidden::split(element.name);
        const stable_string* found = scope.lookup(name.prefix);
        // An undeclared prefix leaves the element as it is.
        if (!found && name.prefixed) {
            pretty_element(element, own_tag{element}, indent, level, self_closing, [&](const tree& child, int32_t at) {
                stripped(child, indent, at, self_closing, scope, inherited);
            });
            scope.leave(declared);
            return;
        }
        // Without a default namespace the element is in none, which an ancestor's new default declaration
        // must not capture.
        const stable_string uri = found ? *found : stable_string();
        const int32_t first = m_added.size();
        hidden::append_needed_declarations(m_added, element.attributes, scope, uri, inherited);
        // The bindings the declarations view move while the children are walked: the tag is written by then.
        const stripped_tag tag{element, name.prefixed ? name.local : element.name.view(),
                               array_ref<added_declaration>(m_added.begin() + first, m_added.size() - first)};
        pretty_element(element, tag, indent, level, self_closing, [&](const tree& child, int32_t at) {
            m_added.resize(first);
            stripped(child, indent, at, self_closing, scope, uri);
        });
        m_added.resize(first);
        scope.leave(declared);
    }

private:
    template <typename Tag, typename Child>
    void pretty_element(const tree& element, const Tag& tag, int32_t indent, int32_t level, bool self_closing,
                        Child child)
    {
        if (tag.name().empty() && element.text.empty() && element.children.empty() && tag.count() == 0)
            return;
        int32_t width = 0;
        tag.each([&width](array_const_ref<char> head, array_const_ref<char> tail, array_const_ref<char> value) {
            width += head.size() + tail.size() + value.size() + 2;
        });
        const bool wrapped = level + width > tag_line_width;
        const int32_t step = wrapped ? 2 * indent : indent;
        m_out.append(' ', level);
        open_tag(tag, wrapped ? level + indent : -1);
        if (self_closing && has_no_content(element)) {
            m_out.append("/>\n");
            return;
        }
        const bool parent = !element.children.empty();
        m_out.push_back('>');
        if (parent) {
            m_out.push_back('\n');
            if (!element.text.empty())
                m_out.append(' ', level + step);
        }
        append_text(element.text);
        if (parent) {
            if (!element.text.empty())
                m_out.push_back('\n');
            for (int32_t i = 0; i < element.children.size(); ++i)
                if (const tree* next = element.children.slot(i).get())
                    child(*next, level + step);
            m_out.append(' ', level);
        }
        close_tag(tag.name());
        m_out.push_back('\n');
    }

    // A negative margin keeps the attributes on the tag line.
    template <typename Tag>
    void open_tag(const Tag& tag, int32_t margin)
    {
        m_out.push_back('<');
        m_out.append(tag.name());
        tag.each([&](array_const_ref<char> head, array_const_ref<char> tail, array_const_ref<char> value) {
            if (margin < 0) {
                m_out.push_back(' ');
            } else {
                m_out.push_back('\n');
                m_out.append(' ', margin);
            }
            m_out.append(head);
            m_out.append(tail);
            m_out.append("=\"");
            m_out.append(escape(value, m_scratch));
            m_out.push_back('"');
        });
    }

    void close_tag(array_const_ref<char> name)
    {
        m_out.append("</");
        m_out.append(name);
        m_out.push_back('>');
    }

    // Every text is escaped, one that looks like a CDATA section too: a peer's text never writes markup.
    void append_text(array_const_ref<char> text) { m_out.append(escape(text, m_scratch)); }

    sink m_out;
    string m_scratch;
    // The declarations of the tags being written, innermost last.
    array<added_declaration> m_added;
};
} // namespace

// Whether a byte has a reference, by its value: most text has none, and the scan for the first is the
// whole of the work.
constexpr std::array<bool, 256> escaped_bytes = [] {
    std::array<bool, 256> table{};
    for (int byte = 0; byte < 256; ++byte)
        table[size_t(byte)] = !escaped_form(char(byte)).empty();
    return table;
}();

array_const_ref<char> escape(array_const_ref<char> text, string& scratch)
{
    const int32_t n = text.size();
    int32_t i = 0;
    while (i < n && !escaped_bytes[static_cast<unsigned char>(text[i])])
        ++i;
    if (i == n)
        return text;
    scratch.clear();
    scratch.reserve(n + 10);
    int32_t run = 0;
    for (; i < n; ++i) {
        const array_const_ref<char> form = escaped_form(text[i]);
        if (form.empty())
            continue;
        scratch.append(text.slice(run, i - run));
        scratch.append(form);
        run = i + 1;
    }
    scratch.append(text.slice(run, n - run));
    return scratch;
}

string escape_to_string(array_const_ref<char> text)
{
    string scratch;
    const array_const_ref<char> escaped = escape(text, scratch);
    return escaped.data() == text.data() ? string(text) : std::move(scratch);
}

void append_formatted(string& out, const tree& value, array_const_ref<char> filter)
{
    writer to(out);
    if (filter == array_const_ref<char>("pretty"))
        to.pretty(value, 2, 0, true);
    else if (filter == array_const_ref<char>("openxcap"))
        to.pretty(value, 2, 0, false);
    else
        to.compact(value, true);
}

string tree::to_string(bool self_closing) const
{
    string out;
    writer(out).compact(*this, self_closing);
    return out;
}

string tree::to_pretty_string(int32_t indent, int32_t level, bool self_closing) const
{
    string out;
    writer(out).pretty(*this, indent, level, self_closing);
    return out;
}

string to_stripped_pretty_string(const tree& value, int32_t indent, int32_t level, bool self_closing)
{
    string out;
    namespace_scope scope;
    append_stripped_pretty(out, value, indent, level, self_closing, scope);
    return out;
}

void append_stripped_pretty(string& out, const tree& value, int32_t indent, int32_t level, bool self_closing,
                            namespace_scope& scope)
{
    // A stanza's worth at once: growing from the inline size would copy and wipe the text many times.
    if (out.capacity() - out.size() < stanza_reserve && out.size() <= string::max_length - stanza_reserve)
        out.reserve(out.size() + stanza_reserve);
    scope.kept_walk([&] { writer(out).stripped(value, indent, level, self_closing, scope, stable_string()); });
}

string trees::to_pretty_string(int32_t indent, int32_t level) const
{
    string out;
    {
        // The text has its length only once the writer is gone.
        writer to(out);
        for (const slot_type& child : m_items)
            if (child)
                to.pretty(*child, indent, level, true);
    }
    return out;
}

void tree::write_to(serializer& sink) const
{
    const string pretty = to_pretty_string(2, 0, true);
    const array_const_ref<unsigned char> bytes(reinterpret_cast<const unsigned char*>(pretty.data()), pretty.size());
    if (sink.write(bytes) != bytes.size())
        throw_general_exception("Incomplete write", QOR_LOCATION);
}

bool tree::save_file(const filesystem2::path& file_path) const
{
    try {
        const string pretty = to_pretty_string(2, 0, true);
        return filesystem2::file::save_atomically(
            file_path.to_native(),
            array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(pretty.data()), pretty.size()));
    } catch (...) {
        return false;
    }
}
} // namespace qor::xml

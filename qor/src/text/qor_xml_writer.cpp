#include "text/qor_xml_writer.h"

#include "core/qor_exception.h"
#include "files/qor_filesystem2_common.h"
#include "text/qor_xml_tree.h"

namespace qor::xml
{
namespace
{
constexpr array_const_ref<char> cdata_start = "<![CDATA[";
constexpr array_const_ref<char> replacement = "\xEF\xBF\xBD";
// Attributes whose text passes this width, counted from the margin, go one per line.
constexpr int32_t tag_line_width = 60;

// The reference for a byte, or an empty view for a byte that stays.
array_const_ref<char> escaped_form(char byte) noexcept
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

// Appends both forms to one output with one scratch buffer for all escaped texts.
class writer
{
public:
    explicit writer(string& out) noexcept : m_out(out) {}

    void compact(const tree& element, bool self_closing)
    {
        if (is_empty_element(element))
            return;
        open_tag(element, -1);
        if (self_closing && has_no_content(element)) {
            m_out.append("/>");
            return;
        }
        m_out.push_back('>');
        append_text(element.text);
        for (int32_t i = 0; i < element.children.size(); ++i)
            if (const tree* child = element.children.slot(i).get())
                compact(*child, self_closing);
        close_tag(element);
    }

    void pretty(const tree& element, int32_t indent, int32_t level, bool self_closing)
    {
        if (is_empty_element(element))
            return;
        int32_t width = 0;
        for (const attribute& entry : element.attributes)
            width += entry.key.size() + entry.value.size() + 2;
        const bool wrapped = level + width > tag_line_width;
        const int32_t step = wrapped ? 2 * indent : indent;
        m_out.append(' ', level);
        open_tag(element, wrapped ? level + indent : -1);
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
                if (const tree* child = element.children.slot(i).get())
                    pretty(*child, indent, level + step, self_closing);
            m_out.append(' ', level);
        }
        close_tag(element);
        m_out.push_back('\n');
    }

private:
    // A negative margin keeps the attributes on the tag line.
    void open_tag(const tree& element, int32_t margin)
    {
        m_out.push_back('<');
        m_out.append(element.name);
        for (const attribute& entry : element.attributes) {
            if (margin < 0) {
                m_out.push_back(' ');
            } else {
                m_out.push_back('\n');
                m_out.append(' ', margin);
            }
            m_out.append(entry.key);
            m_out.append("=\"");
            m_out.append(escape(entry.value, m_scratch));
            m_out.push_back('"');
        }
    }

    void close_tag(const tree& element)
    {
        m_out.append("</");
        m_out.append(element.name);
        m_out.push_back('>');
    }

    // A CDATA section is written as it stands.
    void append_text(array_const_ref<char> text)
    {
        if (text.slice(0, cdata_start.size()) == cdata_start)
            m_out.append(text);
        else
            m_out.append(escape(text, m_scratch));
    }

    string& m_out;
    string m_scratch;
};
} // namespace

array_const_ref<char> escape(array_const_ref<char> text, string& scratch)
{
    const int32_t n = text.size();
    int32_t i = 0;
    while (i < n && escaped_form(text[i]).empty())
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

string trees::to_pretty_string(int32_t indent, int32_t level) const
{
    string out;
    writer to(out);
    for (const slot_type& child : m_items)
        if (child)
            to.pretty(*child, indent, level, true);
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

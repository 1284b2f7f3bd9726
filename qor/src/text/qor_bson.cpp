#include "text/qor_bson.h"

#include "core/qor_hex.h"
#include "files/qor_filesystem2_common.h"

#include <charconv>
#include <cstring>

namespace qor::bson
{
namespace
{
enum type : unsigned char
{
    type_double = 0x01,
    type_string = 0x02,
    type_document = 0x03,
    type_array = 0x04,
    type_object_id = 0x07,
    type_boolean = 0x08,
    type_date_time = 0x09,
    type_null = 0x0A,
    type_int32 = 0x10,
    type_int64 = 0x12,
};

template <typename T>
void append_le(array<unsigned char>& out, T value)
{
    unsigned char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    out.append(array_const_ref<unsigned char>(bytes, int32_t(sizeof(T))));
}

void append_text(array<unsigned char>& out, array_const_ref<char> text)
{
    out.append(array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
    out.push_back(0);
}

// Where a document's length goes once its end is known.
void store_length_from(array<unsigned char>& out, int32_t start) noexcept
{
    const int32_t length = out.size() - start;
    std::memcpy(out.data() + start, &length, 4);
}

bool keys_are_names(const json::value& item, int32_t depth)
{
    if (depth > json::max_nesting_depth)
        return true;
    if (item.kind() == json::value_kind::array) {
        for (const json::value& element : item.get_array())
            if (!keys_are_names(element, depth + 1))
                return false;
    } else if (item.kind() == json::value_kind::dict) {
        for (const json::dict::entry& e : item.get_dict())
            if (std::memchr(e.key.data(), 0, size_t(e.key.size())) || !keys_are_names(e.value, depth + 1))
                return false;
    }
    return true;
}

void write_element(array<unsigned char>& out, array_const_ref<char> name, const json::value& item)
{
    switch (item.kind()) {
    case json::value_kind::string: {
        const string& text = item.get_string();
        out.push_back(type_string);
        append_text(out, name);
        append_le<int32_t>(out, text.size() + 1);
        append_text(out, text);
        return;
    }
    case json::value_kind::array:
    case json::value_kind::dict:
        out.push_back(item.kind() == json::value_kind::array ? type_array : type_document);
        append_text(out, name);
        write_document(out, item);
        return;
    case json::value_kind::boolean:
        out.push_back(type_boolean);
        append_text(out, name);
        out.push_back(item.get_bool() ? 1 : 0);
        return;
    case json::value_kind::integer: {
        const int64_t number = item.get_int64();
        if (number >= INT32_MIN && number <= INT32_MAX) {
            out.push_back(type_int32);
            append_text(out, name);
            append_le<int32_t>(out, int32_t(number));
        } else {
            out.push_back(type_int64);
            append_text(out, name);
            append_le<int64_t>(out, number);
        }
        return;
    }
    case json::value_kind::real:
        out.push_back(type_double);
        append_text(out, name);
        append_le<double>(out, item.get_real());
        return;
    case json::value_kind::null:
        break;
    }
    out.push_back(type_null);
    append_text(out, name);
}

// An array's element under its index as the key.
void write_indexed(array<unsigned char>& out, int32_t index, const json::value& item)
{
    char digits[12];
    const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, index);
    write_element(out, array_const_ref<char>(digits, int32_t(end.ptr - digits)), item);
}

// Consumes n bytes from the view into dest; false when fewer are left.
bool take(array_const_ref<unsigned char>& bytes, void* dest, int32_t n) noexcept
{
    if (bytes.size() < n)
        return false;
    std::memcpy(dest, bytes.data(), size_t(n));
    bytes = array_const_ref<unsigned char>(bytes.data() + n, bytes.size() - n);
    return true;
}

bool read_document_at(array_const_ref<unsigned char>& bytes, json::value& item, int32_t depth);

// Reads one element's content of the given type into `element`; `known` goes false for a type outside the table.
bool read_content(array_const_ref<unsigned char>& body, unsigned char kind, json::value& element, bool& known,
                  int32_t depth)
{
    known = true;
    switch (kind) {
    case type_double:
        return take(body, &element.as_real(), 8);
    case type_string: {
        int32_t length = 0;
        if (!take(body, &length, 4) || length < 1 || body.size() < length || body[length - 1] != 0)
            return false;
        element = array_const_ref<char>(reinterpret_cast<const char*>(body.data()), length - 1);
        body = array_const_ref<unsigned char>(body.data() + length, body.size() - length);
        return true;
    }
    case type_document:
        element.as_dict();
        return read_document_at(body, element, depth + 1);
    case type_array:
        element.as_array();
        return read_document_at(body, element, depth + 1);
    case type_object_id: {
        unsigned char id[12];
        if (!take(body, id, 12))
            return false;
        element = to_hex_string(id, false);
        return true;
    }
    case type_boolean: {
        unsigned char flag = 0;
        if (!take(body, &flag, 1))
            return false;
        element.as_bool() = flag != 0;
        return true;
    }
    case type_date_time: {
        int64_t milliseconds = 0;
        if (!take(body, &milliseconds, 8))
            return false;
        element.as_int64() = milliseconds / 1000;
        return true;
    }
    case type_null:
        return true;
    case type_int32: {
        int32_t number = 0;
        if (!take(body, &number, 4))
            return false;
        element.as_int64() = number;
        return true;
    }
    case type_int64:
        return take(body, &element.as_int64(), 8);
    default:
        known = false;
        return true;
    }
}

// The elements of a dict are collected and added at once, also after a failure, so that names in
// any order take O(n log n).
bool read_elements(array_const_ref<unsigned char> body, json::value& item, array<json::dict::entry>* members,
                   int32_t depth)
{
    while (!body.empty()) {
        const unsigned char kind = body[0];
        body = array_const_ref<unsigned char>(body.data() + 1, body.size() - 1);
        const void* end = std::memchr(body.data(), 0, size_t(body.size()));
        if (!end)
            return false;
        const int32_t name_length = int32_t(static_cast<const unsigned char*>(end) - body.data());
        const array_const_ref<char> name(reinterpret_cast<const char*>(body.data()), name_length);
        body = array_const_ref<unsigned char>(body.data() + name_length + 1, body.size() - name_length - 1);
        json::value element;
        bool known = true;
        if (!read_content(body, kind, element, known, depth))
            return false;
        if (members)
            members->push_back(json::dict::entry{json::key(name), std::move(element)});
        else
            item.as_array().push_back(std::move(element));
        if (!known)
            break;
    }
    return true;
}

bool read_document_at(array_const_ref<unsigned char>& bytes, json::value& item, int32_t depth)
{
    if (depth > json::max_nesting_depth)
        return false;
    int32_t total = 0;
    if (!take(bytes, &total, 4) || total <= 4 || bytes.size() < total - 4 || bytes[total - 5] != 0)
        return false;
    array_const_ref<unsigned char> body(bytes.data(), total - 5);
    bytes = array_const_ref<unsigned char>(bytes.data() + (total - 4), bytes.size() - (total - 4));
    if (item.kind() == json::value_kind::array)
        return read_elements(body, item, nullptr, depth);
    array<json::dict::entry> members;
    const bool read = read_elements(body, item, &members, depth);
    if (!members.empty())
        item.as_dict().add_unsorted(std::move(members));
    return read;
}
} // namespace

void write_document(array<unsigned char>& out, const json::value& item)
{
    const int32_t start = out.size();
    append_le<int32_t>(out, 0);
    if (item.kind() == json::value_kind::array) {
        const json::array& elements = item.get_array();
        for (int32_t i = 0; i < elements.size(); ++i)
            write_indexed(out, i, elements[i]);
    } else if (item.kind() == json::value_kind::dict) {
        for (const json::dict::entry& e : item.get_dict())
            write_element(out, e.key, e.value);
    }
    out.push_back(0);
    store_length_from(out, start);
}

bool read_document(array_const_ref<unsigned char>& bytes, json::value& item)
{
    return read_document_at(bytes, item, 0);
}

bool encode(array<unsigned char>& out, const json::value& item)
{
    if (item.kind() != json::value_kind::dict || !keys_are_names(item, 0))
        return false;
    write_document(out, item);
    return true;
}

bool decode(array_const_ref<unsigned char> bytes, json::value& item)
{
    item.reset();
    item.as_dict();
    return read_document(bytes, item);
}

array_document_writer::array_document_writer(array<unsigned char>& out, array_const_ref<char> name)
    : m_out(out), m_document_start(out.size())
{
    append_le<int32_t>(m_out, 0);
    m_out.push_back(type_array);
    append_text(m_out, name);
    m_array_start = m_out.size();
    append_le<int32_t>(m_out, 0);
}

bool array_document_writer::add(const json::value& item)
{
    // The elements lie two levels down, under the document and its array.
    if (!keys_are_names(item, 2))
        return false;
    write_indexed(m_out, m_count++, item);
    return true;
}

void array_document_writer::finish()
{
    m_out.push_back(0);
    store_length_from(m_out, m_array_start);
    m_out.push_back(0);
    store_length_from(m_out, m_document_start);
}

bool load_file(const filesystem2::path& file, json::value& item)
{
    array<unsigned char> bytes;
    if (!qor::file::read_all(file.to_native(), bytes))
        return false;
    return decode(bytes, item);
}

bool save_file(const filesystem2::path& file, const json::value& item)
{
    array<unsigned char> bytes;
    if (!encode(bytes, item))
        return false;
    return filesystem2::file::save_atomically(file.to_native(), bytes);
}
} // namespace qor::bson

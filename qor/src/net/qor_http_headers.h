// HTTP header lists with their wire and log forms, message and response heads, and challenge splitting.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_string.h"

#include <cstdint>

namespace qor::network::http
{
// One field of a head, its name as written.
struct header
{
    string name;
    string value;
};

// Names keep the case they were written in and may repeat; every look-up ignores ASCII case.
class headers
{
public:
    headers() = default;
    headers(std::initializer_list<header> fields);

    int32_t size() const noexcept { return m_fields.size(); }
    bool empty() const noexcept { return m_fields.empty(); }
    const header& operator[](int32_t index) const noexcept { return m_fields[index]; }
    const header* begin() const noexcept { return m_fields.begin(); }
    const header* end() const noexcept { return m_fields.end(); }

    // The first field at or after start (past the end counts as the end) with that name, else size().
    int32_t find(array_const_ref<char> name, int32_t start = 0) const noexcept;
    // The value of the first field of that name, or null.
    const string* value_of(array_const_ref<char> name) const noexcept;
    // Replaces the value of the first field of that name, keeping its written name, or appends.
    void set(array_const_ref<char> name, array_const_ref<char> value);
    void add(array_const_ref<char> name, array_const_ref<char> value);
    // set for every field of the other list in its order.
    void set_all(const headers& other);
    void clear() noexcept { m_fields.clear(); }

    // Name, ": ", value and the separator for each field.
    string& write(string& out) const { return write_separated(out, "\r\n"); }
    string& write_separated(string& out, array_const_ref<char> separator) const;
    // The same with secrets masked: the values of Authorization headers of every kind but Digest answers as
    // their scheme word and " ********", the values of "Cookie" and "Set-Cookie" pairs as "********" with their
    // names kept, "Location" in the URI log form, and any other value that qor::secrets calls secret as
    // "********".
    string& write_for_log(string& out, array_const_ref<char> separator = "\r\n") const;

private:
    array<header> m_fields;
};

// A head with three start-line texts (for a response the version, status code and reason) and a body.
struct message
{
    string start[3];
    http::headers headers;
    string body;

    // The start line, the fields as headers::write, an empty line, then the body.
    string& write(string& out) const;
};

struct response
{
    string version;
    string status_code;
    string reason;
    http::headers headers;
    array<unsigned char> body;

    // Version, status code and reason, the separator, each field ended by the separator, the separator and
    // the body bytes.
    string& write(string& out, array_const_ref<char> separator) const;
    // A "WWW-Authenticate" value that holds several challenges becomes one field per challenge, in their order.
    void add_challenges(array_const_ref<char> name, array_const_ref<char> value);
};
} // namespace qor::network::http

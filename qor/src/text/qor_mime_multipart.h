// MIME multipart bodies: parsing, formatting, streaming with part bodies read lazily, and header lines.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_stable_string.h"
#include "core/qor_string.h"
#include "files/qor_filesystem2_path.h"
#include "files/qor_stream.h"

#include <cstdint>
#include <utility>

namespace qor::mime
{
// One "name: value" line, or one "name=value" item of a query.
class header
{
public:
    // Splits at the first separator and trims both sides. Fails without a separator or with an
    // empty value unless empty parts are allowed, and always with an empty name; a failure leaves
    // the header unchanged.
    bool parse(array_const_ref<char> line, char separator, bool allow_empty);

    stable_string name;
    stable_string value;
};

using header_list = array<auto_ptr<header>>;

// Replaces the list with the lines of the text; lines end at CR or LF and are not unfolded. A line
// that does not parse fails the call and leaves the list unchanged.
bool parse_headers(header_list& headers, array_const_ref<char> text);

// The boundaries given to the operations are the bare parameter values, without the leading "--".
class multipart
{
public:
    class body_source_factory
    {
    public:
        virtual ~body_source_factory() = default;
        // A new stream at the start of the body, or null when the body cannot be read.
        virtual auto_ptr<deserializer> do_create() = 0;
    };

    // A body read from a file only when the multipart is formatted or streamed.
    class file_body_source final : public body_source_factory
    {
    public:
        explicit file_body_source(filesystem2::path file) noexcept : m_file(std::move(file)) {}

        auto_ptr<deserializer> do_create() override;

    private:
        filesystem2::path m_file;
    };

    class part
    {
    public:
        header_list headers;
        // Not used when the part has a source.
        array<unsigned char> body;
        auto_ptr<body_source_factory> source;
    };

    // On success replaces preamble, parts and epilogue; a failure leaves the value unchanged.
    // Parts whose header block does not parse are dropped.
    bool parse(array_const_ref<char> text, array_const_ref<char> boundary);

    // The formatting operations raise general_exception when a header holds CR, LF or NUL, when a
    // part source cannot be opened or ends before the size it announced, and (not the stream) when
    // the body would reach 2^31 - 1 bytes; the output is then left as it was.
    array<unsigned char>& format(array<unsigned char>& out, array_const_ref<char> boundary) const;
    string& format_text(string& out, array_const_ref<char> boundary) const;
    // A seekable stream of the same bytes (when every part source can seek) that reads the part
    // sources only while it is read. It keeps no reference to this value. A source that ends early
    // makes the read raise.
    auto_ptr<deserializer> format_and_stream(array_const_ref<char> boundary) const;

    // The boundary is not empty and occurs in no preamble, epilogue, in-memory part body, header
    // name or value; part sources are not examined.
    bool is_boundary_suitable(array_const_ref<char> boundary) const noexcept;

    array<unsigned char> preamble;
    array<auto_ptr<part>> parts;
    array<unsigned char> epilogue;
};
} // namespace qor::mime

// A JSON reader that hands out a document's tokens one at a time, with the tree reader's scanning and rules.
#pragma once

#include "text/qor_json.h"

#include <cstdint>
#include <functional>

namespace qor::json
{
enum class token : int32_t
{
    begin_object,
    end_object,
    begin_array,
    end_array,
    key,
    string,
    integer,
    real,
    boolean,
    null,
    // The document was read whole, white space after it included.
    end,
    // The tree reader refuses the document here.
    error,
};

namespace hidden
{
// A scalar as the scanner read it: a string's text, or its number or truth.
struct scalar
{
    token kind = token::null;
    array_const_ref<char> text;
    int64_t integer = 0;
    double real = 0.0;
    bool truth = false;
};

// The lexical part of both readers, one pass over UTF-8 text. Structure, numbers and literals are ASCII, so
// they are read byte by byte: a byte of a multi-byte sequence never matches them and is never taken there.
// Strings, escapes and their hexadecimal digits decode code points, a malformed byte reading as one U+FFFD.
// The position counts code points. A NUL byte reads like the end of the text.
class scanner
{
public:
    explicit scanner(array_const_ref<char> text) noexcept
        : m_next(reinterpret_cast<const unsigned char*>(text.data())), m_end(m_next + text.size())
    {
    }
    scanner(const scanner&) = delete;
    scanner& operator=(const scanner&) = delete;

    // The next byte, or 0 at the end.
    uint32_t peek() const noexcept { return m_next != m_end ? *m_next : 0; }
    // Takes an ASCII byte that peek() returned.
    void take() noexcept
    {
        ++m_next;
        ++m_consumed;
    }
    void skip_white_space() noexcept
    {
        const unsigned char* p = m_next;
        // A byte above the space, as between the tokens of compact text, ends the run at once.
        while (p != m_end && *p <= ' ' && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t'))
            ++p;
        m_consumed += int32_t(p - m_next);
        m_next = p;
    }
    // Trailing white space, then the end of the input (a NUL is not the end).
    bool finish() noexcept
    {
        skip_white_space();
        return m_next == m_end;
    }
    int32_t consumed() const noexcept { return m_consumed; }

    // One more level of nesting; false past the limit, which still counts as entered.
    bool enter() noexcept { return ++m_depth <= max_nesting_depth; }
    void leave() noexcept { --m_depth; }
    int32_t depth() const noexcept { return m_depth; }

    // The readers below are defined inline in the readers' source, the one place that calls them, so that the
    // tree reader's loops take them in as they took their own.

    // After the opening quote: the text, the document's own bytes when it holds no escape and no malformed
    // byte, else decoded into a buffer that the next string reuses.
    [[gnu::always_inline]] inline bool read_string(array_const_ref<char>& out);
    // A string (after its quote is peeked), a number or a literal; its text lives as read_string's does.
    [[gnu::always_inline]] inline bool read_scalar(scalar& out);

private:
    struct code_point
    {
        uint32_t value;
        int32_t length;
    };

    inline code_point look() const noexcept;
    void take(const code_point& c) noexcept
    {
        m_next += c.length;
        ++m_consumed;
    }
    inline bool read_literal(const char* lower_case) noexcept;
    inline bool read_number(scalar& out);
    inline bool read_escape(qor::string& out);
    inline bool read_hex_unit(uint32_t& unit) noexcept;

    const unsigned char* m_next;
    const unsigned char* m_end;
    int32_t m_consumed = 0;
    int32_t m_depth = 0;
    // A string with escapes or malformed bytes is decoded here first.
    qor::string m_decoded;
};
} // namespace hidden

// Reads a document as the tree reader would, a token per next(), without building values: for callers that
// keep only some of what a document holds. Owned by its caller, on one thread; the text stays put meanwhile.
class pull_reader
{
public:
    explicit pull_reader(array_const_ref<char> text) noexcept
        : m_scanner(text), m_start(text.data()), m_stop(text.data() + text.size())
    {
    }

    // The next token; after end or error, that one again.
    token next();
    // A key's or string's text: the document's own bytes when in_document(), else valid until the next token.
    array_const_ref<char> text() const noexcept { return m_scalar.text; }
    bool in_document() const noexcept
    {
        // The decoding buffer is another block: a total order of pointers tells them apart.
        const std::less<const char*> before;
        return !before(m_scalar.text.data(), m_start) && before(m_scalar.text.data(), m_stop);
    }
    int64_t integer() const noexcept { return m_scalar.integer; }
    double real() const noexcept { return m_scalar.real; }
    bool truth() const noexcept { return m_scalar.truth; }
    // Passes over the rest of the value whose first token `first` was; false if the document fails there.
    bool skip(token first);

private:
    enum class state : int32_t
    {
        value,
        array_open,
        array_element,
        array_after,
        object_key,
        object_after,
        done,
        failed,
    };

    token read_value();
    // After white space, the closing bracket `closing`, taken; false for anything else, left in place.
    bool take_closing(uint32_t closing) noexcept;
    token close(token closing);
    token fail() noexcept
    {
        m_state = state::failed;
        return token::error;
    }
    // The state after a value at this depth.
    state after_value() const noexcept;

    hidden::scanner m_scanner;
    const char* m_start;
    const char* m_stop;
    hidden::scalar m_scalar;
    state m_state = state::value;
    // Per open container from the outermost, a set bit for an object.
    uint64_t m_objects[(max_nesting_depth + 63) / 64] = {};
};
} // namespace qor::json

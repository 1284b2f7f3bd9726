// The byte-driven XML lexer and the observer interface it reports elements, attributes and text to.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_string.h"

#include <cstdint>

namespace qor::xml
{
// Receives what the lexer reads. Every false return is a refusal that puts the lexer into its error state.
class observer
{
public:
    virtual ~observer();

    // The start-tag name is complete; the element's attributes follow.
    virtual bool on_start_element(array_const_ref<char> name) = 0;
    // The open element ended with "/>".
    virtual bool on_end_element() = 0;
    virtual bool on_end_element_named(array_const_ref<char> name) = 0;
    // The value is already decoded.
    virtual bool on_attribute(array_const_ref<char> name, array_const_ref<char> value) = 0;
    // One byte of character data.
    virtual bool on_char(char byte) = 0;
    // A run of character data without references, as one call: the count of bytes taken before the one
    // refused, or all of them. By default each byte goes to on_char.
    virtual int32_t on_chars(array_const_ref<char> bytes);
    // Forgets what was built; called by owners that restart a stream, never by the lexer.
    virtual void reset() = 0;

    // Offered every complete named reference as its raw text, "&" and ";" included; an observer that
    // knows it appends the replacement to out and returns true.
    virtual bool resolve_entity(array_const_ref<char> reference, string& out);
    // Offered every numeric reference that parses as a 32-bit number.
    virtual bool resolve_char_ref(uint32_t code_point, string& out);
};

// Lenient SAX-style lexer: skips the prolog, comments, processing instructions and declarations,
// resolves references into UTF-8 and reports CDATA as plain characters. It may be fed chunk by chunk.
class parser
{
public:
    explicit parser(observer& events);
    parser(const parser&) = delete;
    parser& operator=(const parser&) = delete;
    ~parser();

    // Runs the bytes until they are used up, the document is complete or an error occurs; consumed
    // receives the bytes taken, which stop right after the byte that completed the document.
    // False once the lexer is in its error state.
    bool feed(const char* data, int32_t length, int32_t* consumed = nullptr);
    bool feed(array_const_ref<char> data, int32_t* consumed = nullptr)
    {
        return feed(data.data(), data.size(), consumed);
    }

    bool failed() const noexcept { return m_state == error_state; }
    bool done() const noexcept { return m_state == done_state; }

private:
    static constexpr int32_t error_state = 0;
    static constexpr int32_t done_state = 40;

    void step(unsigned char byte);
    // In content or a start tag: the bytes taken by an attribute, start-tag name or end tag that they hold
    // whole, reported as the byte-wise states would; 0 leaves them to those states.
    int32_t whole_token(const char* data, int32_t length);
    bool pop() noexcept;
    void start_reference(int32_t return_state, string& target);
    void end_reference_raw();
    void end_named_reference();
    void end_numeric_reference(int32_t base);
    void flush_reference_text();

    observer& m_events;
    int32_t m_state;
    // The states to return to: 40 for the root, 21 for every nested element, and the states that
    // comments, processing instructions and references came from.
    array<int32_t> m_return_states;
    // The element or attribute name, or the decoded text of a reference met in content.
    string m_name;
    string m_value;
    // The raw text of the reference being read, from its "&" on.
    string m_reference;
    // Where the current reference's decoded text goes: the value inside an attribute, the name in content.
    string* m_reference_target = nullptr;
};
} // namespace qor::xml

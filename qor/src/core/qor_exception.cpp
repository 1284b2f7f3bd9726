#include "core/qor_exception.h"

#include "core/qor_fixed_string.h"
#include "core/qor_number_text.h"

#include <new>

namespace qor
{
namespace
{
void append_frame(string& out, const void* frame)
{
    fixed_string<17> digits;
    digits.append_hex(uint64_t(reinterpret_cast<uintptr_t>(frame)));
    out.append("@0x");
    out.append('0', 16 - digits.size());
    out.append(digits.view());
}
} // namespace

array_const_ref<char> location::file_name() const noexcept
{
    int32_t start = length;
    while (start > 0 && file[start - 1] != '\\' && file[start - 1] != '/')
        --start;
    return array_const_ref<char>(file + start, length - start);
}

string location::to_string() const
{
    string text;
    append_to(text);
    return text;
}

void location::append_to(string& out) const
{
    out.append(file_name());
    out.append(':', 1);
    append_decimal(out, line);
}

array<string> backtrace::storage::frames_as_text() const
{
    array<string> texts;
    texts.reserve(slot_count);
    for (const void* frame : frames) {
        if (!frame)
            break;
        string text;
        append_frame(text, frame);
        texts.push_back(std::move(text));
    }
    return texts;
}

void exception::context_chain::add(context_chain*& context, qor::location where, array_const_ref<char> text) noexcept
{
    try {
        if (!context) {
            context = new context_chain{1, {where, string(text), nullptr}};
            return;
        }
        note* last = &context->first;
        while (last->next)
            last = last->next;
        last->next = new note{where, string(text), nullptr};
    } catch (...) {
        // The note is simply missing; the caller goes on raising its exception.
    }
}

void exception::context_chain::acquire(context_chain* context) noexcept
{
    if (context)
        ++context->reference_count;
}

void exception::context_chain::release(context_chain* context) noexcept
{
    if (!context || --context->reference_count != 0)
        return;
    note* next = context->first.next;
    while (next) {
        note* after = next->next;
        delete next;
        next = after;
    }
    delete context;
}

exception::exception(const exception& other) noexcept
    : location(other.location), context(other.context), backtrace(other.backtrace)
{
    context_chain::acquire(context);
}

exception& exception::operator=(const exception& other) noexcept
{
    context_chain::acquire(other.context);
    context_chain::release(context);
    location = other.location;
    context = other.context;
    backtrace = other.backtrace;
    return *this;
}

exception::~exception()
{
    context_chain::release(context);
}

string exception::describe() const noexcept
{
    string text;
    try {
        append_message(text);
        text.append(" [");
        location.append_to(text);
        text.append(']', 1);
    } catch (...) {
        try {
            return string("<exception while getting description>");
        } catch (...) {
            return string();
        }
    }
    try {
        for (const context_chain::note* n = context ? &context->first : nullptr; n; n = n->next) {
            text.append("\n.. while ");
            text.append(n->text);
            text.append(" [");
            n->location.append_to(text);
            text.append(']', 1);
        }
        // Runs of one return address print once, with the length of the run.
        const void* previous = nullptr;
        int32_t repeats = 0;
        for (const void* frame : backtrace.frames) {
            if (!frame)
                break;
            if (repeats > 0 && frame == previous) {
                ++repeats;
                continue;
            }
            if (repeats > 1) {
                text.append(" (");
                append_decimal(text, repeats);
                text.append(" recursions)");
            }
            text.append("\n.. from ");
            append_frame(text, frame);
            previous = frame;
            repeats = 1;
        }
        if (repeats > 1) {
            text.append(" (");
            append_decimal(text, repeats);
            text.append(" recursions)");
        }
    } catch (...) {
        try {
            text.append("\n.. <exception while getting description>");
        } catch (...) {
        }
    }
    return text;
}

namespace hidden
{
shared_message* shared_message::make(array_const_ref<char> text)
{
    return new shared_message{1, string(text)};
}

void shared_message::acquire(shared_message* record) noexcept
{
    if (record)
        ++record->reference_count;
}

void shared_message::release(shared_message* record) noexcept
{
    if (record && --record->reference_count == 0)
        delete record;
}

void raise_requested_capacity_too_large(location where)
{
    throw_general_exception("Requested capacity too large", where);
}
} // namespace hidden

general_exception::general_exception(array_const_ref<char> message) : m_message(hidden::shared_message::make(message))
{
}

general_exception::general_exception(const general_exception& other) noexcept
    : exception(other), m_message(other.m_message)
{
    hidden::shared_message::acquire(m_message);
}

general_exception& general_exception::operator=(const general_exception& other) noexcept
{
    exception::operator=(other);
    hidden::shared_message::acquire(other.m_message);
    hidden::shared_message::release(m_message);
    m_message = other.m_message;
    return *this;
}

general_exception::~general_exception()
{
    hidden::shared_message::release(m_message);
}

void general_exception::append_message(string& out) const
{
    out.append(m_message->text);
}

void out_of_memory_exception::append_message(string& out) const
{
    out.append("Out of memory");
}

void optional_is_null_exception::append_message(string& out) const
{
    out.append("Optional value is null");
}

void throw_general_exception(array_const_ref<char> message, qor::location where)
{
    general_exception e(message);
    general_exception::set_location(e, where);
    throw e;
}

void throw_optional_is_null_exception(qor::location where)
{
    optional_is_null_exception e;
    general_exception::set_location(e, where);
    throw e;
}

void throw_out_of_memory_exception(qor::location where)
{
    out_of_memory_exception e;
    general_exception::set_location(e, where);
    throw e;
}
} // namespace qor

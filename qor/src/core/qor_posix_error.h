// Error domains of errno values, socket errors and HRESULTs, and the exception of failed system calls.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_error.h"
#include "core/qor_exception.h"
#include "core/qor_location.h"
#include "core/qor_string.h"

#include <cstdint>

namespace qor::hidden
{
extern const table_error_domain posix_error_domain;
extern const table_error_domain posix_socket_error_domain;
extern const table_error_domain com_error_domain;
} // namespace qor::hidden

namespace qor::posix
{
// errno values of failed system calls. "POSIX": "0x%08X; " and the system's text, or "Cannot obtain error
// message." for an unknown code.
class error : public error_codes<qor::hidden::posix_error_domain>
{
public:
    // The full error text, such as "POSIX(13): 0x0000000D; Permission denied".
    static void append_text(string& out, int32_t code);
};

namespace network
{
// errno values of failed socket calls. "POSIX-SOCKET": the system's text alone, without the hexadecimal code.
class socket_error : public error_codes<qor::hidden::posix_socket_error_domain>
{
public:
    // The domain's text, obtained through the caller's buffer, which is zero afterwards.
    static void append_message(string& out, int32_t code, array_ref<char> buffer);
};
} // namespace network

namespace com
{
// HRESULTs: bit 31 the severity (set for failure), bits 16-28 the facility, bits 0-15 the code.
// "COM": "0x%08X; ERROR|SUCCESS, facility, code (0x%04X)"; "?" names an unknown facility.
class error : public error_codes<qor::hidden::com_error_domain>
{};
} // namespace com

// A failed system call: its error, and the call as written in the source as the note. Copies share the note.
class platform_exception : public exception
{
public:
    platform_exception(error_code failure, qor::location where, array_const_ref<char> note);
    platform_exception(const platform_exception& other) noexcept;
    platform_exception& operator=(const platform_exception& other) noexcept;
    ~platform_exception() override;

    // The error-entry text: "NAME(code): text", "\nIn file:line", then "\nNote: " and the note when there is one.
    void append_message(string& out) const override;

    const error_code& code() const noexcept { return m_error; }
    array_const_ref<char> note() const noexcept { return m_note->text; }

private:
    error_code m_error;
    qor::hidden::shared_message* m_note;
};

// Reports the "System Error" incident of a failed call (level debug, the call text as its text).
// Never raises: a report that cannot be made is dropped.
void log_system_error(int32_t code, qor::location where, array_const_ref<char> call) noexcept;

// Raises platform_exception with the errno value in the "POSIX" domain, after the "System Error"
// report when `log` is set (callers that report the failure themselves clear it).
[[noreturn]] void raise_platform_error(int32_t code, qor::location where, array_const_ref<char> call, bool log);
} // namespace qor::posix

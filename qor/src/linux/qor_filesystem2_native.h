// What the file and folder sources share: terminated native path texts, errno reports and mode fixes.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_location.h"
#include "core/qor_string.h"

#include <cerrno>
#include <cstdint>

#include <sys/types.h>

namespace qor::filesystem2::hidden
{
// A NUL-terminated copy of a native path text. A text holding a NUL would name a shorter path
// than the caller's, so it is refused.
class native_path
{
public:
    explicit native_path(array_const_ref<char> text);

    bool valid() const noexcept { return m_valid; }
    const char* c_str() const noexcept { return m_text.c_str(); }
    array_const_ref<char> view() const noexcept { return m_text; }

private:
    string m_text;
    bool m_valid;
};

struct failure_attribute
{
    array_const_ref<char> name;
    array_const_ref<char> value;
};

// A debug incident of a failed call with the given attributes, then "System Error" for the errno value.
void report_failure(qor::location where, array_const_ref<char> call, array_const_ref<failure_attribute> attributes,
                    int code) noexcept;

// Gives what the layer created exactly these permission bits, whatever the umask took away.
void set_mode(int descriptor, unsigned mode) noexcept;

// open(2), repeated when a signal interrupts it.
int open_retrying(const char* text, int flags, mode_t permissions = 0) noexcept;

// Rounds of "open the existing file, else create it exclusively" before giving up: another process
// may remove or create the name in between, and a dangling link makes every round fail.
inline constexpr int32_t create_attempts = 8;

// errno values read as the result families of the layer.
constexpr bool is_not_found(int code) noexcept
{
    return code == ENOENT || code == ENOTDIR;
}
constexpr bool is_access_denied(int code) noexcept
{
    return code == EACCES || code == EPERM || code == EISDIR;
}
// A conflict with another open descriptor; the share-mode emulation reports EBUSY too.
constexpr bool is_sharing_violation(int code) noexcept
{
    return code == EBUSY || code == ETXTBSY;
}
} // namespace qor::filesystem2::hidden

#include "core/qor_system_random.h"

#include "core/qor_exception.h"
#include "core/qor_posix_error.h"

#include <cerrno>
#include <sys/random.h>

namespace qor::random
{
void system_source::fill(array_ref<unsigned char> bytes)
{
    unsigned char* p = bytes.data();
    size_t left = bytes.size() > 0 ? size_t(bytes.size()) : 0;
    // Large requests come back in parts, and a signal may cut one short or interrupt it.
    while (left > 0) {
        const ssize_t n = ::getrandom(p, left, 0);
        if (n < 0) {
            const int code = errno;
            if (code == EINTR)
                continue;
            posix::log_system_error(code, QOR_LOCATION, "::getrandom(p, left, 0)");
            throw_general_exception("getrandom()", QOR_LOCATION);
        }
        p += n;
        left -= size_t(n);
    }
}
} // namespace qor::random

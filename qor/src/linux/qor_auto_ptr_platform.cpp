#include "core/qor_auto_ptr.h"

#include <unistd.h>

namespace qor
{
// close() is not retried on EINTR: Linux releases the descriptor even then.
void auto_generic_handle::close_handle(int handle) noexcept
{
    if (handle != invalid)
        ::close(handle);
}
} // namespace qor

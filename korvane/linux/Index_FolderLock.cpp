#include "Index/Index_FolderLock.h"

#include "core/qor_string.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace Softphone::Index
{
FolderLock::~FolderLock()
{
    if (mDescriptor >= 0)
        ::close(mDescriptor);
}

bool FolderLock::take(qor::array_const_ref<char> nativePath)
{
    if (mDescriptor >= 0)
        return true;
    const qor::string text(nativePath);
    if (text.find('\0') != qor::npos)
        return false;
    int descriptor;
    do
        descriptor = ::open(text.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
    while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0)
        return false;
    // An open-file-description lock: taken in one step, refused to every other opening of the file, and gone with
    // the descriptor, also when the process is killed.
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(descriptor, F_OFD_SETLK, &lock) != 0) {
        ::close(descriptor);
        return false;
    }
    mDescriptor = descriptor;
    return true;
}
} // namespace Softphone::Index

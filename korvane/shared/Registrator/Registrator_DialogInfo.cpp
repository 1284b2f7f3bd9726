#include "Registrator/Registrator_DialogInfo.h"

#include <cstddef>

namespace Registrator
{
namespace
{
template <size_t N>
qor::array_const_ref<char> nameOf(int32_t value, const char* const (&names)[N]) noexcept
{
    return value >= 0 && size_t(value) < N ? qor::array_const_ref<char>(names[size_t(value)])
                                           : qor::array_const_ref<char>("!!!");
}
} // namespace

int32_t dialogIndex(const qor::array<DialogRecord>& dialogs, qor::array_const_ref<char> id) noexcept
{
    int32_t first = 0;
    int32_t n = dialogs.size();
    while (n > 0) {
        const int32_t half = n / 2;
        if (qor::array_const_ref<char>::compare(dialogs[first + half].id, id) < 0) {
            first += half + 1;
            n -= half + 1;
        } else {
            n = half;
        }
    }
    return first;
}

qor::array_const_ref<char> entityErrorName(EntityError value) noexcept
{
    static const char* const names[] = {"No Error", "General Error", "Not Found"};
    return nameOf(int32_t(value), names);
}

qor::array_const_ref<char> dialogStateName(DialogState value) noexcept
{
    static const char* const names[] = {"unknown", "trying", "proceeding", "early", "confirmed", "terminated"};
    return nameOf(int32_t(value), names);
}

qor::array_const_ref<char> dialogDirectionName(DialogDirection value) noexcept
{
    static const char* const names[] = {"unknown", "initiator", "recipient"};
    return nameOf(int32_t(value), names);
}

qor::array_const_ref<char> updateTypeName(DialogInfoUpdateType value) noexcept
{
    static const char* const names[] = {"Error", "Waiting for First Status Update", "Full", "Partial"};
    return nameOf(int32_t(value), names);
}

qor::array_const_ref<char> blfStateName(BlfState value) noexcept
{
    static const char* const names[] = {
        "Unknown", "Waiting for First Status Update", "Not Found", "Idle", "Ringing", "Established", "Error"};
    return nameOf(int32_t(value), names);
}
} // namespace Registrator

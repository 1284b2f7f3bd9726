/*
 * Maps the busy-lamp enumerations to log names, turns dialog-info text back into enumerators, and
 * finds a dialog's place in a list sorted by id. The name tables are indexed by the enumerator's
 * number, so their order must follow the enumerations in the header.
 */
#include "Registrator/Registrator_DialogInfo.h"

#include <cstddef>

namespace Registrator
{
namespace
{
template <size_t N>
qor::array_const_ref<char> nameOf(int32_t value, const char* const (&names)[N], const char* other = "!!!") noexcept
{
    // The sign is tested before the cast to size_t, which would turn -1 into a huge index. With
    // the three entity error names, 2 gives "Not Found" and 3 gives the fallback.
    return value >= 0 && size_t(value) < N ? qor::array_const_ref<char>(names[size_t(value)])
                                           : qor::array_const_ref<char>(other);
}

// The names from 1 up, ignoring ASCII case: 0 stands for a value left out and is never read.
template <typename Code, size_t N>
bool parseName(qor::array_const_ref<char> text, const char* const (&names)[N], Code& code) noexcept
{
    for (size_t i = 1; i < N; ++i)
        if (qor::array_const_ref<char>::equals_nocase(text, names[i])) {
            // The index is the enumerator: "early" matches at 3, which is DialogState::Early.
            code = Code(int32_t(i));
            return true;
        }
    return false;
}

constexpr const char* dialogStateNames[] = {"unknown", "trying", "proceeding", "early", "confirmed", "terminated"};
constexpr const char* directionNames[] = {"unknown", "initiator", "recipient"};
} // namespace

// A binary search for the first id not less than the given one. With ids a, c, e and a search for
// d, c is less, so first becomes 2; e is not, so 2 is returned. The result can equal the list's
// size, and a caller must compare the id there to tell a match from an insertion point.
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
    return nameOf(int32_t(value), dialogStateNames, "unknown");
}

qor::array_const_ref<char> directionName(DialogDirection value) noexcept
{
    return nameOf(int32_t(value), directionNames, "unknown");
}

bool parseDialogState(qor::array_const_ref<char> text, DialogState& state) noexcept
{
    return parseName(text, dialogStateNames, state);
}

bool parseDirection(qor::array_const_ref<char> text, DialogDirection& direction) noexcept
{
    return parseName(text, directionNames, direction);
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

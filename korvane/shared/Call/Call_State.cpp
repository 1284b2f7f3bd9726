#include "Call/Call_State.h"

#include <iterator>

namespace Call::State
{
namespace
{
struct Row
{
    const char* name;
    bool terminal;
    bool failure;
};

// Indexed by the state's value.
constexpr Row rows[] = {
    {"Unknown", false, false},
    {"Trying", false, false},
    {"Ringing", false, false},
    {"Busy", true, true},
    {"IncomingAnswered", false, false},
    {"IncomingTrying", false, false},
    {"IncomingRinging", false, false},
    {"IncomingIgnored", false, false},
    {"IncomingRejected", true, false},
    {"IncomingMissed", true, false},
    {"Established", false, false},
    {"Error", true, true},
    {"Unauthorized", true, true},
    {"Terminated", true, false},
    {"IncomingForwarded", true, false},
    {"IncomingAnsweredElsewhere", true, false},
    {"RedirectedToAlternativeService", true, false},
};

const Row* rowOf(Type state) noexcept
{
    return state >= 0 && state < int32_t(std::size(rows)) ? &rows[state] : nullptr;
}
} // namespace

bool isTerminal(Type state) noexcept
{
    const Row* row = rowOf(state);
    return row && row->terminal;
}

bool isFailure(Type state) noexcept
{
    const Row* row = rowOf(state);
    return row && row->failure;
}

qor::array_const_ref<char> name(Type state) noexcept
{
    const Row* row = rowOf(state);
    return qor::array_const_ref<char>(row ? row->name : "!!INVALID!!");
}
} // namespace Call::State

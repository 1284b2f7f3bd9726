// The values in which forwarding and transfers are talked about: the redirect type and state, the participant role,
// the attended-transfer capability, one flow's state and a call's redirect capabilities.
#pragma once

#include "Call/Call_Base.h"
#include "core/qor_array.h"
#include "core/qor_string_enum.h"

#include <cstdint>

namespace Call::Redirection
{
namespace hidden
{
struct RedirectTypeTable
{
    static constexpr char type[] = "RedirectType";
    static constexpr qor::StringEnum::entry entries[] = {
        {0, "None"}, {1, "Forward"}, {2, "BlindTransfer"}, {3, "AttendedTransfer"}};
};
struct RedirectStateTable
{
    static constexpr char type[] = "RedirectState";
    static constexpr qor::StringEnum::entry entries[] = {
        {0, "Inactive"},  {1, "SourceAssigned"}, {2, "TargetAssigned"}, {3, "InProgress"},
        {4, "Succeeded"}, {5, "Failed"},         {6, "Cancelled"}};
};
struct ParticipantTypeTable
{
    static constexpr char type[] = "RedirectionParticipantType";
    static constexpr qor::StringEnum::entry entries[] = {{0, "Source"}, {1, "Target"}};
};
struct AttendedTransferCapabilityTable
{
    static constexpr char type[] = "AttendedTransferCapability";
    static constexpr qor::StringEnum::entry entries[] = {
        {0, "NotAvailable"}, {1, "Direct"}, {2, "PickAnotherCall"}, {3, "NewCall"}};
};

// A string enumeration with the named values of `Values`; equal when the values are. A value.
template <typename Table, typename Values>
class Enumeration : public qor::StringEnum::string_enum<Table>, public Values
{
public:
    using Value = typename Values::Value;
    Enumeration(Value value = Value(0)) noexcept : qor::StringEnum::string_enum<Table>(int32_t(value)) {}
    // Any integer, also one outside the table, whose text then raises.
    static Enumeration of(int32_t value) noexcept { return Enumeration(Value(value)); }

    friend bool operator==(const Enumeration& a, const Enumeration& b) noexcept { return a.value() == b.value(); }
    friend bool operator==(const Enumeration& a, Value b) noexcept { return a.value() == int32_t(b); }
};

struct TypeValues
{
    enum Value : int32_t
    {
        None = 0,
        Forward = 1,
        BlindTransfer = 2,
        AttendedTransfer = 3,
    };
};
struct StateValues
{
    enum Value : int32_t
    {
        Inactive = 0,
        SourceAssigned = 1,
        TargetAssigned = 2,
        InProgress = 3,
        Succeeded = 4,
        Failed = 5,
        Cancelled = 6,
    };
};
struct ParticipantValues
{
    enum Value : int32_t
    {
        Source = 0,
        Target = 1,
    };
};
struct CapabilityValues
{
    enum Value : int32_t
    {
        NotAvailable = 0,
        Direct = 1,
        PickAnotherCall = 2,
        NewCall = 3,
    };
};
} // namespace hidden

using RedirectType = hidden::Enumeration<hidden::RedirectTypeTable, hidden::TypeValues>;
using RedirectState = hidden::Enumeration<hidden::RedirectStateTable, hidden::StateValues>;
using RedirectionParticipantType = hidden::Enumeration<hidden::ParticipantTypeTable, hidden::ParticipantValues>;
// Direct: exactly one other established call; PickAnotherCall: the user picks among the others; NewCall: a
// consultation call has to be placed first.
using AttendedTransferCapability =
    hidden::Enumeration<hidden::AttendedTransferCapabilityTable, hidden::CapabilityValues>;

// Whether two values of any of the enumerations are the same: the same class and value.
inline bool sameValue(const qor::StringEnum::IStringEnum& a, const qor::StringEnum::IStringEnum& b)
{
    return qor::StringEnum::IStringEnum::compare(a, b) == 0;
}

// The state of one redirect flow: the call being redirected, the target call, the type and the state. A value,
// held by the redirection manager; it keeps its events referenced.
struct RedirectStateHolder
{
    RedirectStateHolder() = default;
    // A flow that has just got its source.
    RedirectStateHolder(CallEventPointer sourceEvent, RedirectType flowType)
        : source(std::move(sourceEvent)), type(flowType), state(RedirectState::SourceAssigned)
    {
    }
    RedirectStateHolder(CallEventPointer sourceEvent, CallEventPointer targetEvent, RedirectType flowType,
                        RedirectState flowState)
        : source(std::move(sourceEvent)), target(std::move(targetEvent)), type(flowType), state(flowState)
    {
    }
    virtual ~RedirectStateHolder() = default;
    RedirectStateHolder(const RedirectStateHolder&) = default;
    RedirectStateHolder& operator=(const RedirectStateHolder&) = default;
    void setTarget(CallEventPointer event) { target = std::move(event); }

    CallEventPointer source;
    CallEventPointer target;
    RedirectType type;
    RedirectState state;
};

// What a call allows: forwarding while it rings in, a blind transfer while it is established alone in its group,
// and the attended transfer with the calls that can be its target. A value, answered by the manager.
struct RedirectCapabilities
{
    bool canForward = false;
    bool canBlindTransfer = false;
    AttendedTransferCapability attendedTransfer;
    qor::array<CallEventPointer> candidates;
};
} // namespace Call::Redirection

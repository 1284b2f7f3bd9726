// The busy-lamp values shared by the dialog subscription agents and the dialog-info feature: entity errors,
// dialogs, dialog-info updates and the answers to busy-lamp queries.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_stable_string.h"

#include <cstdint>

namespace Registrator
{
enum class EntityError : int32_t
{
    NoError = 0,
    GeneralError = 1,
    NotFound = 2,
};

enum class DialogState : int32_t
{
    Unknown = 0,
    Trying = 1,
    Proceeding = 2,
    Early = 3,
    Confirmed = 4,
    Terminated = 5,
};

enum class DialogDirection : int32_t
{
    Unknown = 0,
    Initiator = 1,
    Recipient = 2,
};

enum class DialogInfoUpdateType : int32_t
{
    Error = 0,
    WaitingForFirstStatusUpdate = 1,
    Full = 2,
    Partial = 3,
};

enum class BlfState : int32_t
{
    Unknown = 0,
    WaitingForFirstStatusUpdate = 1,
    NotFound = 2,
    Idle = 3,
    Ringing = 4,
    Established = 5,
    Error = 6,
};

// One dialog of a monitored entity. A value, kept by its entity's record.
struct DialogRecord
{
    qor::stable_string id;
    qor::stable_string localIdentity;
    qor::stable_string remoteIdentity;
    DialogState state = DialogState::Unknown;
    DialogDirection direction = DialogDirection::Unknown;
    int32_t duration = 0;
};

// One dialog-info document, or an announcement from a subscription agent; dialogs sorted by id, ids unique. A value,
// handed to the dialog-info part.
struct DialogInfoUpdate
{
    DialogInfoUpdateType type = DialogInfoUpdateType::Error;
    int32_t version = 0;
    qor::stable_string accountId;
    // As the sender names it, not yet a full URI.
    qor::stable_string entity;
    qor::array<DialogRecord> dialogs;
};

// A lamp as a query answers it. A value.
struct BlfQueryResult
{
    BlfState state = BlfState::Unknown;
    // Empty unless ringing with a pickup prefix configured.
    qor::stable_string callPickupUri;
};

// Where the dialog of the id is, or would go, in a list sorted by id.
int32_t dialogIndex(const qor::array<DialogRecord>& dialogs, qor::array_const_ref<char> id) noexcept;

// The log names; "!!!" for a value outside the enumeration, but "unknown" for a dialog's state and direction.
qor::array_const_ref<char> entityErrorName(EntityError value) noexcept;
qor::array_const_ref<char> dialogStateName(DialogState value) noexcept;
qor::array_const_ref<char> directionName(DialogDirection value) noexcept;
// A dialog-info document's "state" or "direction" text as its name from "trying" or "initiator" up, ignoring ASCII
// case; false, the value left as it was, for any other text ("unknown" included).
bool parseDialogState(qor::array_const_ref<char> text, DialogState& state) noexcept;
bool parseDirection(qor::array_const_ref<char> text, DialogDirection& direction) noexcept;
qor::array_const_ref<char> updateTypeName(DialogInfoUpdateType value) noexcept;
qor::array_const_ref<char> blfStateName(BlfState value) noexcept;
} // namespace Registrator

// The codes of the conversation context-menu actions, the first element of each action's data.
#pragma once

#include <QMetaType>

// The code leads a `QVariantList` of the action's data: [code, key] to copy, mark read; [code, key, numbers] to add a
// contact; [code] to mark everything read; [code, key, display name] for the deletions, which the history deletion
// adds with the same codes. A name of values only.
enum ContextMenuAction : int
{
    CopyNumber = 0,
    AddContact = 1,
    MarkAsRead = 2,
    MarkAllRead = 3,
    DeleteAllMessages = 4,
    DeleteAllCalls = 5,
    DeleteThread = 6,
    DeleteCompleteHistory = 7,
};
Q_DECLARE_METATYPE(ContextMenuAction)

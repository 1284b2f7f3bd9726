// The built-in emoji table that the picker offers, one run of entries per group.
#pragma once

#include <QList>

#include "Contacts/Emoji.h"

// Every emoji of the picker in picker order: one contiguous run per group, the runs in increasing group value from
// `People` to `Flags`. Built by a static initialiser before main and never changed afterwards, so any thread may read
// it without a lock; owned by the process.
extern const QList<Emoji> emojiList;

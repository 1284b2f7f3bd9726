// The titles under which the contact lists name their contact sources.
#pragma once

#include <QString>

#ifndef Q_MOC_RUN
#include "core/qor_array_ref.h"
#endif

namespace ContactSourceTitles
{
// The quick-dial list's source id.
inline constexpr const char* quickDialSource = "qd";

// A known source id with the translation key of its title and the preference key whose provisioned value replaces
// it (null when there is none).
struct Entry
{
    const char* sourceId;
    const char* translationKey;
    const char* titleKey;
};

// The entry of the source id, compared byte for byte; null for an unknown one.
const Entry* find(qor::array_const_ref<char> sourceId);

// The source's title: the title preference's value when it differs from the key's default, else the translation; an
// unknown id is its own title. Main thread (reads the running engine's settings).
QString title(qor::array_const_ref<char> sourceId);
} // namespace ContactSourceTitles

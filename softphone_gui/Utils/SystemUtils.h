// Helpers between the screens and the system's settings data.
#pragma once

#include <QString>

namespace SystemUtils
{
// The translation key of a settings text: a text beginning with "@" without any of its "@", else the settings label
// table's key for the exact text, else the text itself. Any thread.
QString settingsLabelKey(const QString& text);
} // namespace SystemUtils

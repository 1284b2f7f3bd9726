// The flag pictures of the countries.
#pragma once

#include <QString>

class QWidget;

namespace CountryFlag
{
// ":/Flags/Resources/Images/Flags/flag_<code in lower case>.png".
QString flagPath(const QString& threeLetterCode);
} // namespace CountryFlag

// Styles the widget with the flag of the three-letter code and fixes it at its current size; nothing for no widget.
// Main thread.
void setCountryFlag(QWidget* widget, const QString& threeLetterCode);

// The countries the picker offers: Qt's territory values and their two-letter codes.
#pragma once

#include <QMap>
#include <QString>

namespace CountryTerritories
{
// From the territory value (`QLocale::Territory`) to the ISO 3166-1 alpha-2 code of each listed country, in ascending
// order of the value; every territory without an entry, and the value 0, is never listed. Filled once on first use and
// kept to the end of the process; main thread.
const QMap<quint16, QString>& territoryIsoCodes();
} // namespace CountryTerritories

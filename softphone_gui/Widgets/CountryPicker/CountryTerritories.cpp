/*
 * Turns a fixed list of two-letter codes into a map from Qt's territory values to those codes. The
 * values are asked of Qt at run time instead of being written beside the codes, so the table
 * follows the enumeration of the Qt in use.
 */
#include "Widgets/CountryPicker/CountryTerritories.h"

#include <QLocale>

#include <array>

namespace
{
// The listed countries' two-letter codes, in ascending order of their territory values.
constexpr std::array<const char*, 225> listedCodes = {
    "AF", "AX", "AL", "DZ", "AS", "AD", "AO", "AI", "AQ", "AG", "AR", "AM", "AW", "AU", "AT", "AZ", "BS", "BH", "BD",
    "BB", "BY", "BE", "BZ", "BJ", "BM", "BT", "BO", "BA", "BW", "BR", "VG", "BN", "BG", "BF", "BI", "KH", "CM", "CA",
    "CV", "KY", "CF", "TD", "CL", "CN", "CO", "KM", "CD", "CG", "CK", "CR", "HR", "CU", "CY", "CZ", "DK", "DJ", "DM",
    "DO", "EC", "EG", "SV", "GQ", "ER", "EE", "ET", "FK", "FO", "FJ", "FI", "FR", "GF", "PF", "GA", "GM", "GE", "DE",
    "GH", "GI", "GR", "GL", "GD", "GP", "GU", "GT", "GW", "GN", "GY", "HT", "HN", "HK", "HU", "IS", "IN", "ID", "IR",
    "IQ", "IE", "IM", "IL", "IT", "JM", "JP", "JE", "JO", "KZ", "KE", "KI", "KW", "KG", "LA", "LV", "LB", "LS", "LR",
    "LY", "LI", "LT", "LU", "MO", "MK", "MG", "MW", "MY", "MV", "ML", "MT", "MH", "MQ", "MR", "MU", "YT", "MX", "FM",
    "MD", "MC", "MN", "ME", "MS", "MA", "MZ", "MM", "NA", "NR", "NP", "NL", "NC", "NZ", "NI", "NG", "NE", "NU", "MP",
    "NO", "OM", "PK", "PW", "PS", "PA", "PG", "PY", "PE", "PH", "PL", "PT", "PR", "QA", "RE", "RO", "RU", "RW", "BL",
    "SH", "KN", "LC", "MF", "PM", "VC", "WS", "SM", "ST", "SA", "SN", "RS", "SC", "SL", "SG", "SK", "SI", "SB", "SO",
    "ZA", "KR", "SS", "ES", "LK", "SD", "SR", "SE", "CH", "SY", "TW", "TJ", "TZ", "TH", "TG", "TO", "TT", "TN", "TR",
    "TM", "TC", "UG", "UA", "AE", "GB", "US", "UY", "UZ", "VU", "VE", "VN", "WF", "YE", "ZM", "ZW",
};
} // namespace

namespace CountryTerritories
{
const QMap<quint16, QString>& territoryIsoCodes()
{
    // The lambda runs once, on the first call; later calls return the same map, so callers may
    // keep the reference.
    static const QMap<quint16, QString> table = [] {
        QMap<quint16, QString> filled;
        // The array's length is written out, so adding a code means raising it: more codes than
        // the length do not compile. A slot without a code would hold a null pointer, which
        // becomes an empty string here.
        for (const char* code : listedCodes) {
            const QString iso = QString::fromLatin1(code);
            const QLocale::Territory territory = QLocale::codeToTerritory(iso);
            // Qt answers `AnyTerritory`, whose value is 0, for a code it does not know. Skipping
            // it keeps 0 free as the mark of an empty record. "AF", for example, is stored under
            // `QLocale::Afghanistan`.
            if (territory != QLocale::AnyTerritory)
                filled.insert(static_cast<quint16>(territory), iso);
        }
        return filled;
    }();
    return table;
}
} // namespace CountryTerritories

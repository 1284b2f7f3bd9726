#include "CountryCode/CountryCode_CallingCodes.h"

#include <algorithm>
#include <iterator>

namespace Softphone::CountryCode
{
namespace
{
struct RegionCallingCode
{
    const char* region;
    const char* callingCode;
};

// By region code in byte order, for the bisection below: ISO 3166-1 codes and the four the dialing-prefix
// table adds ("AC", "AN", "DG", "XK"), each with its E.164 country calling code.
constexpr RegionCallingCode regionCallingCodes[] = {
    {"AC", "247"}, {"AD", "376"}, {"AE", "971"}, {"AF", "93"},  {"AG", "1"},   {"AI", "1"},   {"AL", "355"},
    {"AM", "374"}, {"AN", "599"}, {"AO", "244"}, {"AQ", "672"}, {"AR", "54"},  {"AS", "1"},   {"AT", "43"},
    {"AU", "61"},  {"AW", "297"}, {"AX", "358"}, {"AZ", "994"}, {"BA", "387"}, {"BB", "1"},   {"BD", "880"},
    {"BE", "32"},  {"BF", "226"}, {"BG", "359"}, {"BH", "973"}, {"BI", "257"}, {"BJ", "229"}, {"BL", "590"},
    {"BM", "1"},   {"BN", "673"}, {"BO", "591"}, {"BQ", "599"}, {"BR", "55"},  {"BS", "1"},   {"BT", "975"},
    {"BW", "267"}, {"BY", "375"}, {"BZ", "501"}, {"CA", "1"},   {"CC", "61"},  {"CD", "243"}, {"CF", "236"},
    {"CG", "242"}, {"CH", "41"},  {"CI", "225"}, {"CK", "682"}, {"CL", "56"},  {"CM", "237"}, {"CN", "86"},
    {"CO", "57"},  {"CR", "506"}, {"CU", "53"},  {"CV", "238"}, {"CW", "599"}, {"CX", "61"},  {"CY", "357"},
    {"CZ", "420"}, {"DE", "49"},  {"DG", "246"}, {"DJ", "253"}, {"DK", "45"},  {"DM", "1"},   {"DO", "1"},
    {"DZ", "213"}, {"EC", "593"}, {"EE", "372"}, {"EG", "20"},  {"EH", "212"}, {"ER", "291"}, {"ES", "34"},
    {"ET", "251"}, {"FI", "358"}, {"FJ", "679"}, {"FK", "500"}, {"FM", "691"}, {"FO", "298"}, {"FR", "33"},
    {"GA", "241"}, {"GB", "44"},  {"GD", "1"},   {"GE", "995"}, {"GF", "594"}, {"GG", "44"},  {"GH", "233"},
    {"GI", "350"}, {"GL", "299"}, {"GM", "220"}, {"GN", "224"}, {"GP", "590"}, {"GQ", "240"}, {"GR", "30"},
    {"GS", "500"}, {"GT", "502"}, {"GU", "1"},   {"GW", "245"}, {"GY", "592"}, {"HK", "852"}, {"HN", "504"},
    {"HR", "385"}, {"HT", "509"}, {"HU", "36"},  {"ID", "62"},  {"IE", "353"}, {"IL", "972"}, {"IM", "44"},
    {"IN", "91"},  {"IO", "246"}, {"IQ", "964"}, {"IR", "98"},  {"IS", "354"}, {"IT", "39"},  {"JE", "44"},
    {"JM", "1"},   {"JO", "962"}, {"JP", "81"},  {"KE", "254"}, {"KG", "996"}, {"KH", "855"}, {"KI", "686"},
    {"KM", "269"}, {"KN", "1"},   {"KP", "850"}, {"KR", "82"},  {"KW", "965"}, {"KY", "1"},   {"KZ", "7"},
    {"LA", "856"}, {"LB", "961"}, {"LC", "1"},   {"LI", "423"}, {"LK", "94"},  {"LR", "231"}, {"LS", "266"},
    {"LT", "370"}, {"LU", "352"}, {"LV", "371"}, {"LY", "218"}, {"MA", "212"}, {"MC", "377"}, {"MD", "373"},
    {"ME", "382"}, {"MF", "590"}, {"MG", "261"}, {"MH", "692"}, {"MK", "389"}, {"ML", "223"}, {"MM", "95"},
    {"MN", "976"}, {"MO", "853"}, {"MP", "1"},   {"MQ", "596"}, {"MR", "222"}, {"MS", "1"},   {"MT", "356"},
    {"MU", "230"}, {"MV", "960"}, {"MW", "265"}, {"MX", "52"},  {"MY", "60"},  {"MZ", "258"}, {"NA", "264"},
    {"NC", "687"}, {"NE", "227"}, {"NF", "672"}, {"NG", "234"}, {"NI", "505"}, {"NL", "31"},  {"NO", "47"},
    {"NP", "977"}, {"NR", "674"}, {"NU", "683"}, {"NZ", "64"},  {"OM", "968"}, {"PA", "507"}, {"PE", "51"},
    {"PF", "689"}, {"PG", "675"}, {"PH", "63"},  {"PK", "92"},  {"PL", "48"},  {"PM", "508"}, {"PN", "64"},
    {"PR", "1"},   {"PS", "970"}, {"PT", "351"}, {"PW", "680"}, {"PY", "595"}, {"QA", "974"}, {"RE", "262"},
    {"RO", "40"},  {"RS", "381"}, {"RU", "7"},   {"RW", "250"}, {"SA", "966"}, {"SB", "677"}, {"SC", "248"},
    {"SD", "249"}, {"SE", "46"},  {"SG", "65"},  {"SH", "290"}, {"SI", "386"}, {"SJ", "47"},  {"SK", "421"},
    {"SL", "232"}, {"SM", "378"}, {"SN", "221"}, {"SO", "252"}, {"SR", "597"}, {"SS", "211"}, {"ST", "239"},
    {"SV", "503"}, {"SX", "1"},   {"SY", "963"}, {"SZ", "268"}, {"TC", "1"},   {"TD", "235"}, {"TG", "228"},
    {"TH", "66"},  {"TJ", "992"}, {"TK", "690"}, {"TL", "670"}, {"TM", "993"}, {"TN", "216"}, {"TO", "676"},
    {"TR", "90"},  {"TT", "1"},   {"TV", "688"}, {"TW", "886"}, {"TZ", "255"}, {"UA", "380"}, {"UG", "256"},
    {"US", "1"},   {"UY", "598"}, {"UZ", "998"}, {"VA", "39"},  {"VC", "1"},   {"VE", "58"},  {"VG", "1"},
    {"VI", "1"},   {"VN", "84"},  {"VU", "678"}, {"WF", "681"}, {"WS", "685"}, {"XK", "383"}, {"YE", "967"},
    {"YT", "262"}, {"ZA", "27"},  {"ZM", "260"}, {"ZW", "263"},
};

struct PickerCountry
{
    const char* region;
    const char* callingCode;
    const char* iso3;
};

// The country picker's list, by two-letter code in byte order; the empty ones are listed without codes.
constexpr PickerCountry pickerCountries[] = {
    {"AD", "376", "AND"},  {"AE", "971", "UAE"},  {"AF", "93", "AFG"},   {"AG", "1268", "ANT"}, {"AI", "1264", "AIA"},
    {"AL", "355", "ALB"},  {"AM", "374", "ARM"},  {"AN", "599", "AHO"},  {"AO", "244", "ANG"},  {"AQ", "672", "AUS"},
    {"AR", "54", "ARG"},   {"AS", "1684", "ASA"}, {"AT", "43", "AUT"},   {"AU", "61", "AUS"},   {"AW", "297", "ARU"},
    {"AX", "", ""},        {"AZ", "994", "AZE"},  {"BA", "387", "BIH"},  {"BB", "1246", "BAR"}, {"BD", "880", "BAN"},
    {"BE", "32", "BEL"},   {"BF", "226", "BUR"},  {"BG", "359", "BUL"},  {"BH", "973", "BRN"},  {"BI", "257", "BDI"},
    {"BJ", "229", "BEN"},  {"BL", "", ""},        {"BM", "1441", "BER"}, {"BN", "673", "BRU"},  {"BO", "591", "BOL"},
    {"BQ", "5997", "BES"}, {"BR", "55", "BRA"},   {"BS", "1242", "BAH"}, {"BT", "975", "BHU"},  {"BV", "", ""},
    {"BW", "267", "BOT"},  {"BY", "375", "BLR"},  {"BZ", "501", "BIZ"},  {"CA", "1", "CAN"},    {"CC", "", ""},
    {"CD", "243", "COD"},  {"CF", "236", "CAF"},  {"CG", "242", "CGO"},  {"CH", "41", "SUI"},   {"CI", "225", "CIV"},
    {"CK", "682", "COK"},  {"CL", "56", "CHI"},   {"CM", "237", "CMR"},  {"CN", "86", "CHN"},   {"CO", "57", "COL"},
    {"CR", "506", "CRC"},  {"CU", "53", "CUB"},   {"CV", "238", "CPV"},  {"CW", "5999", "CUW"}, {"CX", "", ""},
    {"CY", "357", "CYP"},  {"CZ", "420", "CZE"},  {"DE", "49", "GER"},   {"DJ", "253", "DJI"},  {"DK", "45", "DEN"},
    {"DM", "1767", "DMA"}, {"DO", "1", "DOM"},    {"DZ", "213", "ALG"},  {"EC", "593", "ECU"},  {"EE", "372", "EST"},
    {"EG", "20", "EGY"},   {"EH", "", ""},        {"ER", "291", "ERI"},  {"ES", "34", "ESP"},   {"ET", "251", "ETH"},
    {"FI", "358", "FIN"},  {"FJ", "679", "FIJ"},  {"FK", "500", "FLK"},  {"FM", "691", "FSM"},  {"FO", "298", "FRO"},
    {"FR", "33", "FRA"},   {"GA", "241", "GAB"},  {"GB", "44", "GBR"},   {"GD", "1473", "GRN"}, {"GE", "995", "GEO"},
    {"GF", "594", "GUF"},  {"GG", "", ""},        {"GH", "233", "GHA"},  {"GI", "350", "GIB"},  {"GL", "299", "GRL"},
    {"GM", "220", "GAM"},  {"GN", "224", "GUI"},  {"GP", "590", "GLP"},  {"GQ", "240", "GEQ"},  {"GR", "30", "GRE"},
    {"GS", "", ""},        {"GT", "502", "GUA"},  {"GU", "1671", "GUM"}, {"GW", "245", "GBS"},  {"GY", "592", "GUY"},
    {"HK", "852", "HKG"},  {"HM", "", ""},        {"HN", "504", "HON"},  {"HR", "385", "CRO"},  {"HT", "509", "HAI"},
    {"HU", "36", "HUN"},   {"ID", "62", "INA"},   {"IE", "353", "IRL"},  {"IL", "972", "ISR"},  {"IM", "", ""},
    {"IN", "91", "IND"},   {"IO", "", ""},        {"IQ", "964", "IRQ"},  {"IR", "98", "IRI"},   {"IS", "354", "ISL"},
    {"IT", "39", "ITA"},   {"JE", "", ""},        {"JM", "1876", "JAM"}, {"JO", "962", "JOR"},  {"JP", "81", "JPN"},
    {"KE", "254", "KEN"},  {"KG", "996", "KGZ"},  {"KH", "855", "CAM"},  {"KI", "686", "KIR"},  {"KM", "269", "COM"},
    {"KN", "1869", "SKN"}, {"KP", "850", "PRK"},  {"KR", "82", "KOR"},   {"KW", "965", "KUW"},  {"KY", "1345", "CAY"},
    {"KZ", "7", "KAZ"},    {"LA", "856", "LAO"},  {"LB", "961", "LIB"},  {"LC", "1758", "LCA"}, {"LI", "423", "LIE"},
    {"LK", "94", "SRI"},   {"LR", "231", "LBR"},  {"LS", "266", "LES"},  {"LT", "370", "LTU"},  {"LU", "352", "LUX"},
    {"LV", "371", "LAT"},  {"LY", "218", "LBA"},  {"MA", "212", "MAR"},  {"MC", "377", "MON"},  {"MD", "373", "MDA"},
    {"ME", "382", "MNE"},  {"MF", "", ""},        {"MG", "261", "MAD"},  {"MH", "692", "MHL"},  {"MK", "389", "MKD"},
    {"ML", "223", "MLI"},  {"MM", "95", "MYA"},   {"MN", "976", "MGL"},  {"MO", "853", "CHN"},  {"MP", "1670", "MNP"},
    {"MQ", "596", "MTQ"},  {"MR", "222", "MTN"},  {"MS", "1664", "MSR"}, {"MT", "356", "MLT"},  {"MU", "230", "MRI"},
    {"MV", "960", "MDV"},  {"MW", "265", "MAW"},  {"MX", "52", "MEX"},   {"MY", "60", "MAS"},   {"MZ", "258", "MOZ"},
    {"NA", "264", "NAM"},  {"NC", "687", "NCL"},  {"NE", "227", "NIG"},  {"NF", "", ""},        {"NG", "234", "NGR"},
    {"NI", "505", "NCA"},  {"NL", "31", "NED"},   {"NO", "47", "NOR"},   {"NP", "977", "NEP"},  {"NR", "674", "NRU"},
    {"NU", "683", "NIU"},  {"NZ", "64", "NZL"},   {"OM", "968", "OMA"},  {"PA", "507", "PAN"},  {"PE", "51", "PER"},
    {"PF", "689", "PYF"},  {"PG", "675", "PNG"},  {"PH", "63", "PHI"},   {"PK", "92", "PAK"},   {"PL", "48", "POL"},
    {"PM", "508", "SPM"},  {"PN", "", ""},        {"PR", "1", "PUR"},    {"PS", "970", "PLE"},  {"PT", "351", "POR"},
    {"PW", "680", "PLW"},  {"PY", "595", "PAR"},  {"QA", "974", "QAT"},  {"RE", "262", "REU"},  {"RO", "40", "ROU"},
    {"RS", "381", "SRB"},  {"RU", "7", "RUS"},    {"RW", "250", "RWA"},  {"SA", "966", "KSA"},  {"SB", "677", "SOL"},
    {"SC", "248", "SEY"},  {"SD", "249", "SUD"},  {"SE", "46", "SWE"},   {"SG", "65", "SIN"},   {"SH", "290", "SHN"},
    {"SI", "386", "SLO"},  {"SJ", "", ""},        {"SK", "421", "SVK"},  {"SL", "232", "SLE"},  {"SM", "378", "SMR"},
    {"SN", "221", "SEN"},  {"SO", "252", "SOM"},  {"SR", "597", "SUR"},  {"SS", "211", "SSD"},  {"ST", "239", "STP"},
    {"SV", "503", "ESA"},  {"SX", "1721", "SXM"}, {"SY", "963", "SYR"},  {"SZ", "268", "SWZ"},  {"TC", "1649", "TCA"},
    {"TD", "235", "CHA"},  {"TF", "", ""},        {"TG", "228", "TOG"},  {"TH", "66", "THA"},   {"TJ", "992", "TJK"},
    {"TK", "690", "TKL"},  {"TL", "670", "TLS"},  {"TM", "993", "TKM"},  {"TN", "216", "TUN"},  {"TO", "676", "TGA"},
    {"TR", "90", "TUR"},   {"TT", "1868", "TRI"}, {"TV", "688", "TUV"},  {"TW", "886", "TPE"},  {"TZ", "255", "TAN"},
    {"UA", "380", "UKR"},  {"UG", "256", "UGA"},  {"UM", "", ""},        {"US", "1", "USA"},    {"UY", "598", "URU"},
    {"UZ", "998", "UZB"},  {"VA", "39", "VAT"},   {"VC", "1784", "VIN"}, {"VE", "58", "VEN"},   {"VG", "1284", "IVB"},
    {"VI", "1340", "ISV"}, {"VN", "84", "VIE"},   {"VU", "678", "VAN"},  {"WF", "681", "WLF"},  {"WS", "685", "SAM"},
    {"XK", "383", "KOS"},  {"YE", "967", "YEM"},  {"YT", "262", "FRA"},  {"ZA", "27", "RSA"},   {"ZM", "260", "ZAM"},
    {"ZW", "263", "ZIM"},
};
static_assert(std::size(pickerCountries) == 251);

// Both lists are bisected by region, so each must hold its regions in byte order, each once.
template <typename Row, size_t N>
constexpr bool isStrictlySorted(const Row (&rows)[N])
{
    for (size_t i = 1; i < N; ++i) {
        const char* a = rows[i - 1].region;
        const char* b = rows[i].region;
        if (a[0] > b[0] || (a[0] == b[0] && a[1] >= b[1]))
            return false;
    }
    return true;
}
static_assert(isStrictlySorted(regionCallingCodes));
static_assert(isStrictlySorted(pickerCountries));

template <typename Row, size_t N>
const Row* findRegion(const Row (&rows)[N], qor::array_const_ref<char> region) noexcept
{
    const Row* found = std::lower_bound(rows, rows + N, region, [](const Row& row, qor::array_const_ref<char> wanted) {
        return qor::array_const_ref<char>::compare(row.region, wanted) < 0;
    });
    return found == rows + N || qor::array_const_ref<char>(found->region) != region ? nullptr : found;
}
} // namespace

qor::array_const_ref<char> callingCodeOfRegion(qor::array_const_ref<char> region) noexcept
{
    const RegionCallingCode* found = findRegion(regionCallingCodes, region);
    return found ? qor::array_const_ref<char>(found->callingCode) : qor::array_const_ref<char>();
}

qor::string getCallingCode(qor::array_const_ref<char> iso2)
{
    const PickerCountry* country = findRegion(pickerCountries, iso2);
    return country ? qor::string(country->callingCode) : qor::string();
}

qor::string getIso3Code(qor::array_const_ref<char> iso2)
{
    const PickerCountry* country = findRegion(pickerCountries, iso2);
    return country ? qor::string(country->iso3) : qor::string();
}

const qor::small_string_map<>& defaultIddFormattingMap()
{
    static const qor::small_string_map<> map = [] {
        qor::small_string_map<> plus;
        plus["+"] = qor::array_const_ref<char>("1\0\0", 3);
        return plus;
    }();
    return map;
}
} // namespace Softphone::CountryCode

/*
 * Cuts a number into groups for display and holds the national formats that choose the cuts.
 * Groups reads 3-byte groups from a leading pattern and then from a row's pattern, and
 * formatNumber takes that many characters for each and puts the marks around them. The national
 * formats are built once, from the Swiss and British lists here and from the zone-1 rows of the
 * dialing-prefix table. Their users take the first row whose prefix begins the number, so the
 * order of the rows matters.
 */
#include "CountryCode/CountryCode_Formats.h"

#include "core/qor_rb_tree_map.h"

namespace Softphone::CountryCode
{
namespace
{
// A 0 in before or after means no mark on that side.
struct Group
{
    int32_t count;
    char before;
    char after;
};

bool isCount(char c) noexcept
{
    return c >= '0' && c <= '9';
}

// The groups of the leading pattern, whole ones only, then those of the row's pattern up to its end.
class Groups
{
public:
    Groups(qor::array_const_ref<char> leading, const char* pattern) noexcept : mLeading(leading), mPattern(pattern) {}

    bool next(Group& group) noexcept
    {
        if (mInLeading) {
            // The leading part is bounded by its size, so a cut-off last group is dropped. The
            // row's pattern has no size and ends at its 0 count byte instead.
            if (mAt + 3 <= mLeading.size() && isCount(mLeading[mAt])) {
                group = {mLeading[mAt] - '0', mLeading[mAt + 1], mLeading[mAt + 2]};
                mAt += 3;
                return true;
            }
            mInLeading = false;
            // The same index starts over in the row's pattern.
            mAt = 0;
        }
        if (!mPattern || !isCount(mPattern[mAt]))
            return false;
        group = {mPattern[mAt] - '0', mPattern[mAt + 1], mPattern[mAt + 2]};
        mAt += 3;
        return true;
    }

private:
    qor::array_const_ref<char> mLeading;
    const char* mPattern;
    bool mInLeading = true;
    int32_t mAt = 0;
};

constexpr char swissFour[] = {'4', 0, ' ', 0};
constexpr char swiss2322[] = {'2', 0, ' ', '3', 0, ' ', '2', 0, ' ', '2', 0, ' ', 0};
constexpr char swiss3222[] = {'3', 0, ' ', '2', 0, ' ', '2', 0, ' ', '2', 0, ' ', 0};
// 0791234567 becomes "079 123 45 67"; formatNumber trims the blank after the last group.
constexpr char swiss3322[] = {'3', 0, ' ', '3', 0, ' ', '2', 0, ' ', '2', 0, ' ', 0};
constexpr char swiss4222[] = {'4', 0, ' ', '2', 0, ' ', '2', 0, ' ', '2', 0, ' ', 0};
constexpr char swiss333[] = {'3', 0, ' ', '3', 0, ' ', '3', 0, ' ', 0};
// 2025550123 becomes "(202) 555-0123".
constexpr char nanpNational[] = {'3', '(', ')', '3', ' ', 0, '4', '-', ' ', 0};
// 02380123456 becomes "(023) 8012 3456".
constexpr char ukArea3[] = {'3', '(', ')', '4', ' ', ' ', '4', 0, ' ', 0};
constexpr char ukArea4[] = {'4', '(', ')', '3', ' ', ' ', '4', 0, ' ', 0};
constexpr char uk434[] = {'4', 0, ' ', '3', 0, ' ', '4', 0, ' ', 0};
constexpr const char* uk344 = groups344Pattern;
constexpr char uk56[] = {'5', 0, ' ', '6', 0, ' ', 0};
constexpr char ukArea5[] = {'5', '(', ')', '6', ' ', ' ', 0};

struct NationalPrefix
{
    const char* prefix;
    const char* pattern;
};

// No two of the filled prefixes overlap, so only the place of the empty one matters: it fits every
// number and must come last.
constexpr NationalPrefix swissPrefixes[] = {
    {"1", swissFour},   {"2", swiss2322},   {"3", swiss2322},   {"4", swiss2322},   {"5", swiss2322},
    {"6", swiss2322},   {"7", swiss2322},   {"80", swiss3222},  {"81", swiss2322},  {"84", swiss2322},
    {"91", swiss2322},  {"98", swiss2322},  {"99", swiss2322},  {"02", swiss3322},  {"03", swiss3322},
    {"04", swiss3322},  {"05", swiss3322},  {"06", swiss3322},  {"07", swiss3322},  {"080", swiss4222},
    {"084", swiss4222}, {"081", swiss3322}, {"091", swiss3322}, {"098", swiss3322}, {"099", swiss3322},
    {"", swiss333},
};

// The first fit wins, so 0113 has to stand before 01, and 070 and 076 before 07. No empty prefix
// closes this list, so a number that begins otherwise finds no row.
constexpr NationalPrefix ukPrefixes[] = {
    {"020", ukArea3},  {"0238", ukArea3}, {"0239", ukArea3}, {"024", ukArea3},  {"028", ukArea3},  {"029", ukArea3},
    {"0113", ukArea4}, {"0114", ukArea4}, {"0115", ukArea4}, {"0116", ukArea4}, {"0117", ukArea4}, {"0118", ukArea4},
    {"0121", ukArea4}, {"0131", ukArea4}, {"0141", ukArea4}, {"0151", ukArea4}, {"0161", ukArea4}, {"0191", ukArea4},
    {"03", uk434},     {"05", uk344},     {"070", uk344},    {"076", uk344},    {"07", uk56},      {"08", uk434},
    {"09", uk434},     {"01", ukArea5},
};

using NationalFormats = qor::rb_tree_map<qor::string, qor::array<DialingPrefix>>;

void addCountry(NationalFormats& formats, const char* iso2, const char* iso3, const char* name,
                qor::array_const_ref<NationalPrefix> prefixes)
{
    qor::array<DialingPrefix> rows;
    for (const NationalPrefix& national : prefixes)
        rows.push_back({national.prefix, iso2, iso3, name, national.pattern});
    formats.insert(qor::string(iso2), std::move(rows));
}

NationalFormats makeNationalFormats()
{
    NationalFormats formats;
    addCountry(formats, "CH", "SUI", "Switzerland", swissPrefixes);
    for (const DialingPrefix* row = dialingPrefixes; row->prefix; ++row) {
        // The first zone-1 row of a country decides its pattern; later rows with the same code are
        // skipped, as are rows without a code.
        if (row->prefix[0] != '1' || !row->iso2[0] || formats.contains(qor::array_const_ref<char>(row->iso2)))
            continue;
        // The "1" row takes the table's own zone-1 pattern.
        const NationalPrefix nanp[] = {{"1", row->pattern}, {"", nanpNational}};
        addCountry(formats, row->iso2, row->iso3, row->name, nanp);
    }
    addCountry(formats, "GB", "GBR", "United Kingdom", ukPrefixes);
    return formats;
}
} // namespace

qor::string formatNumber(qor::array_const_ref<char> number, const DialingPrefix& row,
                         qor::array_const_ref<char> leading)
{
    // Without this an empty number could come out as bare marks, such as "()".
    if (number.empty())
        return {};
    Groups groups(leading, row.pattern);
    Group group;
    if (!groups.next(group))
        return qor::string(number.trim());
    qor::string out;
    int32_t at = 0;
    for (;;) {
        if (group.before)
            out.push_back(group.before);
        // Counts characters, not digits, so a blank within the number takes up a place. The last
        // group may fall short: 117 under a count of 4 takes 3.
        const int32_t taken = group.count < number.size() - at ? group.count : number.size() - at;
        out.append(number.slice(at, taken));
        at += taken;
        if (group.after)
            out.push_back(group.after);
        if (at == number.size())
            break;
        // When the pattern is used up, the remaining characters follow ungrouped.
        if (!groups.next(group)) {
            out.append(number.slice(at));
            break;
        }
    }
    return qor::string(qor::array_const_ref<char>(out).trim());
}

const qor::array<DialingPrefix>* getNationalFormats(qor::array_const_ref<char> iso2)
{
    // The returned pointer leads into this static map, which does not change once built, so
    // callers may keep it.
    static const NationalFormats formats = makeNationalFormats();
    return formats.find(iso2);
}
} // namespace Softphone::CountryCode

#include "Context/GuiMigration.h"

#include "Context/Softphone_Context.h"
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"
#include "core/qor_format.h"
#include "core/qor_stable_string.h"
#include "text/qor_xml_tree.h"

#include <cstdint>

namespace Softphone::Gui
{
namespace
{
// The old weekday digits (1 Sunday to 7 Saturday, 0 Saturday too) as the new bit set, Monday bit 0 to Sunday bit 6.
// Characters other than those digits are skipped; none when no digit is left.
qor::optional<qor::string> weekdayBits(qor::array_const_ref<char> days)
{
    uint32_t bits = 0;
    bool anyDigit = false;
    for (const char day : days) {
        if (day < '0' || day > '7')
            continue;
        bits |= 1u << ((day - '0' + 5) % 7);
        anyDigit = true;
    }
    if (!anyDigit)
        return {};
    return qor::formatted("%{}", int32_t(bits));
}

void convertEntry(qor::xml::tree& entry)
{
    qor::xml::tree& from = entry["from"];
    qor::xml::tree& to = entry["to"];
    if (from.text.empty() && to.text.empty()) {
        from.text = qor::stable_string::intern("00:00");
        to.text = qor::stable_string::intern("23:59");
    }
    qor::xml::tree& weekdays = entry["weekdays"];
    if (weekdays.text.empty())
        return;
    if (const qor::optional<qor::string> bits = weekdayBits(weekdays.text))
        weekdays.text = qor::stable_string::intern(*bits);
}
} // namespace

qor::optional<qor::string> convertOfficeHours(qor::array_const_ref<char> schedule)
{
    qor::xml::tree root;
    if (!root.parse(schedule) || root.name != "officeHours")
        return {};
    root.name = qor::stable_string::intern("doNotDisturb");
    for (int32_t i = 0; i < root.children.size(); ++i)
        if (root.children[i].name == "dndEntry")
            convertEntry(root.children[i]);
    return root.to_string(true);
}

void runMigrations(PreferenceKeys::Settings& settings)
{
    qor::xml::tree& record = settings.getOrCreateSpecific("migration")["gui"]["softphone"];
    if (Softphone::Context::isMigrationDone(record, "m20181015"))
        return;
    if (const qor::optional<qor::string> converted =
            convertOfficeHours(PreferenceKeys::keyValue(settings, "doNotDisturb")))
        PreferenceKeys::setKeyValue(settings, "doNotDisturb", *converted);
    Softphone::Context::markMigrationDone(record, "m20181015");
}
} // namespace Softphone::Gui

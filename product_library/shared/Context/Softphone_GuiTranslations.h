// The string tables of the GUI layers' translation baseline, read by file name.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_callback.h"
#include "text/qor_json.h"

namespace Softphone::Gui
{
// A string table by its file name; throws when there is none or it does not parse.
using TableLookup = qor::callback<qor::json::dict(qor::array_const_ref<char> name)>;

// The tables of this build's bundle, which are built in.
TableLookup bundleTables();
// The named table, or the empty dictionary when the lookup has none.
qor::json::dict readTranslationTable(const TableLookup& lookup, qor::array_const_ref<char> name);
// "korvane-strings.json", "gui-strings.json" and "gui-softphone-strings.json", in this order, each at its position
// also when it is empty.
qor::array<qor::json::dict> guiTranslationTables(const TableLookup& lookup);
// Hands the tables to the process's translation service as its baseline; nothing without the service, and a
// baseline it has already stays.
void addTranslationBaseline(qor::array_const_ref<qor::json::dict> tables);
} // namespace Softphone::Gui

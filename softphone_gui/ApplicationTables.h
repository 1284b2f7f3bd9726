// The application's process-wide tables: termination flow names, the headset vendors' routines, the launch-at-login
// entry and the constants that screens share.
#pragma once

#include "core/qor_array_ref.h"

#include <QMap>
#include <QString>
#include <QStringList>

// The names by which a termination flow is started.
namespace TerminationFlowNames
{
extern const QString reset;
extern const QString resetAndReprovision;
extern const QString restart;
extern const QString softQuit;
extern const QString softQuitAndInstallUpdate;
} // namespace TerminationFlowNames

// The type name that the termination flows' string enumeration reports.
inline constexpr qor::array_const_ref<char> TerminationFlowType = "TerminationFlowType";

// The launch-at-login entry's path, in the user's configuration folder of now. Main thread.
QString launchAtLoginSettings();

// These are made before `main` and kept to the process's end; any thread reads them.
namespace GuiConstants
{
// The plural categories by number: 0 "zero" to 6 "singular".
extern const QMap<int, QString> pluralCategoryNames;
// The string tables' default and override keys, and the default language.
extern const QString stringTableDefaultKey;
extern const QString stringTableOverrideKey;
extern const QString defaultLanguage;
// The translation keys of a contact's fields, and the link schemes of three of them to their keys.
extern const QStringList contactFieldKeys;
extern const QMap<QString, QString> contactFieldMap;
// The contact source of the quick-dial entries.
extern const QString quickDialSourceId;
// The translation keys of the initial screen's texts.
extern const QStringList initialScreenKeys;
} // namespace GuiConstants

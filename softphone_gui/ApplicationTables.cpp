/*
 * Fills the constants the screens share and queues the headset vendors' start and stop routines,
 * all as initialisers of namespace-scope objects. Such objects are made from top to bottom within
 * one source file, so a constant built from another has to stand below it. The plural names and
 * the locale keys are converted to Qt strings once and then only read. The launch-at-login path is
 * instead worked out on each call.
 */
#include "ApplicationTables.h"

#include "Headsets/HeadsetManager.h"
#include "Linux/DefaultApps.h"
#include "Translations/Translations_Names.h"
#include "Translations/Translations_PluralProvider.h"
#include "Utils/QtText.h"
#include "core/qor_incident.h"

namespace
{
// Casts each number from 0 to countKinds - 1 to a Count, so the enumeration has to stay contiguous
// from 0; the number becomes the map's key.
QMap<int, QString> pluralNames()
{
    QMap<int, QString> names;
    for (int32_t count = 0; count < Softphone::Translations::countKinds; ++count)
        names.insert(count,
                     QtText::fromUtf8(Softphone::Translations::countName(Softphone::Translations::Count(count))));
    return names;
}

// The vendors' own libraries are not part of this build: each routine only notes that it ran and owns nothing.
qor::auto_ptr<qor::handle> vendorRoutine(const char* what)
{
    // The test of `entry` comes first, so no message or attribute is put together when the log
    // gives no entry.
    if (qor::incident::hidden::log line = qor::incident::log_debug(QOR_LOCATION); line.entry)
        line.message("Headset::Manager\nNo vendor library.").attribute("Routine", what);
    return {};
}

// Appends the vendors' routines in their order while the program starts.
const bool vendorRoutinesAdded = [] {
    using namespace Softphone::Headset;
    // Only stores the lambda; its log line is written when the list is run, not here.
    headsetStartupRoutines().push_back([] { return vendorRoutine("EPOS handler registration"); });
    headsetStartupRoutines().push_back([] { return vendorRoutine("Jabra start"); });
    headsetStartupRoutines().push_back([] { return vendorRoutine("Yealink start"); });
    headsetShutdownRoutines().push_back([] { return vendorRoutine("Jabra stop"); });
    headsetShutdownRoutines().push_back([] { return vendorRoutine("Yealink stop"); });
    // The value carries no information: initialising the constant is what makes the lambda run.
    return true;
}();
} // namespace

namespace TerminationFlowNames
{
const QString reset = QStringLiteral("Reset");
const QString resetAndReprovision = QStringLiteral("ResetAndReprovision");
const QString restart = QStringLiteral("Restart");
const QString softQuit = QStringLiteral("SoftQuit");
const QString softQuitAndInstallUpdate = QStringLiteral("SoftQuitAndInstallUpdate");
} // namespace TerminationFlowNames

QString launchAtLoginSettings()
{
    return DefaultApps::Target::ofThisProgram().autostartPath();
}

namespace GuiConstants
{
const QMap<int, QString> pluralCategoryNames = pluralNames();
const QString stringTableDefaultKey = QtText::fromUtf8(Softphone::Translations::defaultLocale);
const QString stringTableOverrideKey = QtText::fromUtf8(Softphone::Translations::defaultOverrideLocale);
const QString defaultLanguage = QtText::fromUtf8(Softphone::Translations::englishLocale);
// The order matters: contactFieldMap takes the first three by position, so "email" leads to entry
// 1, "email_contact". New keys belong after those three.
const QStringList contactFieldKeys = {
    QStringLiteral("phone_contact"),    QStringLiteral("email_contact"),     QStringLiteral("url_contact"),
    QStringLiteral("address_contact"),  QStringLiteral("notes_contact"),     QStringLiteral("company_contact"),
    QStringLiteral("nickname_contact"), QStringLiteral("job_title_contact"), QStringLiteral("department_contact")};
// Made after the keys it points to.
const QMap<QString, QString> contactFieldMap = {{QStringLiteral("tel"), contactFieldKeys[0]},
                                                {QStringLiteral("email"), contactFieldKeys[1]},
                                                {QStringLiteral("url"), contactFieldKeys[2]}};
const QString quickDialSourceId = QStringLiteral("qd");
const QStringList initialScreenKeys = {
    QStringLiteral("initial_screen_cloud_id"),     QStringLiteral("initial_screen_password"),
    QStringLiteral("initial_screen_scan_qr"),      QStringLiteral("initial_screen_sign_in"),
    QStringLiteral("initial_screen_phone_number"), QStringLiteral("initial_screen_verify"),
    QStringLiteral("initial_screen_country"),      QStringLiteral("initial_screen_retry"),
    QStringLiteral("initial_screen_cloud_link0"),  QStringLiteral("initial_screen_cloud_link1")};
} // namespace GuiConstants

/*
 * Gathers helpers on the system, the theme files and the preferences. The system details are
 * composed line by line from Qt and the machine's information files, then framed for the head of
 * an exported log. Theme support unpacks an archive into a folder and fills style templates with
 * colours reordered for Qt. The tab functions all start from tabOrderText(), which reads the
 * preferences at each call, so a changed preference shows at the next call.
 */
#include "Utils/SystemUtils.h"

#include "Linux/DesktopIntegration.h"
#include "Linux/SystemDetails.h"
#include "Logging/Logging_Facility.h"
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"
#include "Settings/SettingsLabels.h"
#include "Utils/QtText.h"
#include "Utils/WebUtils.h"
#include "core/qor_format.h"
#include "files/qor_filesystem2_platform.h"
#include "files/qor_zip.h"

#include <QDebug>
#include <QFile>
#include <QOperatingSystemVersion>
#include <QSysInfo>
#include <QWebEngineProfile>

#include <cstring>

namespace
{
const QLatin1String ruler("------------------------------------------------------------");

// Qt names no Linux system, nor its version numbers: the product type and version stand for them.
QString operatingSystemName(const QOperatingSystemVersion& system)
{
    return system.type() == QOperatingSystemVersion::Unknown ? QSysInfo::productType() : system.name();
}

QString operatingSystemNumbers(const QOperatingSystemVersion& system)
{
    if (system.type() != QOperatingSystemVersion::Unknown)
        return QStringLiteral("%1.%2.%3")
            .arg(qMax(system.majorVersion(), 0))
            .arg(qMax(system.minorVersion(), 0))
            .arg(qMax(system.microVersion(), 0));
    QList<int> numbers;
    // A piece that is no number becomes 0, and leading zeros are lost: "24.04" gives 24 and 4,
    // shown as "24.4.0".
    for (const QString& piece : QSysInfo::productVersion().split(QLatin1Char('.')))
        numbers.append(piece.toInt());
    // The three reads below need three numbers, whatever the length of the product version.
    while (numbers.size() < 3)
        numbers.append(0);
    return QStringLiteral("%1.%2.%3").arg(numbers[0]).arg(numbers[1]).arg(numbers[2]);
}

// The folder of the entry when it names "meta.json", with its trailing separator; false otherwise.
bool themeDocumentFolder(const qor::string& name, qor::array_const_ref<char>& folder)
{
    constexpr qor::array_const_ref<char> document("meta.json", 9);
    // Keeps the prefix length below from going negative.
    if (name.size() < document.size())
        return false;
    const int32_t prefix = name.size() - document.size();
    if (std::memcmp(name.data() + prefix, document.data(), size_t(document.size())) != 0)
        return false;
    // The name must stand alone after a separator: "dark/meta.json" gives the folder "dark/",
    // "mymeta.json" is refused, and a bare "meta.json" gives an empty folder.
    if (prefix > 0 && name[prefix - 1] != '/' && name[prefix - 1] != '\\')
        return false;
    // A view into the entry's name, valid only as long as that name is.
    folder = qor::array_const_ref<char>(name.data(), prefix);
    return true;
}

// No entry could leave the folder it is extracted into, and none is a symbolic link.
bool allEntriesStayInside(const qor::zip::reader& reader)
{
    constexpr uint32_t typeMask = 0170000;
    constexpr uint32_t symbolicLink = 0120000;
    for (const qor::zip::central_entry& entry : reader.entries()) {
        qor::filesystem2::path relative;
        bool isFolder = false;
        if (!qor::zip::entry_relative_path(entry.name, relative, isFolder))
            return false;
        // Archives made on Unix keep the file mode in the upper 16 bits of the external
        // attributes; its type bits tell a link from a file.
        if (((entry.external_attributes >> 16) & typeMask) == symbolicLink)
            return false;
    }
    return true;
}

bool emptyFolder(const qor::filesystem2::path& folder)
{
    return qor::filesystem2::folder::remove_recursively(folder, {}) == 0;
}

// The keys whose texts are no single colour.
bool isSpecialColorKey(const QString& key)
{
    return key.compare(QLatin1String("desktopth_color_contact_initials"), Qt::CaseInsensitive) == 0 ||
           key.compare(QLatin1String("desktopth_color_custom_json"), Qt::CaseInsensitive) == 0;
}

bool isHexadecimal(QStringView text)
{
    for (const QChar c : text)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')))
            return false;
    return true;
}

// The colour as a style sheet can take it.
QString styleSheetColor(const QString& key, QString color)
{
    // Seven characters are "#" and six digits. A longer text is logged, but only "#" with eight
    // hexadecimal digits is cut, "#11223380" becoming "#112233"; other long texts stay as they
    // are.
    if (color.size() > 7 && !isSpecialColorKey(key)) {
        Logging::log(qor::formatted("Invalid color value: %{} specified for key: %{}\n", QtText::toUtf8(color),
                                    QtText::toUtf8(key)));
        if (color.size() == 9 && color.startsWith(u'#') && isHexadecimal(QStringView(color).mid(1)))
            color.truncate(7);
    }
    return SystemUtils::toQtColorOrder(color);
}

QString placeholder(const QString& key)
{
    return QLatin1Char('%') + key + QLatin1Char('%');
}

void clearCaches(QWebEngineProfile* profile)
{
    if (!profile)
        return;
    profile->clearAllVisitedLinks();
    profile->clearHttpCache();
}
} // namespace

SystemUtils::DetailSources SystemUtils::DetailSources::ofThisMachine()
{
    return {QLatin1String(SystemDetails::dmiFolder), QLatin1String(SystemDetails::cpuInfoFile),
            QLatin1String(SystemDetails::memInfoFile), isPackagedInstall()};
}

QString SystemUtils::systemDetails(const DetailSources& sources)
{
    const QOperatingSystemVersion system = QOperatingSystemVersion::current();
    QStringList lines = {QStringLiteral("Operating System: %1").arg(operatingSystemName(system)),
                         QStringLiteral("OS Version: %1").arg(QSysInfo::productVersion()),
                         QStringLiteral("OS Detailed Version: %1").arg(operatingSystemNumbers(system)),
                         QStringLiteral("Product Name: %1").arg(QSysInfo::prettyProductName()),
                         QStringLiteral("CPU Architecture: %1").arg(QSysInfo::currentCpuArchitecture()),
                         QStringLiteral("Kernel Type: %1").arg(QSysInfo::kernelType()),
                         QStringLiteral("Kernel Version: %1").arg(QSysInfo::kernelVersion())};
    // A packaged install leaves out the firmware lines.
    if (!sources.packaged)
        lines.append(SystemDetails::firmwareLines(sources.dmiFolder));
    if (const QString processor = SystemDetails::processorName(sources.cpuInfo); !processor.isEmpty())
        lines.append(QStringLiteral("CPU Details: %1").arg(processor));
    const auto mebibytes = [&sources](const char* field) {
        // A shift by 10 divides by 1024 and rounds down: 16384000 KiB gives 16000 MB. A field that
        // cannot be read shows as 0.
        return SystemDetails::memoryKibibytes(QLatin1String(field), sources.memInfo).value_or(0) >> 10;
    };
    lines.append(QStringLiteral("Total RAM: %1 MB").arg(mebibytes("MemTotal")));
    lines.append(QStringLiteral("Available RAM: %1 MB").arg(mebibytes("MemAvailable")));
    return lines.join(QLatin1Char('\n'));
}

QString SystemUtils::systemDetailsSection(const DetailSources& sources)
{
    return ruler + QLatin1String("\n\nSystem Details\n\n") + systemDetails(sources) + QLatin1String("\n\n") + ruler +
           QLatin1String("\n\n");
}

// A file that cannot be opened and one that does not parse both give an empty tree.
qor::xml::tree SystemUtils::readInitialScreenDocument(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    qor::xml::tree document;
    if (!document.parse(QtText::viewOf(bytes)))
        return {};
    return document;
}

std::shared_ptr<const Softphone::Provisioning::InitialScreen> SystemUtils::builtInInitialScreen(const QString& path)
{
    const qor::xml::tree document = readInitialScreenDocument(path);
    // A tree with no name, text, children or attributes is how readInitialScreenDocument() reports
    // failure, so no screen is built from it.
    if (document.name.empty() && document.text.empty() && document.children.empty() && document.attributes.empty())
        return nullptr;
    return std::make_shared<const Softphone::Provisioning::InitialScreen>(document);
}

SystemUtils::TabId SystemUtils::tabIdFromText(const QString& text)
{
    // The position in this list is cast to TabId, so the order must stay that of the enumerators.
    // Names match exactly, in lower case and without blanks around them.
    static const char* const names[] = {"browser",      "browser0", "browser1", "browser2", "browser3", "browser4",
                                        "conferencing", "contacts", "keypad",   "history",  "messages"};
    for (int32_t i = 0; i < int32_t(std::size(names)); ++i)
        if (text == QLatin1String(names[i]))
            return TabId(i);
    return TabId::Invalid;
}

// A "tabOrder2" that is not empty takes the place of "tabOrder"; the two are not merged.
QString SystemUtils::tabOrderText()
{
    const QString second = preferenceText("tabOrder2");
    return second.isEmpty() ? preferenceText("tabOrder") : second;
}

QList<SystemUtils::TabId> SystemUtils::tabOrder()
{
    QList<TabId> out;
    // An empty preference still splits into one empty part, which is logged as invalid and leaves
    // the list empty. A tab named twice is listed twice.
    for (const QString& part : tabOrderText().split(QLatin1Char(','))) {
        const TabId tab = tabIdFromText(part);
        if (tab == TabId::Invalid)
            qDebug().noquote() << QStringLiteral("Ignoring invalid tab id ") + part;
        else
            out.append(tab);
    }
    return out;
}

bool SystemUtils::isTabEnabled(TabId tab)
{
    return tabOrder().contains(tab);
}

bool SystemUtils::isMessagesTabEnabled()
{
    // Searches the raw text in any letter case, so "Messages" counts here, while tabIdFromText()
    // takes lower case alone.
    return tabOrderText().contains(QLatin1String("messages"), Qt::CaseInsensitive);
}

// The browser tabs share page 2. An unknown or empty name gives 0, the keypad's page.
int32_t SystemUtils::initialTabPage(const QString& initialTab)
{
    const struct
    {
        const char* name;
        int32_t page;
    } pages[] = {{"Keypad", 0},       {"Contacts", 4}, {"History", 5},  {"Messages", 7},
                 {"Conferencing", 3}, {"Browser", 2},  {"Browser0", 2}, {"Browser1", 2},
                 {"Browser2", 2},     {"Browser3", 2}, {"Browser4", 2}};
    for (const auto& row : pages)
        if (initialTab.compare(QLatin1String(row.name), Qt::CaseInsensitive) == 0)
            return row.page;
    return 0;
}

bool SystemUtils::isNarrowWidth(int32_t width)
{
    // 749 is narrow, 750 is not.
    return width < 750;
}

// The first entry that is a "meta.json" decides which folder of the archive is the theme; later
// ones are not looked at. Without one the answer is false and the target is left as it was.
bool SystemUtils::unpackThemeArchive(const qor::filesystem2::path& archive, const qor::filesystem2::path& target)
{
    qor::zip::reader reader;
    if (!reader.open(archive.to_native()))
        return false;
    for (const qor::zip::central_entry& entry : reader.entries()) {
        qor::array_const_ref<char> root;
        if (!themeDocumentFolder(entry.name, root))
            continue;
        // Checks the whole archive, not just the theme's folder, and does so before the target is
        // emptied, so a refused archive leaves the present theme in place.
        if (!allEntriesStayInside(reader))
            return false;
        qor::filesystem2::create_folders_result::value made = qor::filesystem2::create_folders_result::success;
        qor::filesystem2::create_folders(target, &made);
        // The target is emptied first so that files of an earlier theme do not mix with the new
        // ones.
        if (made != qor::filesystem2::create_folders_result::success || !emptyFolder(target))
            return false;
        if (qor::zip::extract_folder(reader, root, target))
            return true;
        // Removes what a failed extraction may have left, so that no half-unpacked theme remains.
        emptyFolder(target);
        return false;
    }
    return false;
}

QString SystemUtils::fillStyleTemplate(const StyleTemplate& style)
{
    QString out = style.text;
    // The "%" on both sides keeps keys apart: replacing "%a%" leaves "%ab%" alone. A placeholder
    // without an entry stays in the text.
    for (auto it = style.colors.cbegin(); it != style.colors.cend(); ++it)
        out.replace(placeholder(it.key()), styleSheetColor(it.key(), it.value()));
    // Runs after the colours, so a placeholder that came in with a colour's text can still be
    // filled here.
    for (auto it = style.values.cbegin(); it != style.values.cend(); ++it)
        out.replace(placeholder(it.key()), it.value());
    return out;
}

// Moves the alpha digits from the end to the front, where Qt reads them: "#11223380" becomes
// "#80112233" and "#1238" becomes "#8123". Other lengths have no alpha and stay. A second call
// would move digits again, so apply it once.
QString SystemUtils::toQtColorOrder(const QString& color)
{
    if (!color.startsWith(u'#'))
        return color;
    if (color.size() == 9)
        return QLatin1Char('#') + color.mid(7) + color.mid(1, 6);
    if (color.size() == 5)
        return QLatin1Char('#') + color.mid(4) + color.mid(1, 3);
    return color;
}

QString SystemUtils::settingsLabelKey(const QString& text)
{
    // A leading "@" marks the text as a key itself; every "@" in it is removed. Other texts are
    // looked up in the label table and stand for themselves when it lacks them.
    if (text.startsWith(QLatin1Char('@')))
        return QString(text).remove(QLatin1Char('@'));
    return SettingsLabels::labelTable().value(text, text);
}

void SystemUtils::clearWebEngineCaches()
{
    clearCaches(QWebEngineProfile::defaultProfile());
    // Made for this call alone and deleted on return.
    const std::unique_ptr<QWebEngineProfile> privateProfile(WebUtils::createPrivateProfile());
    clearCaches(privateProfile.get());
    clearCaches(WebUtils::sharedWebEngineProfile());
}

QString SystemUtils::preferenceText(const char* name)
{
    const PreferenceKeys::BasicKey* key = PreferenceKeys::findKeyByName(qor::array_const_ref<char>(name));
    // An unknown name reads like an empty value, which lets tabOrderText() fall back in both
    // cases.
    return key ? QtText::fromUtf8(PreferenceKeys::keyValue(*key)) : QString();
}

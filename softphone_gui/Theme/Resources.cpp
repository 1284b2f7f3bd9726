#include "Theme/Resources.h"

#include "Utils/DesktopFolders.h"
#include "Utils/SystemUtils.h"

// Qt's "slots" keyword is a name in the engine's headers, which come after Qt's here.
#pragma push_macro("slots")
#undef slots
#include "Interface/Softphone_Implementation.h"
#pragma pop_macro("slots")
#include "Logging/Logging_Facility.h"
#include "Provisioning/Provisioning_InitialScreen.h"
#include "Softphone/Softphone_Folders.h"
#include "Utils/QtText.h"
#include "core/qor_hex.h"
#include "crypto/qor_hash_sha1.h"
#include "files/qor_filesystem2_platform.h"

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStyle>

#include <array>

// The theme's resources live in this static library, whose objects the linker keeps only when referred to.
static void initialiseThemeResources()
{
    Q_INIT_RESOURCE(theme);
}

namespace
{
using qor::filesystem2::path;
using view = qor::array_const_ref<char>;

const QString defaultColor = QStringLiteral("#00000000");
const QString defaultValue = QStringLiteral("Arial");
const QString customJsonKey = QStringLiteral("desktopth_color_custom_json");
const QString initialsKey = QStringLiteral("desktopth_color_contact_initials");
const QString themeDefaults = QStringLiteral("://Resources/Json/themeDefaults.json");
const char* const settingsSection = "TessaronDesktop";

// The application style sheet, in the order its rules are joined.
constexpr std::array<const char*, 13> styleSheets = {
    ":/Resources/Styles/MainApplicationStyle.css",    ":/Resources/Styles/EULAStyles.css",
    ":/Resources/Styles/ConferencingStyles.css",      ":/Resources/Styles/ApplicationActionBar.css",
    ":/Resources/Styles/ApplicationUpdateStyles.css", ":/Resources/Styles/DialpadStyles.css",
    ":/Resources/Styles/EventStreamsStyles.css",      ":/Resources/Styles/StreamDetailsStyles.css",
    ":/Resources/Styles/ContactsStyle.css",           ":/Resources/Styles/CallProgressStyle.css",
    ":/Resources/Styles/ActiveCallsStyles.css",       ":/Resources/Styles/SettingsStyles.css",
    ":/Resources/Styles/GroupChatStyles.css",
};

path child(const path& folder, const QString& name)
{
    return folder /
           qor::array_const_ref<char16_t>(reinterpret_cast<const char16_t*>(name.utf16()), int32_t(name.size()));
}

qor::filesystem2::entry_type entryType(const path& entry)
{
    return qor::filesystem2::get_entry_type(entry.to_native());
}

// The folder, made (one level) when it is not one; the path whatever the outcome.
path ensureFolder(path folder)
{
    if (entryType(folder) != qor::filesystem2::entry_type::folder) {
        qor::filesystem2::create_folder_result::value ignored = qor::filesystem2::create_folder_result::success;
        qor::filesystem2::create_folder(folder.to_native(), &ignored);
    }
    return folder;
}

path dataFolder()
{
    return Softphone::Folders::data(DesktopFolders::applicationId());
}

// The whole file as UTF-8 text; empty when it cannot be read.
QString readTextFile(const QString& file)
{
    QFile source(file);
    if (!source.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(source.readAll());
}

bool parseObject(const QString& text, qor::json::dict& out)
{
    const QByteArray bytes = text.toUtf8();
    return out.parse(QtText::viewOf(bytes));
}

// The member's texts by key, a member of another kind read as an empty object and other values as empty texts.
QMap<QString, QString> textMembers(const qor::json::dict& object)
{
    QMap<QString, QString> out;
    for (const qor::json::dict::entry& member : object)
        out.insert(QtText::fromUtf8(member.key), QtText::fromUtf8(member.value.get_string()));
    return out;
}

const qor::json::dict& member(const qor::json::dict& document, const char* name)
{
    return document.get(name).get_dict();
}

// The last component of a name that may name folders with either separator.
QString plainFileName(const QString& name)
{
    return name.mid(qMax(name.lastIndexOf(u'/'), name.lastIndexOf(u'\\')) + 1);
}

// An entry's name up to its last "."; the whole name when it has none, "." and ".." whole.
QString stem(const QString& name)
{
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return name;
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? name : name.left(dot);
}

// The two hexadecimal digits at the index as a number; 0 when they are not hexadecimal.
int colorPart(const QString& text, qsizetype at, bool* ok)
{
    bool read = false;
    const int value = text.mid(at, 2).toInt(&read, 16);
    if (ok)
        *ok = read;
    return read ? value : 0;
}

// The style sheet with the theme's colours and values in its placeholders.
QString filledStyleSheet(const QString& text, const QMap<QString, QString>& colors,
                         const QMap<QString, QString>& values)
{
    StyleTemplate style(text);
    style.colors = colors;
    style.values = values;
    return SystemUtils::fillStyleTemplate(style);
}
} // namespace

Resources& Resources::instance()
{
    static Resources resources;
    return resources;
}

Resources::Resources() : mDefaultsDocument(themeDefaults)
{
    initialiseThemeResources();
}

Resources::~Resources() = default;

void Resources::checkThread([[maybe_unused]] const char* call) const
{
    QOR_THREAD_CHECK(mThread.here(), call, "the thread that made the theme resources");
}

QString Resources::colorValue(const QString& key) const
{
    checkThread("Resources::colorValue");
    QString text;
    if (key.startsWith(u'#'))
        text = key;
    else if (key.startsWith(u'@'))
        text = mColors.value(key.mid(1));
    else
        text = mColors.value(key);
    return text.isEmpty() ? defaultColor : SystemUtils::toQtColorOrder(text);
}

QColor Resources::color(const QString& key, bool* ok) const
{
    checkThread("Resources::color");
    const QString text = colorValue(key);
    // Qt's form puts the alpha first; the colour is in the six digits after it.
    const qsizetype first = text.size() == 9 && text.startsWith(u'#') ? 3 : 1;
    const int red = colorPart(text, first, ok);
    const int green = colorPart(text, first + 2, ok);
    const int blue = colorPart(text, first + 4, ok);
    return QColor(red, green, blue, 255);
}

QString Resources::lookupValue(QString key) const
{
    checkThread("Resources::lookupValue");
    const QString value = mValues.value(key);
    return value.isEmpty() ? defaultValue : value;
}

QString Resources::iconPath(const QString& key)
{
    checkThread("Resources::iconPath");
    const auto cached = mIconCache.constFind(key);
    if (cached != mIconCache.cend())
        return *cached;
    const QString resolved = resolveIconPath(key);
    mIconCache.insert(key, resolved);
    return resolved;
}

QString Resources::resolveIconPath(const QString& key)
{
    ++mIconResolutions;
    if (key.startsWith(QLatin1String("desktopth_icon_"), Qt::CaseInsensitive)) {
        const QString name = plainFileName(mFiles.value(key));
        if (!name.isEmpty()) {
            const QString custom = QDir(QtText::fromPath(themeFolder())).filePath(name);
            if (QFile::exists(custom))
                return custom;
            const QString embedded = QStringLiteral(":/Resources/DefaultTheme/") + name;
            if (QFile::exists(embedded))
                return embedded;
        }
    }
    const QString prepared =
        QDir(QtText::fromPath(preparedFolder())).filePath(QFileInfo(key).completeBaseName() + QStringLiteral(".svg"));
    return QFile::exists(prepared) ? prepared : key;
}

QString Resources::iconUrl(const QString& key, const QString& fallback)
{
    checkThread("Resources::iconUrl");
    if (key.startsWith(QLatin1String("url")))
        return key;
    const QString file = iconPath(key);
    if (fallback.isEmpty() || QFile::exists(file))
        return QStringLiteral("url(\"") + file + QStringLiteral("\")");
    return fallback;
}

Resources::ColorPair Resources::initialsColors(const qor::string& seed) const
{
    checkThread("Resources::initialsColors");
    if (mInitialsColors.isEmpty())
        return {QStringLiteral("#515354"), QStringLiteral("#DADBDC")};
    const qor::hash::sha1::digest digest = qor::hash::sha1::computer_optimized()
                                               .update(qor::array_const_ref<unsigned char>(
                                                   reinterpret_cast<const unsigned char*>(seed.data()), seed.size()))
                                               .finish();
    const int code = static_cast<unsigned char>(qor::sha1_hex(digest).data()[0]);
    return mInitialsColors[qMin(qsizetype(code % mInitialsColors.size()), mInitialsColors.size() - 1)];
}

qor::filesystem2::path Resources::ringtonePath()
{
    checkThread("Resources::ringtonePath");
    return soundPath("callRingtone", QStringLiteral("desktopth_tone_ring"), QStringLiteral("defaultRingtone.wav"));
}

qor::filesystem2::path Resources::textTonePath()
{
    checkThread("Resources::textTonePath");
    return soundPath("textTone", QStringLiteral("desktopth_tone_text"), QStringLiteral("messageSend.wav"));
}

qor::filesystem2::path Resources::soundPath(const char* settingsKey, const QString& fileKey, const QString& defaultName)
{
    QString name;
    // The engine keeps the user's choice; before it runs, the theme's choice or the default stands.
    if (Softphone::Instance* sdk = Softphone::Implementation::instance(); sdk && sdk->settings)
        name = QtText::fromUtf8(sdk->settings->specificValue(settingsSection, settingsKey).view());
    if (name.isEmpty())
        name = mFiles.value(fileKey);
    if (name.isEmpty())
        name = defaultName;
    name = plainFileName(name);
    return resolveSoundResourceFilePath(child(preparedFolder(), name), name);
}

qor::filesystem2::path Resources::resolveSoundResourceFilePath(const qor::filesystem2::path& target,
                                                               const QString& name)
{
    const qor::string native = target.to_native();
    if (qor::filesystem2::get_entry_type(native) == qor::filesystem2::entry_type::file) {
        qor::filesystem2::remove_file_result::value ignored = qor::filesystem2::remove_file_result::success;
        qor::filesystem2::remove_file(native, &ignored);
    }
    if (qor::filesystem2::get_entry_type(native) != qor::filesystem2::entry_type::not_found)
        return target;
    const QString baseName = QFileInfo(QtText::fromUtf8(native)).baseName();
    const path theme = themeFolder();
    const qor::array<qor::filesystem2::folder::entry> matches = qor::filesystem2::folder::list(
        theme, qor::callback<bool(const qor::filesystem2::folder::entry&)>(
                   [&baseName](const qor::filesystem2::folder::entry& entry) {
                       return entry.kind == qor::filesystem2::folder::entry::file &&
                              stem(QString::fromUtf16(entry.name.data(), entry.name.size())) == baseName;
                   }));
    const QString source = matches.empty()
                               ? QStringLiteral(":/Sounds/Resources/Sounds/") + name
                               : QDir(QtText::fromPath(theme))
                                     .filePath(QString::fromUtf16(matches[0].name.data(), matches[0].name.size()));
    QFile::copy(source, QtText::fromUtf8(native));
    return target;
}

QString Resources::settingsFormPath(const QString& name) const
{
    checkThread("Resources::settingsFormPath");
    const QString provisioned = provisionedFormPath(name + QStringLiteral(".json"));
    if (QFile::exists(provisioned))
        return provisioned;
    return QStringLiteral(":/Settings/Resources/Settings/") + name + QStringLiteral(".json");
}

QString Resources::provisionedFormPath(const QString& fileName) const
{
    return QDir(QtText::fromPath(child(child(dataFolder(), QStringLiteral("provisioned")), QStringLiteral("forms"))))
        .filePath(fileName);
}

bool Resources::isResourcePath(QString path)
{
    static const std::array<QString, 7> prefixes = {
        QStringLiteral("://Resources"),
        QStringLiteral(":/Images/Resources"),
        QStringLiteral(":/Provisioning/Resources"),
        QStringLiteral(":/Flags/Resources"),
        QStringLiteral(":/Sounds/Resources"),
        QStringLiteral(":/Settings/Resources"),
        QStringLiteral(":/Schemes/Resources"),
    };
    for (const QString& prefix : prefixes)
        if (path.startsWith(prefix))
            return true;
    return false;
}

bool Resources::hasCustomTheme() const
{
    checkThread("Resources::hasCustomTheme");
    return entryType(child(themeFolder(), QStringLiteral("meta.json"))) == qor::filesystem2::entry_type::file;
}

bool Resources::clearPreparedFolder()
{
    checkThread("Resources::clearPreparedFolder");
    const path prepared = child(themeFolder(), QStringLiteral("prepared"));
    if (qor::filesystem2::folder::remove_recursively(prepared, {}) != 0)
        return false;
    qor::filesystem2::remove_folder_result::value result = qor::filesystem2::remove_folder_result::success;
    qor::filesystem2::remove_folder(prepared.to_native(), &result);
    return result == qor::filesystem2::remove_folder_result::success ||
           result == qor::filesystem2::remove_folder_result::not_found;
}

qor::filesystem2::path Resources::themeFolder() const
{
    checkThread("Resources::themeFolder");
    return ensureFolder(child(dataFolder(), QStringLiteral("theme")));
}

qor::filesystem2::path Resources::preparedFolder() const
{
    checkThread("Resources::preparedFolder");
    return ensureFolder(child(themeFolder(), QStringLiteral("prepared")));
}

void Resources::setThemeDefaultsDocument(const QString& path)
{
    checkThread("Resources::setThemeDefaultsDocument");
    mDefaultsDocument = path;
}

void Resources::loadThemeDefaults()
{
    qor::json::dict document;
    if (!parseObject(readTextFile(mDefaultsDocument), document))
        return;
    loadThemeFiles(document);
    loadThemeFonts(document);
    loadThemeColors(document);
    loadContactInitials(document);
}

void Resources::loadThemeFiles(const qor::json::dict& document)
{
    const QMap<QString, QString> files = textMembers(member(document, "files"));
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        mFiles.insert(it.key(), it.value());
}

void Resources::loadThemeFonts(const qor::json::dict& document)
{
    // This system's own key: the documents' Windows and Mac families are not installed here.
    mValues.insert(QStringLiteral("globalFont"),
                   QtText::fromUtf8(member(document, "fonts").get("desktopth_font_linux").get_string()));
}

void Resources::loadThemeColors(const qor::json::dict& document)
{
    for (const qor::json::dict::entry& entry : member(document, "values")) {
        const QString key = QtText::fromUtf8(entry.key);
        if (key.compare(customJsonKey, Qt::CaseInsensitive) != 0) {
            mColors.insert(key, QtText::fromUtf8(entry.value.get_string()));
            continue;
        }
        qor::json::dict custom;
        if (entry.value.kind() == qor::json::value_kind::dict) {
            custom = entry.value.get_dict();
        } else if (entry.value.kind() == qor::json::value_kind::string &&
                   !parseObject(QtText::fromUtf8(entry.value.get_string()).simplified(), custom)) {
            Logging::log("Resources::loadThemeColors - Unable to parse the Custom Theme Json i.e. "
                         "desktopth_color_custom_json, No colors will be overridden.\n");
            custom = qor::json::dict();
        }
        const QMap<QString, QString> colors = textMembers(custom);
        for (auto it = colors.cbegin(); it != colors.cend(); ++it)
            mCustomColors.insert(it.key(), it.value());
    }
}

void Resources::loadContactInitials(const qor::json::dict& document)
{
    const qor::json::value* initials = member(document, "values").find("desktopth_color_contact_initials");
    if (!initials)
        return;
    mInitialsColors.clear();
    const QStringList pairs = QtText::fromUtf8(initials->get_string()).split(u',', Qt::SkipEmptyParts);
    for (QString pair : pairs) {
        pair.remove(u'[').remove(u']');
        const QStringList colors = pair.split(u':', Qt::SkipEmptyParts);
        if (colors.size() == 2)
            mInitialsColors.append({colors[1], colors[0]});
    }
}

void Resources::applyCustomColors()
{
    for (auto it = mCustomColors.cbegin(); it != mCustomColors.cend(); ++it)
        mColors.insert(it.key(), it.value());
}

void Resources::applyProvisioningStyle(QApplication& application,
                                       const Softphone::Provisioning::InitialScreen* initialScreen)
{
    checkThread("Resources::applyProvisioningStyle");
    loadThemeDefaults();
    QFile sheet(QStringLiteral(":/Resources/ProvisioningStyle.css"));
    if (sheet.open(QIODevice::ReadOnly)) {
        const QString text = QString::fromUtf8(sheet.readAll()) +
                             readTextFile(QStringLiteral(":/Resources/Styles/ApplicationUpdateStyles.css"));
        if (initialScreen) {
            for (auto it = mColors.begin(); it != mColors.end(); ++it) {
                const QByteArray key = it.key().toUtf8();
                const qor::string value = initialScreen->value(QtText::viewOf(key));
                if (!value.empty())
                    it.value() = QtText::fromUtf8(value);
            }
        }
        applyCustomColors();
        application.setStyleSheet(filledStyleSheet(text, mColors, mValues));
    }
    recolorProvisioningIcons();
}

void Resources::reload()
{
    checkThread("Resources::reload");
    clear();
    QString sheet;
    for (const char* file : styleSheets)
        sheet += readTextFile(QString::fromLatin1(file));
    if (sheet.isEmpty())
        return;
    loadThemeDefaults();
    qor::json::dict custom;
    if (parseObject(readTextFile(QtText::fromPath(child(themeFolder(), QStringLiteral("meta.json")))), custom)) {
        loadThemeColors(custom);
        loadThemeFiles(custom);
        loadContactInitials(custom);
    }
    applyCustomColors();
    recolorKeypadIcons();
    recolorApplicationIcons();
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!application)
        return;
    application->setStyleSheet(filledStyleSheet(sheet, mColors, mValues));
    QApplication::style()->polish(application);
}

void Resources::clear()
{
    checkThread("Resources::clear");
    mRecolorTable.clear();
    mIconCache.clear();
    mColors.clear();
    mFiles.clear();
    mValues.clear();
    mInitialsColors.clear();
}

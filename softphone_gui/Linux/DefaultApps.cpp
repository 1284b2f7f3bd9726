/*
 * Registers the program with the desktop as the handler of its link schemes and as a program
 * started at login, by writing and deleting small text files in the user's data and configuration
 * folders. A Target carries the identity, program path, schemes and folders; the entry builders
 * turn it into file text, and the write and remove functions put that text on disk. The shared
 * defaults list is edited line by line, so entries of other programs and unrelated lines stay.
 * Every function that touches the disk first checks that both folders are known and reports
 * failure as false.
 */
#include "Linux/DefaultApps.h"

#include "BuildIdentity.h"
#include "DesktopDevices/SupportedSchemes.h"
#include "Linux/DesktopIntegration.h"
#include "Utils/QtText.h"
#include "files/qor_filesystem2_common.h"
#include "files/qor_user_folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace DefaultApps
{
namespace
{
const QString defaultsSection = QStringLiteral("[Default Applications]");
const QString schemeType = QStringLiteral("x-scheme-handler/");

// The folder's path; empty when it cannot be told.
QString folderOf(bool (*find)(qor::filesystem2::path&))
{
    // The lookup reports failure through its result, and the empty string returned then is what
    // located() tests for.
    qor::filesystem2::path folder;
    if (!find(folder))
        return {};
    const qor::string native = folder.to_native();
    // The bytes are taken with their explicit length and decoded as a file name, the reverse of
    // encodeName in save().
    return QFile::decodeName(QByteArray(native.data(), qsizetype(native.size())));
}

// A string value's escapes: a backslash doubled, line ends and tabs as their escapes.
QString escaped(const QString& value)
{
    // One pass over the input, so a backslash added by an escape is not escaped again. A line end
    // left raw in a name would end the value and start a new line of the entry.
    QString out;
    for (const QChar c : value) {
        if (c == u'\\')
            out += QStringLiteral("\\\\");
        else if (c == u'\n')
            out += QStringLiteral("\\n");
        else if (c == u'\r')
            out += QStringLiteral("\\r");
        else if (c == u'\t')
            out += QStringLiteral("\\t");
        else
            out += c;
    }
    return out;
}

bool save(const QString& path, const QString& content)
{
    // The folder may not exist yet, for example "autostart" for a new user; mkpath also succeeds
    // when it is already there.
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    // Both byte arrays must live until the call returns, because it gets views into them and not
    // copies.
    const QByteArray native = QFile::encodeName(path);
    const QByteArray bytes = content.toUtf8();
    return qor::filesystem2::file::save_atomically(
        QtText::viewOf(native), qor::array_const_ref<unsigned char>(
                                    reinterpret_cast<const unsigned char*>(bytes.constData()), int32_t(bytes.size())));
}

// Without the user's folders the paths would name the file system's root.
bool located(const Target& target)
{
    return !target.dataHome.isEmpty() && !target.configHome.isEmpty();
}

bool removeFile(const QString& path)
{
    // A file that is already absent counts as removed, so removing twice succeeds.
    return !QFileInfo::exists(path) || QFile::remove(path);
}

QStringList readLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Text that ends in a line end splits into one empty last item, which is dropped here and put
    // back by joined(). "a\nb\n" gives "a" and "b", and an empty file gives no lines.
    QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

bool isSection(const QString& line)
{
    return line.trimmed().startsWith(u'[');
}

// The desktop ids of an entry's value, without empty items.
QStringList idsOf(const QString& value)
{
    // Blank items go in two steps: the split skips empty ones, and those that held only spaces are
    // empty after trimming. "a.desktop; ;b.desktop;" gives two ids.
    QStringList ids = value.split(u';', Qt::SkipEmptyParts);
    for (QString& id : ids)
        id = id.trimmed();
    ids.removeAll(QString());
    return ids;
}

QString entryLine(const QString& key, const QStringList& ids)
{
    return key + u'=' + ids.join(u';') + u';';
}

QString joined(const QStringList& lines)
{
    return lines.isEmpty() ? QString() : lines.join(u'\n') + u'\n';
}

// The schemes once each, in list order.
QStringList uniqueSchemes(const QStringList& schemes)
{
    // The comparison ignores case and the lower-case form is kept, so "SIP", "sip", "tel" gives
    // "sip", "tel". writeRegistration() compares keys exactly and relies on this one spelling.
    QStringList out;
    for (const QString& scheme : schemes)
        if (!out.contains(scheme, Qt::CaseInsensitive))
            out.append(scheme.toLower());
    return out;
}
} // namespace

Target Target::ofThisProgram()
{
    Target target;
    target.applicationId = QtText::fromView(BuildIdentity::applicationId());
    target.applicationName = QtText::fromView(BuildIdentity::applicationName());
    // The running executable: a relative argument 0 would name nothing from the desktop's folder.
    target.program = runningProgramPath();
    target.schemes = SupportedSchemes::instance().allSchemes();
    target.dataHome = folderOf(qor::filesystem2::user_data_folder);
    target.configHome = folderOf(qor::filesystem2::user_config_folder);
    return target;
}

QString Target::desktopId() const
{
    return applicationId + QStringLiteral(".desktop");
}

QString Target::desktopEntryPath() const
{
    return dataHome + QStringLiteral("/applications/") + desktopId();
}

QString Target::mimeAppsPath() const
{
    return configHome + QStringLiteral("/mimeapps.list");
}

QString Target::autostartPath() const
{
    return configHome + QStringLiteral("/autostart/") + desktopId();
}

QString execValue(const QString& program, bool passLink)
{
    // Quotes are written only where the rules ask for them: readers that split the value at blanks (xdg-utils) then
    // still find a plain path.
    const bool reserved = std::any_of(program.cbegin(), program.cend(),
                                      [](QChar c) { return QStringView(u" \t\n\"'\\><~|&;$*?#()`").contains(c); });
    // Quoting comes first, string escapes second. "/opt/a$b" becomes "/opt/a\$b" within quotes,
    // and then the backslash is doubled.
    QString quoted;
    if (reserved) {
        quoted = QStringLiteral("\"");
        for (const QChar c : program) {
            if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
                quoted += u'\\';
            quoted += c;
        }
        quoted += u'"';
    } else {
        quoted = program;
    }
    // A percent sign starts a field code in Exec, so a literal one is doubled; "/opt/50%/app"
    // becomes "/opt/50%%/app" without quotes. The link's own code is appended after this step, or
    // it would be doubled too.
    QString value = escaped(quoted).replace(u'%', QStringLiteral("%%"));
    if (passLink)
        value += QStringLiteral(" %u");
    return value;
}

QString handlerEntry(const Target& target)
{
    // Each type ends in a semicolon, the last one too: "sip" and "tel" give
    // "x-scheme-handler/sip;x-scheme-handler/tel;".
    QString types;
    for (const QString& scheme : uniqueSchemes(target.schemes))
        types += schemeType + scheme + u';';
    return QStringLiteral("[Desktop Entry]\nType=Application\nName=") + escaped(target.applicationName) +
           QStringLiteral("\nComment=") + escaped(target.applicationId) +
           QStringLiteral(" allows you to make calls over the internet\nExec=") + execValue(target.program, true) +
           QStringLiteral("\nMimeType=") + types + QStringLiteral("\nCategories=Network;Telephony;\n");
}

QString autostartEntry(const Target& target)
{
    return QStringLiteral("[Desktop Entry]\nType=Application\nName=") + escaped(target.applicationName) +
           QStringLiteral("\nExec=") + execValue(target.program, false) + u'\n';
}

bool writeRegistration(const Target& target)
{
    // The entry file is written before the defaults list, so the list does not come to name an
    // entry that could not be saved.
    if (!located(target) || !save(target.desktopEntryPath(), handlerEntry(target)))
        return false;
    const QString id = target.desktopId();
    QStringList lines = readLines(target.mimeAppsPath());
    qsizetype section = lines.indexOf(defaultsSection);
    // With no such section, or no file at all, the section is added at the end and the keys follow
    // it.
    if (section < 0) {
        lines.append(defaultsSection);
        section = lines.size() - 1;
    }
    for (const QString& scheme : uniqueSchemes(target.schemes)) {
        const QString key = schemeType + scheme;
        qsizetype at = section + 1;
        // The search stops at the next section header, so the same key under another section is
        // not taken for a default.
        while (at < lines.size() && !isSection(lines[at]) && lines[at].section(u'=', 0, 0).trimmed() != key)
            ++at;
        if (at < lines.size() && !isSection(lines[at])) {
            QStringList ids = idsOf(lines[at].section(u'=', 1));
            ids.removeAll(id);
            // The id is removed before it goes to the front, so registering again does not repeat
            // it. "b.desktop;me.desktop;" becomes "me.desktop;b.desktop;" when the id is
            // "me.desktop".
            ids.prepend(id);
            lines[at] = entryLine(key, ids);
        } else {
            // Here the index is the next header or the end of the list, so the new line closes the
            // section. Insertions happen after the section's header, which keeps its index valid
            // for the next scheme.
            lines.insert(at, entryLine(key, {id}));
        }
    }
    return save(target.mimeAppsPath(), joined(lines));
}

bool removeRegistration(const Target& target)
{
    if (!located(target))
        return false;
    // A failure here does not stop the work on the list; it is only remembered for the result.
    bool done = removeFile(target.desktopEntryPath());
    const QString id = target.desktopId();
    const QStringList lines = readLines(target.mimeAppsPath());
    QStringList kept;
    bool changed = false;
    for (const QString& line : lines) {
        const qsizetype equals = line.indexOf(u'=');
        // Headers, comments and lines without "=" are kept exactly as read. Sections are not told
        // apart, so the id goes from all of them.
        if (equals < 0 || isSection(line) || line.trimmed().startsWith(u'#')) {
            kept.append(line);
            continue;
        }
        QStringList ids = idsOf(line.mid(equals + 1));
        if (ids.removeAll(id) == 0) {
            kept.append(line);
            continue;
        }
        changed = true;
        if (!ids.isEmpty())
            kept.append(entryLine(line.left(equals).trimmed(), ids));
    }
    // The list is written only when the id was found in it. The save stands before "&& done" so
    // that it runs even after the entry file could not be removed.
    if (changed)
        done = save(target.mimeAppsPath(), joined(kept)) && done;
    return done;
}

bool enableLaunchAtLogin(const Target& target)
{
    return located(target) && save(target.autostartPath(), autostartEntry(target));
}

bool disableLaunchAtLogin(const Target& target)
{
    return located(target) && removeFile(target.autostartPath());
}
} // namespace DefaultApps

void enableLaunchAtLogin()
{
    // The target is built anew for each call, so the entry names the executable that is running
    // now.
    DefaultApps::enableLaunchAtLogin(DefaultApps::Target::ofThisProgram());
}

void disableLaunchAtLogin()
{
    DefaultApps::disableLaunchAtLogin(DefaultApps::Target::ofThisProgram());
}

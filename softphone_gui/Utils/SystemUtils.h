// Helpers the screens share that touch the system, the settings, the theme files and the embedded web engine.
#pragma once

#include "Provisioning/Provisioning_InitialScreen.h"
#include "files/qor_filesystem2_path.h"
#include "text/qor_xml_tree.h"

#include <QList>
#include <QMap>
#include <QString>

#include <cstdint>
#include <memory>

// A style sheet's template text with the theme's colours and values that fill its "%<key>%" placeholders; a value.
struct StyleTemplate
{
    explicit StyleTemplate(QString templateText) : text(std::move(templateText)) {}

    QString text;
    QMap<QString, QString> colors;
    QMap<QString, QString> values;
};

// Stateless functions; they report failure only through an empty result or false. Main (GUI) thread unless a
// function says otherwise.
namespace SystemUtils
{
// Where the system details come from: this machine's kernel files and install kind, or a test's.
struct DetailSources
{
    QString dmiFolder;
    QString cpuInfo;
    QString memInfo;
    // A package manager's installation leaves out the firmware lines.
    bool packaged = false;

    static DetailSources ofThisMachine();
};

// The operating system, kernel, firmware (unless packaged), processor and memory, one "<name>: <value>" line each,
// joined by "\n". Never fails: a value the system does not give reads as Qt gives it, or "0".
QString systemDetails(const DetailSources& sources = DetailSources::ofThisMachine());
// The details between two rulers of 60 "-", under the heading "System Details", as exported logs begin.
QString systemDetailsSection(const DetailSources& sources = DetailSources::ofThisMachine());

// The initial screen document this build embeds.
inline constexpr char initialScreenResource[] = ":/Provisioning/Resources/Xml/initialscreen.xml";
// The document (a resource or a file) parsed; an empty tree when it cannot be read or parsed.
qor::xml::tree readInitialScreenDocument(const QString& path = QLatin1String(initialScreenResource));
// The sign-in screens' settings from the document; null when its tree is empty (no name, text, children or
// attributes).
std::shared_ptr<const Softphone::Provisioning::InitialScreen>
builtInInitialScreen(const QString& path = QLatin1String(initialScreenResource));

// The main window's tabs as the tab-order setting names them (with case).
enum class TabId : int32_t
{
    Browser = 0,
    Browser0 = 1,
    Browser1 = 2,
    Browser2 = 3,
    Browser3 = 4,
    Browser4 = 5,
    Conferencing = 6,
    Contacts = 7,
    Keypad = 8,
    History = 9,
    Messages = 10,
    Invalid = 11,
};
// Invalid for any text but the eleven names, compared with case.
TabId tabIdFromText(const QString& text);
// "tabOrder2" when it is not empty, else "tabOrder"; empty without an engine.
QString tabOrderText();
// The tab-order text's comma-separated names in order; an invalid one goes to the Qt debug log and is left out.
QList<TabId> tabOrder();
bool isTabEnabled(TabId tab);
// The tab-order text mentions "messages" in any case.
bool isMessagesTabEnabled();
// The main window's page of an "initialTab" text (any case): Keypad 0, Contacts 4, History 5, Messages 7,
// Conferencing 3, Browser and Browser0 to Browser4 2, anything else 0.
int32_t initialTabPage(const QString& initialTab);
// Below 750 pixels the tab views take their single-pane layout. Any thread.
bool isNarrowWidth(int32_t width);

// Installs a downloaded theme archive into the target folder: the first entry named "meta.json" (at the top or
// after a "/" or "\") marks the theme's root, the folder is made and emptied, and every entry below that root is
// written with the root dropped from its name; other entries are skipped. False without "meta.json", for an archive
// that cannot be read or that names an entry that could leave the folder (both before anything changes), and when
// writing failed, which leaves the folder empty. Any thread.
bool unpackThemeArchive(const qor::filesystem2::path& archive, const qor::filesystem2::path& target);
// The template's text with every "%<colour key>%" replaced by its colour in Qt's order, then every "%<value key>%"
// by its value, keys in order and with case; other placeholders stay. A colour text longer than seven characters is
// logged, but for the avatar-initials and custom-colour keys; a "#RRGGBBAA" one of another key keeps its first six
// digits, since a style sheet takes six. Main thread (it logs).
QString fillStyleTemplate(const StyleTemplate& style);
// "#RRGGBBAA" as "#AARRGGBB" and "#RGBA" as "#ARGB", the order Qt reads; any other text unchanged. Any thread.
QString toQtColorOrder(const QString& color);

// The translation key of a settings text: a text beginning with "@" without any of its "@", else the settings label
// table's key for the exact text, else the text itself. Any thread.
QString settingsLabelKey(const QString& text);

// The visited links and HTTP caches of the default web profile, a new private one and the shared one, in that order.
void clearWebEngineCaches();
// The text value of the preference key of that name; empty when there is none (or no engine).
QString preferenceText(const char* name);
} // namespace SystemUtils

// The theme resources: colours, the global font, icon paths, avatar-initials colours, tones and settings forms by key,
// read from the embedded theme defaults under the installed custom theme, and the application's style sheet.
#pragma once

#include "core/qor_string.h"
#include "core/qor_thread_check.h"
#include "files/qor_filesystem2_path.h"
#include "text/qor_json.h"

#include <QColor>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>

class QApplication;
namespace Softphone::Provisioning
{
class InitialScreen;
}

// The provider's look for the whole application: the theme defaults document overlaid by the custom theme's
// "meta.json" and files in the theme folder, from which every screen takes what it shows by key. It notifies nobody:
// after a re-theme the application reloads it and then tells the theme delegates. One per process, made empty on
// first use and kept to the end; main thread only (checked in the thread-checking builds).
class Resources
{
public:
    // A pair of colour texts for an avatar's initials: the text colour, then the background colour.
    using ColorPair = QPair<QString, QString>;

    static Resources& instance();
    virtual ~Resources();

    // The colour text of a literal ("#..."), a reference ("@key", followed one level) or a colour key, in Qt's form;
    // "#00000000" when there is none.
    QString colorValue(const QString& key) const;
    // Red, green and blue of `colorValue` (of an eight-digit text its last six), alpha 255; the flag says whether the
    // blue part was hexadecimal.
    QColor color(const QString& key, bool* ok = nullptr) const;
    // The value of the key ("globalFont"); "Arial" when it is absent or empty.
    QString lookupValue(QString key) const;
    // The file of an icon key or path: the custom theme's file, the default-theme picture, the prepared copy, else
    // the text itself. Cached until the next `reload` or `clear`.
    QString iconPath(const QString& key);
    // A "url(...)" text unchanged; else `url("<iconPath>")`, or the fallback when one is given and the file is
    // missing.
    QString iconUrl(const QString& key, const QString& fallback);
    // The same pair for the same seed (its UTF-8 bytes), picked by its SHA-1 digest from the theme's list.
    ColorPair initialsColors(const qor::string& seed) const;
    // A fresh copy of the chosen call ringtone and message tone in the prepared folder: the user's choice, else the
    // theme's, else the embedded sound, a theme file of the same stem winning over the embedded one. The path names
    // no file when neither source exists.
    qor::filesystem2::path ringtonePath();
    qor::filesystem2::path textTonePath();
    // The provisioned settings form of the name (without ".json") when provisioning left one, else the embedded one.
    QString settingsFormPath(const QString& name) const;
    // Whether the path names one of the embedded resource trees.
    static bool isResourcePath(QString path);
    // Whether the theme folder holds its "meta.json" as a file.
    bool hasCustomTheme() const;
    // Removes the prepared folder with everything in it; true when that succeeded.
    bool clearPreparedFolder();
    // "<data>/theme" and "<data>/theme/prepared", made when they are not folders.
    qor::filesystem2::path themeFolder() const;
    qor::filesystem2::path preparedFolder() const;

    // The look of the sign-in and theme-download screens: the defaults, the initial screen document's colours (none
    // when it is null) and the sign-in style sheet on the application.
    void applyProvisioningStyle(QApplication& application, const Softphone::Provisioning::InitialScreen* initialScreen);
    // Reads both theme documents afresh and sets the filled application style sheet on the running application.
    void reload();
    // Empties every table but the custom colours; the application's style sheet stays.
    void clear();

    // A copy of the picture in the prepared folder under the file name, each placeholder colour of the map (in key
    // order, case-sensitive) replaced by its colour text. A source or target that cannot be opened writes nothing.
    void recolorIcon(QString source, QString targetName, QMap<QString, QString> replacements);
    // A keypad key's copy: its frame "#FF0000", then its face "#00FF00", then its digit "#0000FF" replaced.
    void recolorKeypadIcon(QString source, QString targetName, QString border, QString background, QString content);
    // The default, hovered and selected copies of the twelve keypad keys.
    void recolorKeypadIcons();
    // The sign-in screens' seven icons.
    void recolorProvisioningIcons();
    // The application icons of the recolour table, in the theme's colours of the moment.
    void recolorApplicationIcons();

    // The theme defaults document read from now on; for the tests and tools that bring their own.
    void setThemeDefaultsDocument(const QString& path);
    // How many icon texts were resolved through the file system, not the cache.
    int iconResolutions() const { return mIconResolutions; }

private:
    Resources();

    void loadThemeDefaults();
    void loadThemeColors(const qor::json::dict& document);
    void loadThemeFiles(const qor::json::dict& document);
    void loadThemeFonts(const qor::json::dict& document);
    void loadContactInitials(const qor::json::dict& document);
    void applyCustomColors();
    QString resolveIconPath(const QString& key);
    qor::filesystem2::path soundPath(const char* settingsKey, const QString& fileKey, const QString& defaultName);
    qor::filesystem2::path resolveSoundResourceFilePath(const qor::filesystem2::path& target, const QString& name);
    QString provisionedFormPath(const QString& fileName) const;
    void checkThread(const char* call) const;

    QMap<QString, QMap<QString, QString>> mRecolorTable;
    QMap<QString, QString> mIconCache;
    QMap<QString, QString> mColors;
    QMap<QString, QString> mValues;
    QMap<QString, QString> mFiles;
    QList<ColorPair> mInitialsColors;
    QMap<QString, QString> mCustomColors;

    QString mDefaultsDocument;
    int mIconResolutions = 0;
    qor::thread::affinity mThread;
};

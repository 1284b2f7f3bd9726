// The theme resources: whether a theme is installed, its prepared files, and the style sheets of the application.
#pragma once

#include <QPair>
#include <QString>

class QApplication;

// The provider's look for the whole application; one per process, made on first use and used on the main thread.
class Resources
{
public:
    static Resources& instance();

    // "<data>/theme", the installed custom theme; empty without a per-user folder.
    static QString themeFolder();
    // True when the theme folder holds its "meta.json" as a file.
    bool isThemeInstalled() const;
    // Removes the theme folder's "prepared" folder with everything in it.
    void removePreparedFolder();
    // The provisioning screens' style sheet on the application; none yet.
    void applyProvisioningStyle(QApplication& application);
    // The installed theme on the application; none yet.
    void loadAndApplyTheme(QApplication& application);
    // The sound file an incoming call rings with; empty, the engine's own ring tone, while no theme names one.
    QString callRingtone() const;
    // The (text, background) colours of an initials avatar for the key; ("#515354", "#DADBDC") while the theme lists
    // no initials colours.
    static QPair<QString, QString> initialsColors(const QString& key);
    // The file of a themed icon: a resource path (beginning with ":") as it is, an icon key as the default theme's
    // ":/Resources/DefaultTheme/<key>.svg".
    static QString iconPath(const QString& keyOrPath);
};

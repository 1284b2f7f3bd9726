// The style sheets of a party's initials on a filled disc, which every call screen shows when it has no picture.
#pragma once

#include "Theme/Resources.h"
#include "Utils/ContactUtils.h"
#include "Utils/QtText.h"
#include "Utils/WidgetUtils.h"
#include "Widgets/PortraitLabel.h"

#include <QLabel>
#include <QString>
#include <QWidget>

// Plain functions on values; main thread (the theme's font is read).
namespace InitialsDisc
{
// The initials' label: the theme's global font, bold, centred, of that size and line height, in the colour.
inline QString labelStyle(int fontSize, const QString& colour, int lineHeight = 25)
{
    return QStringLiteral("font-family: %1; background-color: transparent; font-style: normal; font-weight: bold; "
                          "font-size: %2px; line-height: %3px; text-align: center; letter-spacing: 0.01em; color: %4;")
        .arg(Resources::instance().lookupValue(QStringLiteral("globalFont")))
        .arg(fontSize)
        .arg(lineHeight)
        .arg(colour);
}

// The disc under them: filled with the colour and rounded by the radius.
inline QString discStyle(const QString& colour, int radius)
{
    return QStringLiteral("background-color: %1; color: %1; border-radius: %2px;").arg(colour).arg(radius);
}

// The party's picture in the avatar label, or, when it has none and a name that is not a number, its initials on the
// disc in its colours (the initials' font size and the disc's radius given); else the themed avatar. The picture's
// path, empty for the initials.
inline QString showParty(const Softphone::EventHistory::RemoteUser& party, PortraitLabel& avatar, QWidget& disc,
                         QLabel& initials, int fontSize, int radius)
{
    QString path = ContactUtils::remotePartyAvatarPath(party);
    const QString name = QtText::fromUtf8(party.displayName);
    if (path.isEmpty() && Utils::containsNonDigits(name)) {
        avatar.hide();
        disc.show();
        initials.setText(ContactUtils::initials(name));
        const QPair<QString, QString> colours = ContactUtils::initialsColorsOfRemoteUser(party);
        initials.setStyleSheet(labelStyle(fontSize, colours.first));
        disc.setStyleSheet(discStyle(colours.second, radius));
        return path;
    }
    if (path.isEmpty())
        path = Utils::customAvatarIcon();
    avatar.show();
    disc.hide();
    WidgetUtils::setScaledPixmap(&avatar, path, Qt::KeepAspectRatio);
    return path;
}
} // namespace InitialsDisc

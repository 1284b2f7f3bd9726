// The style sheets of a party's initials on a filled disc, which every call screen shows when it has no picture.
#pragma once

#include "Theme/Resources.h"

#include <QString>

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
} // namespace InitialsDisc

// The theme's colour texts in Qt's form and the filling of the theme placeholders of a style sheet.
#pragma once

#include <QMap>
#include <QString>

// A colour text of the theme documents in the form Qt reads: "#RRGGBBAA" becomes "#AARRGGBB" and "#RGBA" becomes
// "#ARGB"; any other text comes back unchanged. Any thread.
QString cssColorToQt(const QString& color);

// The style sheet with every "%<colour key>%" replaced by that colour (in Qt's form), then every "%<value key>%" by
// that value; placeholders of other keys stay. A colour of a "#RRGGBBAA" text keeps its first six digits, since style
// sheets take six; each longer text is logged, and one that is not such a text is left as it is. The avatar-initials
// and custom-colour keys are never logged. Main thread (it logs).
QString substituteThemePlaceholders(const QString& styleSheet, const QMap<QString, QString>& colors,
                                    const QMap<QString, QString>& values);

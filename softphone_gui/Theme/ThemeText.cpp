/*
 * Converts theme colours from CSS order, with alpha last, to Qt's order, with alpha first, and
 * fills a style sheet's placeholders with them and with the plain values.
 */
#include "Theme/ThemeText.h"

#include "Logging/Logging_Facility.h"
#include "Utils/QtText.h"
#include "core/qor_format.h"

#include <QByteArray>

namespace
{
bool isHexadecimal(QStringView text)
{
    for (const QChar c : text)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')))
            return false;
    return true;
}

// The keys whose texts are no single colour.
bool isSpecialColorKey(const QString& key)
{
    return key.compare(QLatin1String("desktopth_color_contact_initials"), Qt::CaseInsensitive) == 0 ||
           key.compare(QLatin1String("desktopth_color_custom_json"), Qt::CaseInsensitive) == 0;
}

void logInvalidColor(const QString& color, const QString& key)
{
    Logging::log(qor::formatted("Invalid color value: %{} specified for key: %{}\n", QtText::toUtf8(color),
                                QtText::toUtf8(key)));
}

// The colour as a style sheet can take it.
QString styleSheetColor(const QString& key, QString color)
{
    // "#11223344" has 9 characters, so it is logged and cut to "#112233"; the short "#1234" passes
    // this test and keeps its alpha as "#4123".
    if (color.size() > 7 && !isSpecialColorKey(key)) {
        logInvalidColor(color, key);
        if (color.size() == 9 && color.startsWith(u'#') && isHexadecimal(QStringView(color).mid(1)))
            color.truncate(7);
    }
    return cssColorToQt(color);
}

QString placeholder(const QString& key)
{
    return QLatin1Char('%') + key + QLatin1Char('%');
}
} // namespace

QString cssColorToQt(const QString& color)
{
    if (!color.startsWith(u'#'))
        return color;
    // "#11223380" becomes "#80112233": the last two digits move in front of the six colour digits.
    if (color.size() == 9)
        return QLatin1Char('#') + color.mid(7) + color.mid(1, 6);
    if (color.size() == 5)
        return QLatin1Char('#') + color.mid(4) + color.mid(1, 3);
    return color;
}

QString substituteThemePlaceholders(const QString& styleSheet, const QMap<QString, QString>& colors,
                                    const QMap<QString, QString>& values)
{
    QString out = styleSheet;
    for (auto it = colors.cbegin(); it != colors.cend(); ++it)
        out.replace(placeholder(it.key()), styleSheetColor(it.key(), it.value()));
    // Values go in after the colours, so a value placeholder inside an inserted colour text is
    // filled too.
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        out.replace(placeholder(it.key()), it.value());
    return out;
}

#include "Widgets/CountryPicker/CountryFlag.h"

#include "Utils/WidgetUtils.h"

#include <QWidget>

// The flags live in this static library, whose objects the linker keeps only when referred to.
static void initialiseFlagResources()
{
    Q_INIT_RESOURCE(flags);
}

namespace CountryFlag
{
QString flagPath(const QString& threeLetterCode)
{
    static const bool initialised = (initialiseFlagResources(), true);
    (void)initialised;
    return QStringLiteral(":/Flags/Resources/Images/Flags/flag_%1.png").arg(threeLetterCode.toLower());
}
} // namespace CountryFlag

void setCountryFlag(QWidget* widget, const QString& threeLetterCode)
{
    if (!widget)
        return;
    WidgetUtils::applyLabelImageStyle(widget, QStringLiteral("url(%1)").arg(CountryFlag::flagPath(threeLetterCode)),
                                      QString(), QString());
    widget->setFixedSize(widget->width(), widget->height());
}

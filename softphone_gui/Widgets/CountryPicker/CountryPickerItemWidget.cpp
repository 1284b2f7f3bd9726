/*
 * Fills a row built from the generated form with a country's name and flag, and filters its own
 * events to restyle the children on selection.
 */
#include "Widgets/CountryPicker/CountryPickerItemWidget.h"

#include "Widgets/CountryPicker/CountryFlag.h"
#include "Widgets/CountryPicker/CountryRecord.h"

#include "ui_CountryPickerItemWidget.h"

#include <QDynamicPropertyChangeEvent>
#include <QStyle>

CountryPickerItemWidget::CountryPickerItemWidget(QWidget* parent) : QWidget(parent), ui(new Ui::CountryPickerItemWidget)
{
    ui->setupUi(this);
    // Without this attribute a `QWidget` subclass does not paint the background its style sheet
    // gives it.
    setAttribute(Qt::WA_StyledBackground, true);
    installEventFilter(this);
}

CountryPickerItemWidget::~CountryPickerItemWidget()
{
    delete ui;
}

void CountryPickerItemWidget::setCountry(const CountryRecord& record)
{
    ui->countryName->setText(record.name());
    setCountryFlag(ui->countryFlag, record.threeLetterCode());
}

bool CountryPickerItemWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == this && event->type() == QEvent::DynamicPropertyChange &&
        static_cast<QDynamicPropertyChangeEvent*>(event)->propertyName() == "selected") {
        // A style sheet is not evaluated again by itself when a property changes; only direct
        // children are polished here.
        for (QObject* child : children())
            if (auto* widget = qobject_cast<QWidget*>(child))
                style()->polish(widget);
    }
    // The event is only observed and goes on to its normal handling.
    return false;
}

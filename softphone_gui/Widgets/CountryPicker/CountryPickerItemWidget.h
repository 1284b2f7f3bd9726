// One row of the country picker: the flag and the name of a country.
#pragma once

#include <QWidget>

class CountryRecord;

namespace Ui
{
class CountryPickerItemWidget;
}

// A row 44 pixels high with the flag in "countryFlag" and the name in "countryName"; when its "selected" property
// changes it polishes its children again, so that their rules on the row's state apply. Main thread; the picker's
// delegate holds it through a shared pointer, without a Qt parent.
class CountryPickerItemWidget : public QWidget
{
    Q_OBJECT

public:
    explicit CountryPickerItemWidget(QWidget* parent = nullptr);
    ~CountryPickerItemWidget() override;

    void setCountry(const CountryRecord& record);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Ui::CountryPickerItemWidget* ui;
};

/*
 * Supplies the list with row widgets: takes a recycled one or creates one, then fills it with the
 * country of the index's row.
 */
#include "Widgets/CountryPicker/CountryPickerDelegate.h"

#include "Widgets/CountryPicker/CountryPickerItemWidget.h"
#include "Widgets/CountryPicker/CountryPickerModel.h"

RecyclingListDelegate::KeyedWidget CountryPickerDelegate::createWidget(const QModelIndex& index) const
{
    const qor::string key("CountryPickerItemWidget");
    WidgetPointer widget = takeRecycledWidget(key);
    if (!widget)
        widget = WidgetPointer(new CountryPickerItemWidget);
    // The cast gives null for an index of another model, such as a proxy; the row is then left
    // unfilled.
    const auto* model = qobject_cast<const CountryPickerModel*>(index.model());
    if (model)
        static_cast<CountryPickerItemWidget*>(widget.get())->setCountry(model->countryAt(index.row()));
    return {key, widget};
}

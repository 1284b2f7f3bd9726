// The rows of the country picker as real widgets.
#pragma once

#include "Widgets/RecyclingListDelegate.h"

// Shows each row of a `CountryPickerModel` as a `CountryPickerItemWidget`, recycled under the key
// "CountryPickerItemWidget". GUI thread; owned by the combo box's owner, without a Qt parent.
class CountryPickerDelegate : public RecyclingListDelegate
{
protected:
    KeyedWidget createWidget(const QModelIndex& index) const override;
};

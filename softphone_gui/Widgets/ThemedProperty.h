// The write of a themed widget's style-sheet property.
#pragma once

namespace ThemedProperty
{
// Stores a value other than the stored one and emits the widget's change signal; an equal value changes nothing.
template <typename Widget, typename Value>
void write(Widget* widget, Value& stored, const Value& value, void (Widget::*changed)())
{
    if (stored == value)
        return;
    stored = value;
    emit(widget->*changed)();
}
} // namespace ThemedProperty

// The settings row that orders the codecs.
#pragma once

#include "Settings/Items/SettingsItemOrderableWidget.h"

// The orderable row of the codecs; for now it shows the two lists empty. Main thread; owned as its base.
class CodecsOrderableWidget : public SettingsItemOrderableWidget
{
    Q_OBJECT

public:
    using SettingsItemOrderableWidget::SettingsItemOrderableWidget;
};

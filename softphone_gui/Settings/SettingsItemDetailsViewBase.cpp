/*
 * Gives the detail pages an edit switch that does nothing.
 */
#include "Settings/SettingsItemDetailsViewBase.h"

void SettingsItemDetailsViewBase::setEditable(bool) {}

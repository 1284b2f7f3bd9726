// The base of the widget tests that take colours and pictures from the theme.
#pragma once

#include "Theme/Resources.h"

#include "SoftphoneGuiTestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>

namespace softphone_test
{
// An offscreen session with the embedded theme defaults loaded and no application style sheet, so that a widget's
// own sheet is all that styles it; the theme is emptied again at the end.
class ThemedWidgetTest : public ::testing::Test
{
protected:
    ThemedWidgetTest()
    {
        resources.setThemeDefaultsDocument(QStringLiteral("://Resources/Json/themeDefaults.json"));
        resources.reload();
        qApp->setStyleSheet({});
    }
    ~ThemedWidgetTest() override { resources.clear(); }

    OffscreenApplication offscreen;
    Resources& resources = Resources::instance();
};
} // namespace softphone_test

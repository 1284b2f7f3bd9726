// The settings rows as a person sees them, under Xvfb with the application's style sheet: a form with a row of each
// kind in two shots, the first with a text field showing its validation error and the switch's row selected, the
// second with the audio-device row, whose opened list (the third shot) offers an unplugged headset; grabbed and
// compared by ImageMagick with the committed references ("--update-reference" writes them anew).
#include "CallScreensTestSupport.h"
#include "ScreenshotTestSupport.h"
#include "SettingsItemsTestSupport.h"

#include "Settings/SettingsGroupItemsDelegate.h"
#include "Settings/SettingsGroupItemsModel.h"
#include "Theme/Resources.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QListView>
#include <QTest>

#include <memory>

namespace
{
const char* const valueRows = R"({"items": [
    {"@": "group", "title": "General", "items": [
        {"@": "switch", "key": "sounds", "title": "Play sounds", "description": "Tones for incoming messages"},
        {"@": "slider", "key": "volume", "title": "Ringtone volume", "min": 0, "max": 100},
        {"@": "input", "key": "port", "title": "Local port", "placeholder": "5060", "regExp": "^[0-9]{1,5}$",
         "validator": {"@": "range", "min": "0", "max": "65535"}},
        {"@": "select", "key": "mode", "title": "Incoming calls", "options": [{"title": "All", "value": "all"},
         {"title": "Notification", "value": "notification"}]}]}]})";
const char* const otherRows = R"({"items": [
    {"@": "group", "title": "Audio", "items": [
        {"@": "selectAudioRoute", "routeIdentifier": "audioOutput", "title": "Speaker"},
        {"@": "button", "title": "Logs", "description": "Sends the logs to support", "buttonTitle": "Send"},
        {"@": "label", "title": "About"},
        {"@": "icon"},
        {"@": "ringtone", "title": "Ringtone"}]}]})";

// The form's list in a window of its own, shown with the row selected (none for -1) and grabbed.
::testing::AssertionResult grabForm(softphone_test::ScreenshotProbe& probe,
                                    SettingsItemBaseWidget::StorageReference storage, const char* description,
                                    int selected, const std::string& name)
{
    SettingsGroupItemsModel model(storage, QJsonDocument::fromJson(QByteArray(description)));
    QListView view;
    view.setFrameShape(QFrame::NoFrame);
    view.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.setModel(&model);
    auto delegate = std::make_unique<SettingsGroupItemsDelegate>(storage, nullptr);
    view.setItemDelegate(delegate.get());
    view.resize(715, 50 + 100 * (model.rowCount() - 1));
    view.show();
    if (!QTest::qWaitForWindowExposed(&view))
        return ::testing::AssertionFailure() << name << " was never shown";
    if (selected >= 0)
        view.setCurrentIndex(model.index(selected));
    for (int pass = 0; pass < 3; ++pass) {
        view.viewport()->repaint();
        QApplication::processEvents();
    }
    ::testing::AssertionResult grabbed = probe.grab(view, name);
    // The audio-device row's list, opened.
    QComboBox* devices = nullptr;
    for (QComboBox* box : view.viewport()->findChildren<QComboBox*>())
        if (box->parentWidget()->parentWidget()->inherits("SettingsItemAudioRouteSelectWidget"))
            devices = box;
    if (grabbed && devices) {
        devices->showPopup();
        QApplication::processEvents();
        QWidget* popup = devices->view()->window();
        if (!QTest::qWaitForWindowExposed(popup))
            grabbed = ::testing::AssertionFailure() << "the device list was never shown";
        else if (!popup->grab().save(QString::fromStdString((probe.folder() / "SettingsItems_devices.png").string()),
                                     "PNG"))
            grabbed = ::testing::AssertionFailure() << "the device list was not saved";
        devices->hidePopup();
    }
    delegate.reset();
    return grabbed;
}

// The child side: the two shots of the form over a storage in memory and a scripted device list.
TEST(SettingsItemsScreenshotProbe, Run)
{
    if (!softphone_test::ScreenshotProbe::isChild())
        GTEST_SKIP() << "the child of the settings rows' screenshot test";
    softphone_test::ScreenshotProbe probe;
    ASSERT_TRUE(probe.ready());
    Bridge::test::TestTones tones;
    Softphone::test::SdkEngine sdk;
    auto* controller = new softphone_test::DeviceController(sdk.engine.settings(), sdk.calls(), tones);
    sdk.engine.context.setBridgeController(qor::auto_ptr<Rtp::Bridge::ControllerBase>(controller));
    sdk.remakeRoot();
    controller->devices.devices = {
        softphone_test::soundDevice("hdmi", "HDMI Output", Softphone::AudioDevice::CanPlay),
        softphone_test::soundDevice("speakers", "Built-in Speakers", Softphone::AudioDevice::CanPlay)};
    Resources::instance().reload();

    softphone_test::ProbeStorage storage({{"sounds", "on"},
                                          {"volume", "70"},
                                          {"port", "70000"},
                                          {"mode", "notification"},
                                          {"preferredOutputDeviceUid", "usb"},
                                          {"preferredOutputDeviceName", "USB Headset"}});
    DesktopConfigurationStorage* current = &storage;
    ASSERT_TRUE(grabForm(probe, &current, valueRows, 1, "SettingsItems_values.png"));
    ASSERT_TRUE(grabForm(probe, &current, otherRows, -1, "SettingsItems_others.png"));
    EXPECT_TRUE(storage.writes.empty());
}

TEST(SettingsItemsScreenshot, TheRowsLookAsTheCommittedReferences)
{
    softphone_test::expectShotsLikeReferences(
        "SettingsItemsScreenshotProbe",
        {"SettingsItems_values.png", "SettingsItems_others.png", "SettingsItems_devices.png"});
}
} // namespace

// The settings rows of the simple kinds over an in-memory storage and the engine's preferences: what each shows at a
// bind, what a user's change writes, the call state's hold on "disabledOnCall" rows and the re-polish on "selected".
#include "SettingsItemsTestSupport.h"

#include "Settings/Items/SettingsItemButtonWidget.h"
#include "Settings/Items/SettingsItemDefaultWidget.h"
#include "Settings/Items/SettingsItemGroupWidget.h"
#include "Settings/Items/SettingsItemIconWidget.h"
#include "Settings/Items/SettingsItemLabelWidget.h"
#include "Settings/Items/SettingsItemSliderWidget.h"
#include "Settings/Items/SettingsItemSwitchWidget.h"
#include "Settings/Items/SettingsItemTextFieldWidget.h"
#include "Storage/PreferenceStorage.h"
#include "Theme/Resources.h"

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QWheelEvent>

#include <memory>

namespace
{
using softphone_test::itemJson;

// Looks through the row's whole subtree for a widget of this type and object name. The check is
// EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value. After a
// miss the name is in the log and the caller gets null.
template <typename Child>
Child* child(QWidget& row, const char* name)
{
    Child* found = row.findChild<Child*>(QLatin1String(name));
    EXPECT_TRUE(found) << name;
    return found;
}

// gtest builds the fixture anew for each test, so every test starts with an empty storage and an
// empty list of writes. Rows that a test declares in its body are destroyed before the fixture's
// storage, which they reach through `owned`.
class SettingsItems : public softphone_test::SettingsItemsFixture
{};

// Follows one key through a bind, a click, an outside change and an idle refresh, with the list of
// writes checked after each step.
TEST_F(SettingsItems, ASwitchShowsItsKeyAndWritesEachToggleOnce)
{
    // Values are put straight into the map, past the write methods, so preparing a test leaves
    // `writes` empty.
    storage.values = {{"k", "on"}};
    SettingsItemSwitchWidget row(owned);
    row.setEditable(true);
    row.setItem(itemJson(R"({"@": "switch", "key": "k", "title": "Sounds", "description": "When on"})"));
    QCheckBox* box = child<QCheckBox>(row, "settingsItemCheckBox");
    EXPECT_TRUE(box->isChecked());
    EXPECT_TRUE(storage.writes.empty());
    EXPECT_EQ(child<QLabel>(row, "settingsItemTitle")->text(), QStringLiteral("Sounds"));
    EXPECT_EQ(child<QLabel>(row, "settingsItemDescription")->text(), QStringLiteral("When on"));

    // The click turns the box from on to off, and the probe records the false as "off".
    box->click();
    EXPECT_EQ(storage.writes, (std::vector<std::string>{"k=off"}));

    // An outside change: the refresh follows it and, not being a bind, writes the same value back.
    storage.values["k"] = "on";
    row.loadValue();
    EXPECT_TRUE(box->isChecked());
    EXPECT_EQ(storage.writes, (std::vector<std::string>{"k=off", "k=on"}));
    // Without a change, a refresh writes nothing.
    row.onSettingsChanged();
    // The box is already on and the storage says on, so the count stays at the two writes made so
    // far.
    EXPECT_EQ(storage.writes.size(), 2u);
}

TEST_F(SettingsItems, ASliderTakesItsRangeFromWholeBoundsAndWritesEveryValueItPasses)
{
    // A bound counts when it is a whole number, given as a number or as text: -8.0, "-8.0" and "8"
    // are all taken. A missing minimum, the fraction 2.5 and the boolean true each give 0. All
    // items go to the same row, so each must also replace the range left by the one before, as 0
    // to 0 does after 0 to 100.
    const struct
    {
        const char* item;
        int minimum;
        int maximum;
    } rows[] = {
        {R"({"@": "slider", "key": "v", "min": -8.0, "max": 8.0})", -8, 8},
        {R"({"@": "slider", "key": "v", "min": "-8.0", "max": "8"})", -8, 8},
        {R"({"@": "slider", "key": "v", "max": 100})", 0, 100},
        {R"({"@": "slider", "key": "v", "min": 2.5, "max": true})", 0, 0},
    };
    // 0 lies inside all four ranges, so no bind has to clamp the stored value.
    storage.values = {{"v", "0"}};
    SettingsItemSliderWidget row(owned);
    QSlider* slider = child<QSlider>(row, "settingsItemSlider");
    for (const auto& item : rows) {
        SCOPED_TRACE(item.item);
        row.setItem(itemJson(item.item));
        EXPECT_EQ(slider->minimum(), item.minimum);
        EXPECT_EQ(slider->maximum(), item.maximum);
    }
    EXPECT_TRUE(storage.writes.empty());

    row.setItem(itemJson(R"({"@": "slider", "key": "v", "min": 0, "max": 10})"));
    // With tracking on, a QSlider changes its value during a drag; without it the value would
    // change only at the release, and the list below would hold a single write.
    EXPECT_TRUE(slider->hasTracking());
    slider->setSliderDown(true);
    for (int position = 1; position <= 5; ++position)
        slider->setSliderPosition(position);
    // The release adds no write, since the value has already reached position 5.
    slider->setSliderDown(false);
    EXPECT_EQ(storage.writes, (std::vector<std::string>{"v=1", "v=2", "v=3", "v=4", "v=5"}));

    // The wheel is ignored.
    row.resize(700, 100);
    // One notch of an ordinary wheel, upwards. The value 5 has room on both sides in 0 to 10, so a
    // slider that took the event would visibly move.
    QWheelEvent wheel(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(slider, &wheel);
    EXPECT_EQ(slider->value(), 5);
    EXPECT_EQ(storage.writes.size(), 5u);

    // A rebind to another key shows that key's value without writing.
    storage.values["w"] = "9";
    row.setItem(itemJson(R"({"@": "slider", "key": "w", "min": 0, "max": 10})"));
    EXPECT_EQ(slider->value(), 9);
    // The slider moved from 5 to 9 during the bind, and the unchanged count shows that neither
    // "v=9" nor "w=9" was written.
    EXPECT_EQ(storage.writes.size(), 5u);
}

// Two checks act in turn: the pattern decides which characters the field accepts, and the range
// decides whether an accepted text reaches the storage. A text that fails the range stays in the
// field while the storage keeps the last valid one.
TEST_F(SettingsItems, ATextFieldStoresOnlyValidTextsAndKeepsTheKeysErrorUntilItIsValid)
{
    SettingsItemTextFieldWidget row(owned);
    row.setEditable(true);
    row.setItem(itemJson(R"({"@": "input", "key": "port", "title": "Port", "placeholder": "5060",
        "regExp": "^[0-9]{1,5}$", "validator": {"@": "range", "min": "0", "max": "65535"}})"));
    QLineEdit* field = child<QLineEdit>(row, "settingsItemTextField");
    QLabel* error = child<QLabel>(row, "validationErrorLabel");
    EXPECT_EQ(field->placeholderText(), QStringLiteral("5060"));
    ASSERT_TRUE(qobject_cast<const QRegularExpressionValidator*>(field->validator()));
    // The row is never shown, so isVisible() would be false whatever the label's state.
    // isVisibleTo() asks whether the label would appear together with the row.
    EXPECT_FALSE(error->isVisibleTo(&row));

    QTest::keyClicks(field, QStringLiteral("8080"));
    EXPECT_EQ(storage.values["port"], "8080");
    EXPECT_TRUE(storage.isValid());

    field->clear();
    // Emptied after the field is cleared, so that the list below starts with the first typed
    // digit.
    storage.writes.clear();
    // Each key press is a change of its own. 6, 65, 655 and 6553 are in range and stored one after
    // another; 65536 is one above the maximum, so it is shown with the error and 6553 stays
    // stored.
    QTest::keyClicks(field, QStringLiteral("65536"));
    EXPECT_EQ(field->text(), QStringLiteral("65536"));
    EXPECT_EQ(storage.values["port"], "6553");
    EXPECT_EQ(storage.writes, (std::vector<std::string>{"port=6", "port=65", "port=655", "port=6553"}));
    EXPECT_TRUE(error->isVisibleTo(&row));
    EXPECT_EQ(error->text(), QStringLiteral("Input value outside of range"));
    // The error is kept in the storage under the row's key as well as in the label, and isValid()
    // of the storage follows it.
    EXPECT_EQ(storage.fieldErrors().value(QStringLiteral("port")).toString(),
              QStringLiteral("Input value outside of range"));
    // The pattern refuses a sixth digit while typing.
    QTest::keyClicks(field, QStringLiteral("1"));
    EXPECT_EQ(field->text(), QStringLiteral("65536"));
    // 70000 passes the pattern but not the range.
    field->setText(QStringLiteral("70000"));
    EXPECT_FALSE(storage.isValid());
    EXPECT_EQ(storage.values["port"], "6553");

    // The text equals the value already stored, so the error has to go because the text is valid,
    // not because the stored value differs.
    field->setText(QStringLiteral("6553"));
    EXPECT_TRUE(storage.isValid());
    EXPECT_FALSE(error->isVisibleTo(&row));
}

// The first item sets a title, a pattern and the secure mode; the second gives only a key.
// Whatever the second leaves out must return to its default, or a row used again would show a name
// as a password or check it against a foreign pattern.
TEST_F(SettingsItems, ARecycledTextFieldShowsOnlyWhatItsNewItemSays)
{
    storage.values = {{"pw", "secret"}, {"name", "Bob"}};
    SettingsItemTextFieldWidget row(owned);
    row.setEditable(true);
    row.setItem(itemJson(R"({"@": "input", "key": "pw", "title": "Password", "isSecure": true, "regExp": "^.*$"})"));
    QLineEdit* field = child<QLineEdit>(row, "settingsItemTextField");
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    EXPECT_EQ(field->text(), QStringLiteral("secret"));

    row.setEditable(false);
    row.setItem(itemJson(R"({"@": "input", "key": "name"})"));
    EXPECT_EQ(field->validator(), nullptr);
    EXPECT_EQ(field->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(field->placeholderText(), QString());
    EXPECT_EQ(child<QLabel>(row, "settingsItemTitle")->text(), QString());
    EXPECT_EQ(field->text(), QStringLiteral("Bob"));
    EXPECT_TRUE(field->isReadOnly());
    // Setting a text leaves a QLineEdit's cursor at its end, 3 for "Bob", so 0 means that the row
    // moved it back to the start.
    EXPECT_EQ(field->cursorPosition(), 0);
    EXPECT_FALSE(child<QWidget>(row, "textFieldFrame")->property("selected").toBool());
    EXPECT_FALSE(child<QWidget>(row, "seperatorLineWidget")->isHidden());
    EXPECT_TRUE(storage.writes.empty());

    // Called without a new bind: the read-only state, the frame's "selected" property and the
    // separator line must all switch at once. The frame is marked exactly when the separator is
    // hidden.
    row.setEditable(true);
    EXPECT_FALSE(field->isReadOnly());
    EXPECT_TRUE(child<QWidget>(row, "textFieldFrame")->property("selected").toBool());
    EXPECT_TRUE(child<QWidget>(row, "seperatorLineWidget")->isHidden());
}

// These kinds have no key, so the closing check expects no write from any of them, the button's
// click included.
TEST_F(SettingsItems, TheRowsWithoutAValueShowTheirTextsAndTheButtonHandsOverItsItem)
{
    SettingsItemButtonWidget button(owned);
    const QJsonObject action = itemJson(R"({"@": "button", "title": "Logs", "buttonTitle": "Send",
        "action": {"@": "openUrl", "url": "x"}})");
    button.setItem(action);
    EXPECT_EQ(child<QPushButton>(button, "settingsItemButton")->text(), QStringLiteral("Send"));
    EXPECT_TRUE(child<QLabel>(button, "settingsItemDescription")->isHidden());
    QSignalSpy triggered(&button, &SettingsItemButtonWidget::actionTriggered);
    child<QPushButton>(button, "settingsItemButton")->click();
    // Fatal on a mismatch, because the next line reads the first signal's arguments.
    ASSERT_EQ(triggered.size(), 1);
    // The signal carries the whole item with its title and texts, not just the nested "action"
    // object.
    EXPECT_EQ(triggered.at(0).at(0).toJsonObject(), action);

    SettingsItemButtonWidget disabled(owned);
    disabled.setItem(itemJson(R"({"@": "button", "buttonTitle": "Send", "enabled": false})"));
    EXPECT_FALSE(child<QPushButton>(disabled, "settingsItemButton")->isEnabled());

    SettingsItemLabelWidget label(owned);
    label.setItem(itemJson(R"({"@": "label", "title": "About", "description": "Not shown"})"));
    EXPECT_TRUE(child<QLabel>(label, "moreDetailsDirectionIndicator")->isHidden());
    EXPECT_EQ(child<QLabel>(label, "settingsItemTitle")->text(), QStringLiteral("About"));
    // Asks findChild directly, since `child` would report the expected absence as a failure.
    EXPECT_EQ(label.findChild<QLabel*>(QStringLiteral("settingsItemDescription")), nullptr);

    SettingsItemGroupWidget group(owned);
    group.setItem(itemJson(R"({"@": "group", "title": "Audio devices"})"));
    // The group row turns its title into upper case; the item itself holds "Audio devices".
    EXPECT_EQ(child<QLabel>(group, "settingsItemTitle")->text(), QStringLiteral("AUDIO DEVICES"));

    SettingsItemDefaultWidget other(owned);
    other.setItem(itemJson(R"({"@": "ringtone", "title": "Ringtone"})"));
    EXPECT_EQ(child<QLabel>(other, "settingsItemTitle")->text(), QStringLiteral("Ringtone"));
    EXPECT_TRUE(storage.writes.empty());
}

// The item's own "icon" text has no say in the picture. The test therefore looks for painted
// pixels instead of comparing a name or a path.
TEST_F(SettingsItems, TheIconRowShowsTheLogoThatTheSettingsStyleSheetGivesIt)
{
    Resources::instance().reload();
    SettingsItemIconWidget row(owned);
    row.setItem(itemJson(R"({"@": "icon", "icon": "ignored"})"));
    row.resize(736, 100);
    // Qt applies a style sheet to a widget when it is polished, normally at its first show. This
    // row is never shown, so the row and then its label are polished by hand before the grab.
    row.ensurePolished();
    QLabel* icon = child<QLabel>(row, "settingsItemIcon");
    icon->ensurePolished();
    const QImage shown = icon->grab().toImage();
    // Counts the pixels that are not fully transparent and differ from the top left one, which
    // stands for the background. An empty label or one filled with a single colour gives 0, so
    // more than 100 means that a picture was drawn.
    int painted = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            painted += qAlpha(shown.pixel(x, y)) > 0 && shown.pixel(x, y) != shown.pixel(0, 0);
    EXPECT_GT(painted, 100);
}

// Both rows share the key "k", so a reload of either would be visible in its box. One is held by
// the call, the other is disabled by its item.
TEST_F(SettingsItems, DisabledOnCallRowsFollowTheCallsAndOtherRowsKeepTheirState)
{
    storage.values = {{"k", "on"}};
    // The call exists before the rows are bound, so the bind itself has to find it and disable the
    // first row.
    Call::test::ScriptedCall* call = startCall();
    SettingsItemSwitchWidget onCall(owned);
    onCall.setEditable(true);
    onCall.setItem(itemJson(R"({"@": "switch", "key": "k", "disabledOnCall": true})"));
    SettingsItemSwitchWidget plain(owned);
    plain.setEditable(true);
    plain.setItem(itemJson(R"({"@": "switch", "key": "k", "enabled": false})"));
    QCheckBox* held = child<QCheckBox>(onCall, "settingsItemCheckBox");
    QCheckBox* free = child<QCheckBox>(plain, "settingsItemCheckBox");
    EXPECT_FALSE(held->isEnabled());
    EXPECT_FALSE(onCall.isItemEnabled());
    EXPECT_FALSE(free->isEnabled());

    call->current = Call::State::Terminated;
    // Changed along with the call's state to tell a reload from a mere enabling: the held row must
    // show the new "off", while the plain row, which ignores the calls, still shows the "on" of
    // its bind.
    storage.values["k"] = "off";
    onCall.onCallRepositoryChanged();
    plain.onCallRepositoryChanged();
    EXPECT_TRUE(held->isEnabled());
    EXPECT_FALSE(held->isChecked());
    EXPECT_FALSE(free->isEnabled());
    EXPECT_TRUE(free->isChecked());
}

// Qt does not match style sheet selectors again when a dynamic property changes. The row has to
// polish its children anew, or the title would keep its old colour.
TEST_F(SettingsItems, TheSelectedPropertyRepolishesTheRowsChildren)
{
    SettingsItemDefaultWidget row(owned);
    row.setStyleSheet(QStringLiteral("SettingsItemDefaultWidget[selected=\"true\"] QLabel { color: rgb(255, 0, 0); }"));
    row.setItem(itemJson(R"({"@": "ringtone", "title": "Ringtone"})"));
    row.ensurePolished();
    QLabel* title = child<QLabel>(row, "settingsItemTitle");
    title->ensurePolished();
    EXPECT_NE(title->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    row.setProperty("selected", true);
    EXPECT_EQ(title->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    // The way back matters as much: a row that is no longer selected must lose the red again.
    row.setProperty("selected", false);
    EXPECT_NE(title->palette().color(QPalette::WindowText), QColor(255, 0, 0));
}

// Every kind, bound fresh and then again to another value, over a storage that records each write.
TEST_F(SettingsItems, NoRowWritesWhileItIsBound)
{
    // Each kind with a value gets two keys with different values, so the second bind really
    // changes the control and would expose a handler that writes during it.
    storage.values = {{"s", "on"}, {"v", "3"}, {"t", "abc"}, {"s2", "off"}, {"v2", "7"}, {"t2", "xyz"}};
    const struct
    {
        // Held by pointer because the rows are of different classes and widgets cannot be copied.
        // The array dies at the end of the test, before the fixture's storage.
        std::unique_ptr<SettingsItemBaseWidget> row;
        const char* first;
        const char* second;
    } rows[] = {
        {std::make_unique<SettingsItemSwitchWidget>(owned), R"({"key": "s"})", R"({"key": "s2"})"},
        {std::make_unique<SettingsItemSliderWidget>(owned), R"({"key": "v", "max": 10})",
         R"({"key": "v2", "min": 5, "max": 6})"},
        {std::make_unique<SettingsItemTextFieldWidget>(owned), R"({"key": "t", "regExp": "^[a-z]*$"})",
         R"({"key": "t2", "validator": "required"})"},
        {std::make_unique<SettingsItemButtonWidget>(owned), R"({"title": "a"})", R"({"title": "b"})"},
        {std::make_unique<SettingsItemLabelWidget>(owned), R"({"title": "a"})", R"({"title": "b"})"},
        {std::make_unique<SettingsItemGroupWidget>(owned), R"({"title": "a"})", R"({"title": "b"})"},
        {std::make_unique<SettingsItemIconWidget>(owned), R"({})", R"({})"},
        {std::make_unique<SettingsItemDefaultWidget>(owned), R"({})", R"({})"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.first);
        // The same row runs through both modes, so the third bind goes back from the second item
        // to the first. For the slider's second item the stored 7 lies above the range 5 to 6: the
        // control can show at most 6, and that must not be written over the 7.
        for (bool editable : {true, false}) {
            row.row->setEditable(editable);
            row.row->setItem(itemJson(row.first));
            // The updating state has to end with the bind, for editable and read-only rows alike.
            EXPECT_FALSE(row.row->isUpdating());
            row.row->setItem(itemJson(row.second));
            EXPECT_FALSE(row.row->isUpdating());
        }
    }
    EXPECT_TRUE(storage.writes.empty());
}

// Over the engine's own preferences: a switch and a text field read and write the keys as the engine keeps them.
TEST_F(SettingsItems, TheRowsReadAndWriteTheEnginesPreferences)
{
    PreferenceStorage preferences;
    // `owned` holds the address of `current`, not of a storage, so pointing `current` elsewhere
    // redirects the rows built below. `preferences` is declared before them and so outlives them.
    current = &preferences;
    preferences.writeBool("headsetIntegrationEnabled", true);
    SettingsItemSwitchWidget toggle(owned);
    toggle.setEditable(true);
    toggle.setItem(itemJson(R"({"@": "switch", "key": "headsetIntegrationEnabled"})"));
    QCheckBox* box = child<QCheckBox>(toggle, "settingsItemCheckBox");
    EXPECT_TRUE(box->isChecked());
    box->click();
    EXPECT_FALSE(preferences.readBool("headsetIntegrationEnabled"));
    // The same value read as text: the engine's preferences keep a switch as "on" or "off", not as
    // a number or "false".
    EXPECT_EQ(preferences.readString("headsetIntegrationEnabled"), qor::array_const_ref<char>("off"));

    SettingsItemSliderWidget volume(owned);
    volume.setItem(itemJson(R"({"@": "slider", "key": "volumeRingtone", "min": 0, "max": 100})"));
    QSlider* slider = child<QSlider>(volume, "settingsItemSlider");
    slider->setValue(40);
    EXPECT_EQ(preferences.readInt("volumeRingtone"), 40);
    // Written past the row, which takes the new value over when onSettingsChanged() tells it to
    // load again; the slider goes from 40 to 70.
    preferences.writeInt("volumeRingtone", 70);
    volume.onSettingsChanged();
    EXPECT_EQ(slider->value(), 70);
}
} // namespace

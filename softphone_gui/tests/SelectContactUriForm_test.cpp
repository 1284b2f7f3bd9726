// The contact address picker on its real widgets offscreen over the scripted SDK's preferences: the always-on-top
// preference's texts, the entries and the one emitted, cancel and an empty list, and a preference change while the
// dialog is open, after it was closed, and of another key.
#include "Interface_TestEngine.h"

#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"

#include "EngineBridge/DelegateRegistry.h"
#include "EngineBridge/SoftphoneDelegate.h"
#include "SoftphoneGuiTestSupport.h"
#include "Utils/GuiTranslate.h"
#include "Utils/WidgetUtils.h"
#include "Widgets/SelectContactUriForm.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <vector>

namespace
{
const char alwaysOnTop[] = "applicationWindowAlwaysOnTop";

// The members are built from the top down and destroyed from the bottom up, so the application
// object exists before the engine and outlives it. The dialogs are locals of the test bodies and
// go before both.
class SelectContactUriFormTest : public ::testing::Test
{
protected:
    // Sets the preference's text and tells the settings delegates, as the engine's settings commit does; a text the
    // key holds already leaves it unmarked.
    void setPreference(const char* name, const char* text)
    {
        // A fatal assertion in this helper ends the helper alone. The test body runs on with the
        // failure recorded.
        PreferenceKeys::BasicKey* key = PreferenceKeys::findKeyByName(name);
        ASSERT_NE(key, nullptr) << name;
        PreferenceKeys::setKeyValue(*key, text);
        // The tests look at the widgets right after this call without running the event loop, so
        // the delegates have to react before it returns. The key's changed mark is cleared after
        // that and not before, so it still stands while they are told, and the next call does not
        // start with this key marked.
        SoftphoneDelegate::instance().onSettingsChanged();
        key->resetChanged();
    }
    static bool onTop(const QWidget& widget) { return widget.windowFlags().testFlag(Qt::WindowStaysOnTopHint); }
    static QPushButton* button(SelectContactUriForm& form, const char* name)
    {
        // Gives null when no child has that object name. The callers use the result unchecked, so
        // renaming a button in the form breaks them.
        return form.findChild<QPushButton*>(QString::fromLatin1(name));
    }
    static QComboBox* list(SelectContactUriForm& form)
    {
        return form.findChild<QComboBox*>(QStringLiteral("selectBox"));
    }

    softphone_test::OffscreenApplication offscreen;
    Softphone::test::SdkEngine sdk;
    // Work and Home share an address on purpose: only the type name and the label can tell which
    // of the two was emitted.
    const QList<ContactEntry> entries = {
        {"Mobile", "private", "+15550001"}, {"Work", "office", "+15550002"}, {"Home", "shared line", "+15550002"}};
};

TEST_F(SelectContactUriFormTest, ThePreferenceCountsAsOnForOnInAnyCaseOrOneAndTheDialogShowsItself)
{
    struct Row
    {
        const char* text;
        bool on;
    };
    for (const Row& row :
         {Row{"ON", true}, Row{"on", true}, Row{"1", true}, Row{"true", false}, Row{"off", false}, Row{"", false}}) {
        SCOPED_TRACE(row.text);
        setPreference(alwaysOnTop, row.text);
        // Built after the preference is set, so the flag checked here comes from construction and
        // not from a later change notice. Nobody calls show() either, hence the visibility check.
        SelectContactUriForm form(entries);
        EXPECT_TRUE(form.isVisible());
        EXPECT_EQ(onTop(form), row.on);
        // A plain widget that the test does not show: if it is visible afterwards, the helper
        // showed it. Qt hides a window whose flags are changed with setWindowFlags, so showing
        // belongs to applying the preference.
        QWidget other;
        WidgetUtils::applyAlwaysOnTopPreference(&other);
        EXPECT_TRUE(other.isVisible());
        EXPECT_EQ(onTop(other), row.on);
    }
}

TEST_F(SelectContactUriFormTest, EachEntryIsAnItemAndOkEmitsTheChosenOneWhileCancelAndAnEmptyListEmitNothing)
{
    SelectContactUriForm form(entries);
    EXPECT_EQ(form.objectName(), QStringLiteral("SelectContactUriForm"));
    EXPECT_TRUE(form.isModal());
    EXPECT_EQ(form.windowModality(), Qt::WindowModal);
    EXPECT_EQ(form.size(), QSize(400, 120));
    EXPECT_EQ(form.windowTitle(), GuiTranslate::translate("select_contact_entry"));
    EXPECT_EQ(form.findChild<QLabel*>(QStringLiteral("titleText"))->text(),
              GuiTranslate::translate("please_select_contact_entry"));
    EXPECT_EQ(button(form, "okButton")->text(), GuiTranslate::translate("select"));
    EXPECT_EQ(button(form, "cancelButton")->text(), GuiTranslate::translate("cancel"));
    ASSERT_EQ(list(form)->count(), 3) << "the same address twice gives two items";
    EXPECT_EQ(list(form)->itemText(1), QStringLiteral("+15550002"));
    EXPECT_EQ(list(form)->itemText(2), QStringLiteral("+15550002"));
    EXPECT_EQ(list(form)->currentIndex(), 0);

    // The spy has to exist before the click, since it records only what is emitted during its
    // life.
    QSignalSpy chosen(&form, &SelectContactUriForm::onContactEntrySelected);
    // Index 2 is Home. A lookup by address would stop at index 1, Work, which has the same
    // "+15550002", and the checks of type name and label below would fail.
    list(form)->setCurrentIndex(2);
    QTest::mouseClick(button(form, "okButton"), Qt::LeftButton);
    ASSERT_EQ(chosen.count(), 1);
    const ContactEntry entry = chosen.at(0).at(0).value<ContactEntry>();
    EXPECT_EQ(entry.typeName, QStringLiteral("Home"));
    EXPECT_EQ(entry.label, QStringLiteral("shared line"));
    EXPECT_EQ(entry.uri, QStringLiteral("+15550002"));
    EXPECT_FALSE(form.isVisible());

    SelectContactUriForm cancelled(entries);
    QSignalSpy none(&cancelled, &SelectContactUriForm::onContactEntrySelected);
    QTest::mouseClick(button(cancelled, "cancelButton"), Qt::LeftButton);
    EXPECT_FALSE(cancelled.isVisible());
    EXPECT_EQ(none.count(), 0);

    // With no items the combo box has no current index, so OK has no entry to emit but must still
    // close the dialog.
    SelectContactUriForm empty({});
    QSignalSpy nothing(&empty, &SelectContactUriForm::onContactEntrySelected);
    EXPECT_EQ(list(empty)->count(), 0);
    QTest::mouseClick(button(empty, "okButton"), Qt::LeftButton);
    EXPECT_FALSE(empty.isVisible());
    EXPECT_EQ(nothing.count(), 0);
}

TEST_F(SelectContactUriFormTest, APreferenceChangeSetsTheFlagAndShowsOnlyAnOpenDialogAndAnotherKeyChangesNothing)
{
    // Starting from "off" makes the later "on" a real change of the key.
    setPreference(alwaysOnTop, "off");
    auto open = std::make_unique<SelectContactUriForm>(entries);
    // Cancelling hides this dialog but the object lives on, so it still hears of preference
    // changes. That is the case in which it could wrongly reappear.
    SelectContactUriForm closed(entries);
    QSignalSpy late(&closed, &SelectContactUriForm::onContactEntrySelected);
    QTest::mouseClick(button(closed, "cancelButton"), Qt::LeftButton);
    ASSERT_FALSE(closed.isVisible());

    setPreference("vmButtonAlwaysVisible", "on");
    EXPECT_FALSE(onTop(*open));
    EXPECT_TRUE(open->isVisible());
    EXPECT_FALSE(closed.isVisible()) << "another key";

    setPreference(alwaysOnTop, "on");
    EXPECT_TRUE(onTop(*open));
    EXPECT_TRUE(open->isVisible()) << "shown again after the flag's change";
    // The flag follows the preference on the hidden dialog too; only the showing is left out.
    EXPECT_TRUE(onTop(closed));
    EXPECT_FALSE(closed.isVisible()) << "a cancelled dialog does not come back";
    setPreference(alwaysOnTop, "off");
    EXPECT_FALSE(onTop(closed));
    EXPECT_FALSE(closed.isVisible());
    // The spy has watched since before the cancel, so this covers the cancel and all three
    // preference changes.
    EXPECT_EQ(late.count(), 0);

    // Gone: no longer a settings delegate.
    SettingsDelegate* delegate = open.get();
    // The address was taken before this and is only compared afterwards, not dereferenced.
    open.reset();
    bool found = false;
    DelegateRegistry::forEach<SettingsDelegate>([&](SettingsDelegate& d) { found = found || &d == delegate; });
    EXPECT_FALSE(found);
}
} // namespace

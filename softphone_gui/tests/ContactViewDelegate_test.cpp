// The contact lists' delegate over a list view of quick-dial entries: the fixed row size, widgets only for the rows
// in sight, rows reused for the contacts scrolled to and bound to them, and the pool's bound.
#include "ContactPictureTestSupport.h"
#include "Interface_TestEngine.h"

#include "QuickDial/QuickDial_Storage.h"

#include "Contacts/ContactItemWidget.h"
#include "Contacts/ContactViewDelegate.h"
#include "Contacts/ContactViewModels.h"
#include "Contacts/ContactsViewScreen.h"
#include "SoftphoneGuiTestSupport.h"
#include "Widgets/ElidedLabel.h"
#include "Widgets/PortraitLabel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QListView>
#include <QScrollBar>
#include <QTest>

#include <set>
#include <string>

namespace
{
// Reads the full text, not the displayed one, because a long name may be shortened to fit the
// label.
std::string shownName(QWidget* row)
{
    return row->findChild<ElidedLabel*>(QStringLiteral("contactName"))->fullText().toStdString();
}
} // namespace

TEST(ContactViewDelegate, RowsInSightGetRecycledWidgetsBoundToTheirContacts)
{
    softphone_test::OffscreenApplication offscreen;
    Softphone::test::SdkEngine sdk;
    sdk.engine.context.createQuickDialStorage();
    Softphone::QuickDial::Storage* quickDial = sdk.engine.context.getQuickDialStorage();
    ASSERT_NE(quickDial, nullptr);
    // Id, number and name all derive from i, so a widget can be checked against its row: row 39 is
    // "q39" with number 139 and the name "Person 39".
    for (int i = 0; i < 40; ++i) {
        qor::xml::tree record(qor::stable_string::intern("item"));
        const std::string id = "q" + std::to_string(i);
        const std::string number = std::to_string(100 + i);
        const std::string name = "Person " + std::to_string(i);
        record.attributes["id"] = qor::stable_string::intern(id.c_str());
        record.children.add(qor::stable_string::intern("uri"), qor::stable_string::intern(number.c_str()));
        record.children.add(qor::stable_string::intern("displayName"), qor::stable_string::intern(name.c_str()));
        // Only the last record gets a portrait, so the row at the end of the list must show a
        // picture. givePortrait() applies the record itself, which is why the other branch alone
        // calls applyRecord().
        if (i == 39) {
            ASSERT_FALSE(softphone_test::givePortrait(*quickDial, record, softphone_test::contactPicture()).isEmpty());
        } else {
            ASSERT_TRUE(quickDial->applyRecord(record));
        }
    }
    QuickDialContactViewModel model;
    ASSERT_EQ(model.rowCount(), 40);

    ContactsViewScreen screen;
    QListView view;
    ContactViewDelegate delegate(&screen);
    view.setItemDelegate(&delegate);
    view.setModel(&model);
    view.setUniformItemSizes(true);
    // The frame takes its width at the top and the bottom, so adding it twice leaves a viewport of
    // exactly 350 pixels, five rows of 70.
    view.resize(340, 5 * 70 + 2 * view.frameWidth());
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // Rows get their widgets as the view is laid out and painted, so pending events are handled
    // before the widgets are counted.
    QApplication::processEvents();

    for (int row : {0, 17, 39})
        EXPECT_EQ(delegate.sizeHint({}, model.index(row)), QSize(320, 70));
    const qor::string key("ContactItemWidget");
    // Asked anew on each use, because scrolling changes which widgets are active.
    const auto active = [&] { return delegate.activeWidgetsForKey(key); };
    ASSERT_EQ(active().size(), 5) << "one widget a row in sight";
    // The pointers of the first five widgets are kept for comparing identity after the scroll, not
    // for use.
    std::set<QWidget*> first;
    for (int i = 0; i < active().size(); ++i) {
        EXPECT_EQ(shownName(active()[i].get()), "Person " + std::to_string(i));
        first.insert(active()[i].get());
    }

    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
    QApplication::processEvents();
    // repaint() paints at once, so the rows scrolled to are bound before the checks.
    view.viewport()->repaint();
    QApplication::processEvents();
    ASSERT_EQ(active().size(), 5);
    // Active widgets come in row order, so index 4 is the bottom row, which is record 39 after
    // scrolling to the end.
    auto* last = static_cast<ContactItemWidget*>(active()[4].get());
    EXPECT_EQ(shownName(last), "Person 39");
    // The number is checked besides the name, since a reused widget must not keep the number of
    // its former contact.
    EXPECT_EQ(last->blfNumber(), qor::string("139"));
    // The picture and the initials exclude each other, also on a widget that showed initials
    // before it was reused.
    EXPECT_TRUE(last->findChild<PortraitLabel*>(QStringLiteral("contactAvatar"))->isVisibleTo(last));
    EXPECT_FALSE(last->findChild<QWidget*>(QStringLiteral("contactInitialsContainerWidget"))->isVisibleTo(last));
    int reused = 0;
    for (const auto& widget : active())
        reused += first.count(widget.get()) ? 1 : 0;
    EXPECT_EQ(reused, 5) << "the rows scrolled out of sight were bound to the rows scrolled to";

    // Scrolling row by row never leaves more than the rows in sight and a pool of ten.
    for (int value = view.verticalScrollBar()->maximum(); value >= 0; value -= 35) {
        view.verticalScrollBar()->setValue(value);
        view.viewport()->repaint();
    }
    QApplication::processEvents();
    // Five rows fill the viewport, but a scroll position between two rows brings a sixth into
    // sight; the other ten are the pool's limit.
    EXPECT_LE(view.viewport()->findChildren<ContactItemWidget*>().size(), 6 + 10);
    EXPECT_EQ(shownName(active()[0].get()), "Person 0");
    // The delegate lets go of its row widgets while the view and the screen still exist.
    delegate.clearWidgets();
}

// A settings form as a list: the rows that the model keeps of a description, and the delegate's row widgets by kind,
// reused while scrolling, connected to the owner and told of the engine's events.
#ifndef Q_MOC_RUN
#include "SettingsItemsTestSupport.h"

#include "EngineBridge/SoftphoneDelegate.h"
#include "Settings/Items/AccountSetup.h"
#include "Settings/Items/CodecsOrderableWidget.h"
#include "Settings/Items/SettingsItemDefaultWidget.h"
#include "Settings/Items/SettingsItemGroupWidget.h"
#include "Settings/Items/SettingsItemSelectWidget.h"
#include "Settings/Items/SettingsItemSliderWidget.h"
#include "Settings/Items/SettingsItemSwitchWidget.h"
#include "Settings/Items/SettingsItemTextFieldWidget.h"
#include "Settings/SettingsGroupItemsDelegate.h"
#include "Settings/SettingsGroupItemsModel.h"
#include "Utils/QtText.h"
#endif

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QUrl>

#include <map>
#include <memory>
#include <set>
#include <string>

// The form that owns the list: it records what its rows tell it and resets the list when the model changed.
class FormOwner : public QWidget
{
    Q_OBJECT

public:
    // What the rows handed over, in order of arrival. The tests compare order and number, so a
    // signal delivered twice shows up.
    std::vector<QJsonObject> actions;
    std::vector<QString> changedKeys;
    // Runs inside the row's signal, after the key was recorded. A test can use it to alter the
    // list while the delegate is still busy with its rows; left empty, it does nothing.
    std::function<void()> onValueChanged;

public slots:
    void onSettingsItemButtonWidgetActionTriggered(QJsonObject settingsItemDictionary)
    {
        actions.push_back(settingsItemDictionary);
    }
    void settingsItemSelectWidget_onValueChanged(QString selectedPrefernceKey)
    {
        changedKeys.push_back(selectedPrefernceKey);
        if (onValueChanged)
            onValueChanged();
    }
    virtual void onShowEditAccountScreen() {}
    virtual void onShowLoginPage(QUrl, Softphone::OAuth::AccountType) {}
};

namespace
{
using softphone_test::itemJson;

QJsonDocument form(const char* json)
{
    return QJsonDocument(itemJson(json));
}

// Puts model, view and delegate together as a form does, with a FormOwner at the receiving end.
// Tests set values in the fixture's storage, call show(), and then look at the row widgets in the
// viewport; after a scroll or a reset they call paint() first, because the row widgets follow the
// painting.
class SettingsItemsModel : public softphone_test::SettingsItemsFixture
{
protected:
    // The form's list over the description, `visibleRows` rows of 100 pixels high, shown and painted once.
    void show(const QJsonDocument& description, int visibleRows = 6)
    {
        // The delegate goes before its view, whose viewport holds the row widgets.
        delegate.reset();
        // The old view goes before the old model, which the next assignment destroys. A test may
        // therefore call show() again.
        view.reset();
        model = std::make_unique<SettingsGroupItemsModel>(owned, description);
        view = std::make_unique<QListView>(&owner);
        delegate = std::make_unique<SettingsGroupItemsDelegate>(owned, &owner);
        // The model only announces that its rows changed; the owner answers with the reset and
        // drops the widgets made for the old rows. With the model as context object, the
        // connection ends when the model does.
        QObject::connect(model.get(), &SettingsGroupItemsModel::onModelUpdated, model.get(), [this] {
            model->resetModel();
            delegate->clearWidgets();
        });
        // Scroll bar values are pixels this way, which the scrolling tests count on: at 100 pixels
        // a row, a value of 170 starts 70 pixels into the second full row. Without a frame the
        // viewport has the full height asked for.
        view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        view->setFrameShape(QFrame::NoFrame);
        // The view takes ownership of neither the model nor the delegate, so the fixture's
        // pointers remain their owners.
        view->setModel(model.get());
        view->setItemDelegate(delegate.get());
        owner.resize(700, 100 * visibleRows);
        view->resize(700, 100 * visibleRows);
        owner.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
        paint();
    }
    void paint()
    {
        // Pending layout and reset events are handled first, then repaint() draws at once instead
        // of queueing, so the row widgets can be examined as soon as this returns.
        QApplication::processEvents();
        view->viewport()->repaint();
    }
    // The style option is a default one without a rectangle, so the size comes from the delegate
    // and the item, not from the view's width.
    QSize rowSize(int row) const { return delegate->sizeHint({}, model->index(row)); }
    // The row widgets of the class in the viewport, shown or pooled (hidden).
    template <typename Row>
    std::vector<Row*> rows(bool shown) const
    {
        // Direct children only, so a widget nested inside a row is not taken for a row. Subclasses
        // of Row match as well. Visibility depends on the ancestors too: before the owner is
        // shown, every row would count as pooled.
        std::vector<Row*> found;
        for (Row* row : view->viewport()->findChildren<Row*>(Qt::FindDirectChildrenOnly))
            if (row->isVisible() == shown)
                found.push_back(row);
        return found;
    }
    // The "@" value is the item's kind; an item without one gives an empty string.
    std::string kindAt(int row) const
    {
        return model->rows().at(row).toObject().value(QStringLiteral("@")).toString().toStdString();
    }

    // Destruction runs upwards: delegate, view, model, then the owner, the same order as in
    // show(). The view is also a child of the owner, but its pointer deletes it first and so takes
    // it off the owner's list of children, and it is not deleted twice.
    FormOwner owner;
    std::unique_ptr<SettingsGroupItemsModel> model;
    std::unique_ptr<QListView> view;
    std::unique_ptr<SettingsGroupItemsDelegate> delegate;
};

TEST_F(SettingsItemsModel, EveryTopLevelItemFollowsAHeaderAndGroupsAreFlattenedOneLevel)
{
    // Gives five rows: 0 an empty header made for the lone switch, 1 the switch, 2 the Audio
    // header, 3 and 4 its sliders.
    show(form(R"({"items": [{"@": "switch", "key": "s"},
        {"@": "group", "title": "Audio", "items": [{"@": "slider", "key": "v1"}, {"@": "slider", "key": "v2"}]}]})"));
    ASSERT_EQ(model->rowCount(), 5);
    EXPECT_EQ(model->rows().at(0).toObject(), itemJson(R"({"@": "group"})"));
    // The header row keeps the title but not the "items", which have become rows of their own.
    EXPECT_EQ(model->rows().at(2).toObject(), itemJson(R"({"@": "group", "title": "Audio"})"));
    EXPECT_EQ(rowSize(0), QSize(320, 0));
    EXPECT_EQ(rowSize(1), QSize(320, 100));
    EXPECT_EQ(rowSize(2), QSize(320, 50));
    EXPECT_EQ(rowSize(3), QSize(320, 100));
    // The whole item travels under Qt::UserRole as a QJsonValue; the display role stays empty.
    EXPECT_EQ(model->data(model->index(3), Qt::UserRole).value<QJsonValue>().toObject().value("key").toString(),
              QStringLiteral("v1"));
    EXPECT_FALSE(model->data(model->index(3), Qt::DisplayRole).isValid());
    // A list has no children: under a valid parent index the count has to be 0.
    EXPECT_EQ(model->rowCount(model->index(0)), 0);
    EXPECT_EQ(rows<SettingsItemSliderWidget>(true).size(), 2u);
    EXPECT_EQ(rows<SettingsItemSwitchWidget>(true).size(), 1u);
    // The untitled header is 0 pixels high: no widget shows it.
    EXPECT_EQ(rows<SettingsItemGroupWidget>(true).size(), 1u);

    // Rows are the Outer header, "a" and the Inner group. Inner stays one row and is not opened,
    // so "hidden" appears nowhere.
    const SettingsGroupItemsModel nested(
        owned, form(R"({"items": [{"@": "group", "title": "Outer", "items": [{"@": "input", "key": "a"},
        {"@": "group", "title": "Inner", "items": [{"@": "input", "key": "hidden"}]}]}]})"));
    ASSERT_EQ(nested.rowCount(), 3);
    EXPECT_EQ(nested.rows().at(2).toObject().value("title").toString(), QStringLiteral("Inner"));

    EXPECT_EQ(SettingsGroupItemsModel(owned, form(R"({"title": "No items"})")).rowCount(), 0);
}

TEST_F(SettingsItemsModel, ARowAppearsWhenItsConditionComesToHoldAndAnUnchangedRebuildIsSilent)
{
    // The text "off" does not meet the condition's true, so the list starts with two rows: the
    // switch and its header.
    storage.values = {{"advanced", "off"}};
    show(form(R"({"items": [{"@": "switch", "key": "advanced"},
        {"@": "input", "key": "proxy", "condition": {"@": "match", "key": "advanced", "value": true}}]})"));
    EXPECT_EQ(model->rowCount(), 2);
    // The spies are set up after show(), so building the list is not counted.
    QSignalSpy updated(model.get(), &SettingsGroupItemsModel::onModelUpdated);
    QSignalSpy reset(model.get(), &QAbstractItemModel::modelReset);

    // Nothing in the storage has changed, so the rebuilt rows equal the old ones and neither a
    // signal nor a reset may follow. A needless reset would drop the row widgets.
    SoftphoneDelegate::instance().onSettingsChanged();
    EXPECT_EQ(updated.size(), 0);
    EXPECT_EQ(reset.size(), 0);

    // Writing to the storage tells nobody; the model looks again when onSettingsChanged() is
    // called.
    storage.values["advanced"] = "on";
    SoftphoneDelegate::instance().onSettingsChanged();
    EXPECT_EQ(updated.size(), 1);
    EXPECT_EQ(reset.size(), 1);
    // The input brings its own empty header: header, switch, header, input. That puts it at row 3.
    EXPECT_EQ(model->rowCount(), 4);
    EXPECT_EQ(kindAt(3), "input");
    paint();
    EXPECT_EQ(rows<SettingsItemTextFieldWidget>(true).size(), 1u);
    // The switch shown again after the reset reads the new value.
    ASSERT_EQ(rows<SettingsItemSwitchWidget>(true).size(), 1u);
    EXPECT_TRUE(rows<SettingsItemSwitchWidget>(true)[0]->findChild<QCheckBox*>()->isChecked());
}

TEST_F(SettingsItemsModel, ScrollingALongFormReusesAFewFieldsEachShowingItsOwnRow)
{
    // Even fields have a pattern containing their own number and odd ones have none. A reused
    // field must therefore both swap its validator and drop it; a leftover from the earlier row
    // fails the checks below.
    QJsonArray items;
    for (int at = 0; at < 300; ++at) {
        const std::string key = "field" + std::to_string(at);
        storage.values[key] = "value " + std::to_string(at);
        QJsonObject item{
            {"@", "input"}, {"key", QString::fromStdString(key)}, {"placeholder", QStringLiteral("hint %1").arg(at)}};
        if (at % 2 == 0)
            item.insert("regExp", QStringLiteral("^[a-z0-9 ]*%1$").arg(at));
        items.append(item);
    }
    // A single untitled group gives one header of height 0 followed by 300 fields, so field n is
    // at row n + 1.
    show(QJsonDocument(QJsonObject{{"items", QJsonArray{QJsonObject{{"@", "group"}, {"items", items}}}}}));
    ASSERT_EQ(model->rowCount(), 301);
    QScrollBar* bar = view->verticalScrollBar();
    int checked = 0;
    // 300 rows of 100 pixels in a 600 pixel viewport give a maximum of 29400. Steps of 170 cut
    // through rows, so partly visible ones are met too, and consecutive positions overlap.
    for (int value = 0; value <= bar->maximum(); value += 170) {
        bar->setValue(value);
        paint();
        EXPECT_LE(rows<SettingsItemTextFieldWidget>(false).size(), 10u);
        for (SettingsItemTextFieldWidget* row : rows<SettingsItemTextFieldWidget>(true)) {
            // Rows are children of the viewport, so their geometry is already in the coordinates
            // that indexAt() expects.
            const QModelIndex index = view->indexAt(row->geometry().center());
            ASSERT_TRUE(index.isValid());
            const int at = index.row() - 1;
            const QLineEdit* field = row->findChild<QLineEdit*>();
            EXPECT_EQ(field->text(), QStringLiteral("value %1").arg(at));
            EXPECT_EQ(field->placeholderText(), QStringLiteral("hint %1").arg(at));
            const auto* validator = qobject_cast<const QRegularExpressionValidator*>(field->validator());
            if (at % 2 == 0) {
                ASSERT_TRUE(validator);
                EXPECT_EQ(validator->regularExpression().pattern(), QStringLiteral("^[a-z0-9 ]*%1$").arg(at));
            } else {
                EXPECT_EQ(field->validator(), nullptr);
            }
            ++checked;
        }
    }
    // Guards against a loop that found no visible rows and so checked nothing.
    EXPECT_GT(checked, 300);
    // Every field ever made is shown or pooled: a handful, not one a row.
    EXPECT_LE(rows<SettingsItemTextFieldWidget>(true).size() + rows<SettingsItemTextFieldWidget>(false).size(), 18u);
    // Filling a reused field with another row's value must not pass for an edit by the user and be
    // stored.
    EXPECT_TRUE(storage.writes.empty());
}

TEST_F(SettingsItemsModel, OnlyDropDownChangesReachTheOwnerAlsoFromAReusedWidget)
{
    // Drop-downs and selects in turn, so that scrolling hands the widgets of one kind to rows of the other.
    QJsonArray items;
    // Odd positions are selects and even ones drop-downs, twelve of each, all starting at "1", the
    // first option.
    for (int at = 0; at < 24; ++at) {
        const QString key = QStringLiteral("k%1").arg(at);
        storage.values[key.toStdString()] = "1";
        items.append(QJsonObject{{"@", at % 2 ? "select" : "dropDown"},
                                 {"key", key},
                                 {"options", QJsonArray{QJsonObject{{"value", "1"}}, QJsonObject{{"value", "2"}}}}});
    }
    show(QJsonDocument(QJsonObject{{"items", QJsonArray{QJsonObject{{"@", "group"}, {"items", items}}}}}), 4);
    std::set<SettingsItemSelectWidget*> made;
    std::vector<QString> expected;
    QScrollBar* bar = view->verticalScrollBar();
    // The maximum is 2400 - 400 = 2000. The values run 0, 350 and so on to 2100, which the scroll
    // bar cuts to 2000, so the last rows are reached. A step of 350 is less than the 400 visible
    // pixels, so no row is skipped.
    for (int value = 0; value <= bar->maximum() + 100; value += 350) {
        bar->setValue(value);
        paint();
        for (SettingsItemSelectWidget* select : rows<SettingsItemSelectWidget>(true)) {
            made.insert(select);
            QComboBox* box = select->findChild<QComboBox*>();
            const QString key = QtText::fromUtf8(select->key());
            // Rows still visible from the step before already hold "2". Setting the same index
            // again emits nothing, so counting them again would spoil the expected list.
            if (box->currentIndex() == 1)
                continue;
            box->setCurrentIndex(1);
            // Both kinds store the new value, as the check below shows, but only a drop-down is
            // expected to tell the owner.
            if (select->item().toObject().value("@").toString() == QLatin1String("dropDown"))
                expected.push_back(key);
            EXPECT_EQ(storage.values[key.toStdString()], "2");
        }
    }
    // Fewer than 12 widgets served 24 rows, so they really were reused; without that the
    // comparison below would prove little.
    EXPECT_LT(made.size(), 12u);
    EXPECT_EQ(expected.size(), 12u);
    // Compares order and number. A connection left over from an earlier row would add a select's
    // key, and one made twice would repeat a key.
    EXPECT_EQ(owner.changedKeys, expected);
}

TEST_F(SettingsItemsModel, ButtonsHandTheirItemToTheOwner)
{
    // The owner receives the whole item, not just its action, which is why the check reads
    // "action" first and then "@".
    show(form(R"({"items": [{"@": "button", "buttonTitle": "Go", "action": {"@": "reprovision"}}]})"));
    const auto buttons = view->viewport()->findChildren<QPushButton*>(QStringLiteral("settingsItemButton"));
    ASSERT_EQ(buttons.size(), 1);
    buttons[0]->click();
    ASSERT_EQ(owner.actions.size(), 1u);
    EXPECT_EQ(owner.actions[0].value("action").toObject().value("@").toString(), QStringLiteral("reprovision"));
}

TEST_F(SettingsItemsModel, ANotEditableDelegateRebuildsEveryRowReadOnly)
{
    // Four items with four empty headers need 400 pixels, so all rows fit into the 800 shown and
    // none depends on scrolling.
    storage.values = {{"t", "x"}, {"s", "on"}, {"v", "3"}};
    show(form(R"({"items": [{"@": "input", "key": "t"}, {"@": "switch", "key": "s"},
        {"@": "slider", "key": "v", "max": 9}, {"@": "ringtone", "title": "Ringtone"}]})"),
         8);
    // Kept for its address alone, to tell a row made anew from one switched over in place.
    const SettingsItemTextFieldWidget* before = rows<SettingsItemTextFieldWidget>(true).at(0);
    delegate->setEditable(false);
    EXPECT_FALSE(delegate->isEditable());
    paint();
    ASSERT_EQ(rows<SettingsItemTextFieldWidget>(true).size(), 1u);
    EXPECT_NE(rows<SettingsItemTextFieldWidget>(true).at(0), before);
    // A text field becomes read-only, while the switch and the slider are disabled outright.
    EXPECT_TRUE(rows<SettingsItemTextFieldWidget>(true).at(0)->findChild<QLineEdit*>()->isReadOnly());
    EXPECT_FALSE(rows<SettingsItemSwitchWidget>(true).at(0)->findChild<QCheckBox*>()->isEnabled());
    EXPECT_FALSE(rows<SettingsItemSliderWidget>(true).at(0)->findChild<QSlider*>()->isEnabled());
    // The unknown kind gets the default row with its title.
    ASSERT_EQ(rows<SettingsItemDefaultWidget>(true).size(), 1u);
    EXPECT_EQ(rows<SettingsItemDefaultWidget>(true).at(0)->findChild<QLabel*>()->text(), QStringLiteral("Ringtone"));

    // The kind is matched with regard to case: "switch" is editable, "Switch" is not. The map
    // orders its keys by address, not by text, which does not matter to a loop that visits every
    // entry.
    const std::map<const char*, bool> editable = {
        {"dropDown", true}, {"input", true},  {"select", true},     {"selectAudioRoute", true},
        {"slider", true},   {"switch", true}, {"Switch", false},    {"button", false},
        {"label", false},   {"group", false}, {"orderable", false}, {"accountSip", false},
    };
    for (const auto& [kind, expected] : editable)
        EXPECT_EQ(SettingsGroupItemsDelegate::isEditableItem(QJsonObject{{"@", kind}}), expected) << kind;
    // An item without a kind counts as not editable.
    EXPECT_FALSE(SettingsGroupItemsDelegate::isEditableItem(QJsonObject{}));
}

TEST_F(SettingsItemsModel, AccountAndOrderableRowsAreSizedByTheirWidgets)
{
    // Every item has a header before it, so the three widgets are at rows 1, 3 and 5.
    show(form(R"({"items": [{"@": "accountSip", "title": "SIP"}, {"@": "accountOAuth", "title": "Google"},
        {"@": "orderable", "key": "codecs"}]})"),
         8);
    EXPECT_EQ(rowSize(1), SipAccountSetup(owned).sizeHint());
    EXPECT_EQ(rowSize(3), OAuthAccountSetup(owned).sizeHint());
    // Given the same item as the row before its size is asked, so that both sizes come from the
    // same content.
    CodecsOrderableWidget codecs(owned);
    codecs.setItem(itemJson(R"({"@": "orderable", "key": "codecs"})"));
    EXPECT_EQ(rowSize(5), codecs.sizeHint());
    EXPECT_EQ(kindAt(5), "orderable");
}

// A row whose reaction makes the owner drop every widget: the walk calls no row after that, and none is used once
// freed (the sanitizer's part).
TEST_F(SettingsItemsModel, AWalkStopsWhenARowsReactionDropsTheWidgets)
{
    // None of the items has a condition, so the model's own rebuild needs no value from the
    // storage, and the reads counted below belong to the rows.
    storage.values = {{"lang", "a"}, {"s1", "on"}, {"s2", "on"}, {"s3", "on"}};
    show(form(R"({"items": [{"@": "dropDown", "key": "lang", "options": [{"value": "a"}, {"value": "b"}]},
        {"@": "switch", "key": "s1"}, {"@": "switch", "key": "s2"}, {"@": "switch", "key": "s3"}]})"),
         8);
    // With no switches present, the missing reads would prove nothing about the walk stopping.
    ASSERT_EQ(rows<SettingsItemSwitchWidget>(true).size(), 3u);
    owner.onValueChanged = [this] { delegate->clearWidgets(); };
    storage.values["lang"] = "b";
    const int reads = storage.reads;
    // The drop-down reads "b", finds it changed and signals the owner, which records "lang" and
    // clears the delegate's widgets, all inside this call. The walk is still under way then, and
    // its next rows are gone.
    SoftphoneDelegate::instance().onSettingsChanged();
    EXPECT_EQ(owner.changedKeys, (std::vector<QString>{"lang"}));
    // The select's one read; the switches after it were not asked.
    EXPECT_EQ(storage.reads - reads, 1);
    // Nothing is made again during the walk itself; the next painting builds the rows anew.
    EXPECT_TRUE(delegate->widgetsInUse().empty());
    paint();
    EXPECT_EQ(rows<SettingsItemSwitchWidget>(true).size(), 3u);
}
} // namespace

#include "SettingsItemsModel_test.moc"

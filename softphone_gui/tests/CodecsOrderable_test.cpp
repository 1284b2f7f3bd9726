// The codec ordering row: the account's codec order shown as an enabled and a disabled list of the supported codecs,
// rewritten and saved at each change of the enabled list, with dimmed rows while a drag runs and a themed drop marker.
#ifndef Q_MOC_RUN
#include "SettingsItemsTestSupport.h"

#include "Settings/Items/CodecsItemDelegate.h"
#include "Settings/Items/CodecsListModel.h"
#include "Settings/Items/CodecsListView.h"
#include "Settings/Items/CodecsOrderableWidget.h"
#include "Settings/Items/DropIndicatorCustomStyle.h"
#include "Theme/Resources.h"
#include "Utils/QtText.h"
#include "rtp/Rtp_AudioCodecs.h"
#include "siphone/Siphone_SupportedCodecs.h"
#endif

#include <QApplication>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QSignalSpy>
#include <QStyleOption>
#include <QTest>

#include <map>
#include <string>
#include <vector>

namespace
{
using softphone_test::ProbeStorage;

// The probe storage that also counts its saves.
class SavingStorage : public ProbeStorage
{
public:
    void save() override { ++saves; }
    int saves = 0;
};

class CodecsOrderableTest : public softphone_test::SettingsItemsFixture
{
protected:
    CodecsOrderableTest()
    {
        // The codecs the phones run here, as the engine publishes them at start.
        Rtp::Codec::List codecs;
        for (const qor::auto_ptr<Rtp::Codec::AudioInfo>& info :
             Rtp::Codec::createAudioCodecInfos("0,102,103,107,18,3,8,9")) {
            codecs.push_back(info->description());
            names[std::string(codecs.back().identifier.data(), size_t(codecs.back().identifier.size()))] =
                QString::fromUtf16(codecs.back().displayName.data(), codecs.back().displayName.size());
        }
        Siphone::SupportedCodecs::set(std::move(codecs), {});
        current = &saving;
        Resources::instance().reload();
    }
    ~CodecsOrderableTest() override { Siphone::SupportedCodecs::set({}, {}); }

    // The identifiers of the names, joined by ",".
    std::string identifiersOf(const QStringList& shown) const
    {
        std::string out;
        for (const QString& name : shown)
            for (const auto& [identifier, codec] : names)
                if (codec == name)
                    out += (out.empty() ? "" : ",") + identifier;
        return out;
    }
    std::unique_ptr<CodecsOrderableWidget> rowWith(const char* order)
    {
        saving.values["codecOrder"] = order;
        return std::make_unique<CodecsOrderableWidget>(owned);
    }
    static CodecsListView* view(CodecsOrderableWidget& row, const char* name)
    {
        return row.findChild<CodecsListView*>(QLatin1String(name));
    }

    SavingStorage saving;
    std::map<std::string, QString> names;
};

TEST_F(CodecsOrderableTest, TheOrderShowsItsSupportedCodecsEnabledAndTheOthersDisabledWithoutSaving)
{
    struct Row
    {
        const char* order;
        const char* enabled;
        const char* disabled;
    };
    // The supported list is in the engine's order, sorted by identifier text.
    const Row rows[] = {
        {"0,8,9,103,102,18,3", "0,8,9,103,102,18,3", "107"},
        {"", "", "0,102,103,107,18,3,8,9"},
        {"77,8", "8", "0,102,103,107,18,3,9"},
        {"8,8", "8,8", "0,102,103,107,18,3,9"},
        {"18, 3", "18", "0,102,103,107,3,8,9"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.order);
        saving.saves = 0;
        saving.writes.clear();
        const std::unique_ptr<CodecsOrderableWidget> codecs = rowWith(row.order);
        EXPECT_EQ(identifiersOf(codecs->enabledModel()->stringList()), row.enabled);
        EXPECT_EQ(identifiersOf(codecs->disabledModel()->stringList()), row.disabled);
        EXPECT_EQ(saving.saves, 0);
        EXPECT_TRUE(saving.writes.empty());
    }
    // The explanation and the list titles.
    const std::unique_ptr<CodecsOrderableWidget> codecs = rowWith("0");
    EXPECT_EQ(codecs->findChild<QLabel*>("orderItemLabel")->text(),
              "Drag and drop to move codecs between enabled and disabled groups and change their settings ");
    EXPECT_EQ(codecs->findChild<QLabel*>("enabledLabel")->text(), "Enabled");
    EXPECT_EQ(codecs->findChild<QLabel*>("disabledLabel")->text(), "Disabled");
}

TEST_F(CodecsOrderableTest, EachChangeOfTheEnabledListWritesAndSavesTheWholeOrderOnce)
{
    const std::unique_ptr<CodecsOrderableWidget> codecs = rowWith("77,0,8,9");
    CodecsListModel& enabled = *codecs->enabledModel();
    CodecsListModel& disabled = *codecs->disabledModel();

    // A move within the enabled list, as the view makes it for a drop on itself; the unknown id is gone.
    ASSERT_TRUE(enabled.moveRow(QModelIndex(), 2, QModelIndex(), 0));
    EXPECT_EQ(saving.saves, 1);
    EXPECT_EQ(saving.values["codecOrder"], "9,0,8");

    // A move within the disabled list saves nothing.
    ASSERT_TRUE(disabled.moveRow(QModelIndex(), 0, QModelIndex(), 3));
    EXPECT_EQ(saving.saves, 1);

    // A codec dropped from the disabled list between the enabled rows: the enabled view takes the dragged row's data.
    const QModelIndex g729 = disabled.index(int(disabled.stringList().indexOf(names["18"])));
    ASSERT_TRUE(g729.isValid());
    QMimeData* dragged = disabled.mimeData({g729});
    CodecsListView& target = *view(*codecs, "enabledListView");
    codecs->resize(400, codecs->minimumHeight());
    codecs->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(codecs.get()));
    const QRect second = target.visualRect(enabled.index(1));
    const QPoint between(second.center().x(), second.top() + 1);
    QDragEnterEvent enter(between, Qt::MoveAction, dragged, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target.viewport(), &enter);
    QDragMoveEvent move(between, Qt::MoveAction, dragged, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target.viewport(), &move);
    ASSERT_TRUE(move.isAccepted());
    QSignalSpy ended(&target, &CodecsListView::isDragging);
    QDropEvent drop(between, Qt::MoveAction, dragged, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target.viewport(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_EQ(ended.count(), 1);
    EXPECT_EQ(ended.value(0).value(0).toBool(), false);
    // Saved once, with the dropped codec: the view inserts an empty row and names it next.
    EXPECT_EQ(saving.saves, 2);
    EXPECT_EQ(saving.values["codecOrder"], "9,18,0,8");
    delete dragged;

    // The source's part of the move: the row leaves the disabled list, which saves nothing.
    ASSERT_TRUE(disabled.removeRow(int(disabled.stringList().indexOf(names["18"]))));
    EXPECT_EQ(saving.saves, 2);

    // Every codec dragged out: the empty order.
    ASSERT_TRUE(enabled.removeRows(0, enabled.rowCount()));
    EXPECT_EQ(saving.values["codecOrder"], "");
}

TEST_F(CodecsOrderableTest, TheListsAreAsHighAsTheirRowsAndTheRowSumsThem)
{
    const std::unique_ptr<CodecsOrderableWidget> codecs = rowWith("0,8,9");
    CodecsListView& enabled = *view(*codecs, "enabledListView");
    CodecsListView& disabled = *view(*codecs, "disabledListView");
    ASSERT_EQ(enabled.spacing(), 2);
    EXPECT_EQ(enabled.height(), 146);
    EXPECT_EQ(disabled.height(), 5 * 40 + 5 * 2 + 20);
    EXPECT_EQ(codecs->minimumHeight(), disabled.height() + codecs->findChild<QLabel*>("disabledLabel")->height() +
                                           enabled.height() + codecs->findChild<QLabel*>("enabledLabel")->height() +
                                           38);

    // The heights follow the rows.
    ASSERT_TRUE(codecs->disabledModel()->removeRow(0));
    EXPECT_EQ(disabled.height(), 4 * 42 + 20);
    ASSERT_TRUE(codecs->enabledModel()->insertRow(0));
    EXPECT_EQ(enabled.height(), 4 * 42 + 20);

    // Both views draw with the one delegate, and both lists can be dragged from and dropped on.
    for (CodecsListView* list : {&enabled, &disabled}) {
        EXPECT_EQ(list->itemDelegate(), codecs->itemDelegate());
        EXPECT_TRUE(list->acceptDrops());
        EXPECT_TRUE(list->dragEnabled());
        EXPECT_EQ(list->defaultDropAction(), Qt::MoveAction);
        EXPECT_EQ(list->selectionMode(), QAbstractItemView::SingleSelection);
    }
    EXPECT_EQ(codecs->itemDelegate()->sizeHint({}, {}), QSize(320, 40));
    const Qt::ItemFlags rowFlags = codecs->enabledModel()->flags(codecs->enabledModel()->index(0));
    EXPECT_EQ(rowFlags, Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsEnabled);
    EXPECT_TRUE(codecs->enabledModel()->flags(QModelIndex()) & Qt::ItemIsDropEnabled);
}

TEST_F(CodecsOrderableTest, WhileADragRunsEveryRowButTheSelectedOneIsDimmedAndAnAbandonedDragClearsIt)
{
    const std::unique_ptr<CodecsOrderableWidget> codecs = rowWith("0,8,9");
    CodecsItemDelegate& delegate = *codecs->itemDelegate();
    const QColor detail = Resources::instance().color(QStringLiteral("desktopth_color_bg_detail"));
    // A pixel of a row's box, left of its text, painted over black.
    auto boxPixel = [&](bool selected) {
        QImage canvas(320, 40, QImage::Format_ARGB32);
        canvas.fill(Qt::black);
        QStyleOptionViewItem option;
        option.rect = canvas.rect();
        option.state = selected ? QStyle::State_Selected : QStyle::State_None;
        QPainter painter(&canvas);
        delegate.paint(&painter, option, codecs->enabledModel()->index(0));
        painter.end();
        return canvas.pixelColor(4, 20);
    };
    const QColor dimmed(int(detail.red() * 0.4 + 0.5), int(detail.green() * 0.4 + 0.5), int(detail.blue() * 0.4 + 0.5));
    auto near = [](const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 &&
               std::abs(a.blue() - b.blue()) <= 2;
    };
    EXPECT_EQ(boxPixel(false), detail);

    // A press on the second row and a move past the drag distance start a drag, which the offscreen platform ends at
    // once without a drop.
    codecs->resize(400, codecs->minimumHeight());
    codecs->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(codecs.get()));
    QSignalSpy dragging(codecs.get(), &CodecsOrderableWidget::isDragging);
    QColor otherRow;
    QColor draggedRow;
    QObject::connect(codecs.get(), &CodecsOrderableWidget::isDragging, codecs.get(), [&](bool started) {
        if (started) {
            otherRow = boxPixel(false);
            draggedRow = boxPixel(true);
        }
    });
    for (const char* name : {"enabledListView", "disabledListView"}) {
        SCOPED_TRACE(name);
        dragging.clear();
        otherRow = draggedRow = QColor();
        CodecsListView& list = *view(*codecs, name);
        const QPoint pressed = list.visualRect(list.model()->index(1, 0)).center();
        QTest::mousePress(list.viewport(), Qt::LeftButton, Qt::NoModifier, pressed);
        QTest::mouseMove(list.viewport(), pressed + QPoint(0, 5 * QApplication::startDragDistance()));
        QTest::mouseMove(list.viewport(), pressed + QPoint(0, 10 * QApplication::startDragDistance()));
        QTest::mouseRelease(list.viewport(), Qt::LeftButton);
        ASSERT_EQ(dragging.count(), 2);
        EXPECT_TRUE(dragging.value(0).value(0).toBool());
        EXPECT_FALSE(dragging.value(1).value(0).toBool());
        EXPECT_TRUE(near(otherRow, dimmed)) << otherRow.name().toStdString();
        EXPECT_EQ(draggedRow, detail);
        EXPECT_FALSE(delegate.isDragging());
        EXPECT_EQ(boxPixel(false), detail);
    }
    EXPECT_EQ(saving.saves, 0);
}

TEST_F(CodecsOrderableTest, TheDropMarkerIsAFourPixelRoundedBarInTheDetailColour)
{
    DropIndicatorCustomStyle style(QStringLiteral("Fusion"));
    QImage canvas(200, 20, QImage::Format_ARGB32);
    canvas.fill(Qt::white);
    QStyleOption marker;
    marker.rect = QRect(10, 5, 100, 2);
    {
        QPainter painter(&canvas);
        style.drawPrimitive(QStyle::PE_IndicatorItemViewItemDrop, &marker, &painter);
    }
    const QColor detail = Resources::instance().color(QStringLiteral("desktopth_color_bg_detail"));
    for (int y = 5; y < 9; ++y)
        EXPECT_EQ(canvas.pixelColor(60, y), detail) << y;
    EXPECT_EQ(canvas.pixelColor(60, 4), QColor(Qt::white));
    EXPECT_EQ(canvas.pixelColor(60, 9), QColor(Qt::white));
    EXPECT_EQ(canvas.pixelColor(150, 6), QColor(Qt::white));
    // The ends are rounded.
    EXPECT_NE(canvas.pixelColor(10, 5), detail);
}
} // namespace

/*
 * Translates the stored identifiers into display names held by two list models, and back again.
 * Construction fills the codec table, loads both lists and then sets up the views. From then on
 * the models' signals drive the work: a change refits the height of its list, and one in the
 * enabled list also saves the order.
 */
#include "Settings/Items/CodecsOrderableWidget.h"

#include "Settings/Items/CodecsItemDelegate.h"
#include "Settings/Items/CodecsListModel.h"
#include "Settings/Items/CodecsListView.h"
#include "Settings/Items/DropIndicatorCustomStyle.h"
#include "Storage/DesktopConfigurationStorage.h"
#include "Utils/GuiTranslate.h"
#include "Utils/QtText.h"

// Qt's "slots" keyword is a name in the engine's headers, which come after Qt's here.
#pragma push_macro("slots")
#undef slots
#include "Account/Registrator_Account.h"
#pragma pop_macro("slots")

#include "ui_SettingsItemOrderableWidget.h"

#include <QApplication>

namespace
{
const char* const orderKey = "codecOrder";
// The gap the list view keeps around its rows.
constexpr int viewMargin = 20;
constexpr int formMargin = 38;
} // namespace

CodecsOrderableWidget::CodecsOrderableWidget(StorageReference storage, QWidget* parent)
    : SettingsItemOrderableWidget(storage, parent),
      mEnabledModel(new CodecsListModel(this)),
      mDisabledModel(new CodecsListModel(this))
{
    mForm->enabledListView->setModel(mEnabledModel);
    mForm->disabledListView->setModel(mDisabledModel);
    // The string form lets one loop connect signals with different parameters to slots that take
    // none; a misspelt signature shows up only at run time.
    for (const char* changed : {SIGNAL(rowsInserted(QModelIndex, int, int)), SIGNAL(rowsRemoved(QModelIndex, int, int)),
                                SIGNAL(rowsMoved(QModelIndex, int, int, QModelIndex, int))}) {
        connect(mEnabledModel, changed, this, SLOT(onEnabledRowsUpdated()));
        connect(mDisabledModel, changed, this, SLOT(onDisabledRowsUpdated()));
    }
    // A drop inserts empty rows first and names them next: the order is saved once they are named.
    connect(mEnabledModel, &QAbstractItemModel::dataChanged, this, &CodecsOrderableWidget::onEnabledRowsUpdated);

    for (const Rtp::Codec::Description& codec : Registrator::Account::supportedAudioCodecs())
        mCodecs.append({QString::fromUtf16(codec.displayName.data(), codec.displayName.size()),
                        QtText::fromUtf8(codec.identifier)});
    // Loading resets the models, which sends none of the signals connected above, so it neither
    // writes the order back nor sets a height.
    loadCodecOrder();

    CodecsListView* views[] = {mForm->enabledListView, mForm->disabledListView};
    mDelegate = new CodecsItemDelegate(this);
    // Both views report through this row's own signal to the one delegate, so a drag from either
    // list dims rows in both.
    connect(this, &CodecsOrderableWidget::isDragging, mDelegate, &CodecsItemDelegate::isDraggingChanged);
    for (CodecsListView* view : views) {
        connect(view, &CodecsListView::isDragging, this, &CodecsOrderableWidget::isDragging);
        view->setAcceptDrops(true);
        // A codec moves, within a list or to the other one; it is never in both.
        view->setDefaultDropAction(Qt::MoveAction);
        view->setItemDelegate(mDelegate);
        // A drag takes the selected row, so each list lets one be selected.
        view->setSelectionMode(QAbstractItemView::SingleSelection);
    }

    mSpacing = mForm->enabledListView->spacing();
    // The first heights are set by hand, and after the spacing is read, because the formula uses
    // it.
    fitHeight(mForm->enabledListView, mEnabledModel->rowCount());
    fitHeight(mForm->disabledListView, mDisabledModel->rowCount());
    // Set once: a codec that leaves one list joins the other at the same cost, so five codecs take
    // 5 * 40 + 5 * spacing + 2 * 20 however they are split.
    setMinimumHeight(mForm->disabledListView->height() + mForm->disabledLabel->height() +
                     mForm->enabledListView->height() + mForm->enabledLabel->height() + formMargin);

    // Built from the style's name, the proxy gets a base style of its own; given the application's
    // style object, it would take ownership of that. A widget does not own the style set on it, so
    // this row keeps it.
    mDropStyle = std::make_unique<DropIndicatorCustomStyle>(QApplication::style()->name());
    for (CodecsListView* view : views)
        view->setStyle(mDropStyle.get());
    mForm->orderItemLabel->setText(GuiTranslate::translate("drag_and_drop_to_move_codecs_between_and"));
}

CodecsOrderableWidget::~CodecsOrderableWidget()
{
    // The views go before the style they draw with.
    mForm->enabledListView->setStyle(nullptr);
    mForm->disabledListView->setStyle(nullptr);
}

void CodecsOrderableWidget::fitHeight(QWidget* view, int rows)
{
    // Three rows with a spacing of 2 need 3 * 40 + 3 * 2 + 20 = 146 pixels. An empty list keeps
    // the 20, which leaves room for a drop.
    view->setFixedHeight(rows * CodecsItemDelegate::rowHeight + rows * mSpacing + viewMargin);
}

void CodecsOrderableWidget::onEnabledRowsUpdated()
{
    fitHeight(mForm->enabledListView, mEnabledModel->rowCount());
    // A row still without a name matches no codec, so saving now would leave the dropped codec out
    // of the order.
    if (!mEnabledModel->stringList().contains(QString()))
        saveCodecOrder();
}

void CodecsOrderableWidget::onDisabledRowsUpdated()
{
    // Nothing is saved here: a codec that crosses between the lists changes the enabled one too,
    // and that slot saves.
    fitHeight(mForm->disabledListView, mDisabledModel->rowCount());
}

void CodecsOrderableWidget::loadCodecOrder()
{
    // With codecs A, B and C, an order of "C,A" enables C then A and leaves B disabled. An
    // identifier that matches no codec is skipped, and the next save writes the order without it.
    const QStringList order = QtText::fromUtf8(storage()->readString(orderKey)).split(QLatin1Char(','));
    QStringList enabled;
    for (const QString& identifier : order)
        for (const QPair<QString, QString>& codec : mCodecs)
            if (codec.second == identifier)
                enabled.append(codec.first);
    QStringList disabled;
    for (const QPair<QString, QString>& codec : mCodecs)
        if (!enabled.contains(codec.first))
            disabled.append(codec.first);
    mEnabledModel->setStringList(enabled);
    mDisabledModel->setStringList(disabled);
}

void CodecsOrderableWidget::saveCodecOrder()
{
    // The models hold names alone, so the way back to an identifier relies on display names being
    // distinct.
    QStringList identifiers;
    for (const QString& name : mEnabledModel->stringList())
        for (const QPair<QString, QString>& codec : mCodecs)
            if (codec.first == name) {
                identifiers.append(codec.second);
                break;
            }
    const QByteArray order = identifiers.join(QLatin1Char(',')).toUtf8();
    storage()->writeString(orderKey, QtText::viewOf(order));
    storage()->save();
}

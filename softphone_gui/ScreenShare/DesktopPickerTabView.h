// One tab of the screen-share picker: the screens, or the windows, as a table that refreshes while shown.
#pragma once

#include <QModelIndex>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>

class QTabWidget;

namespace ScreenShare
{
class Model;
}

// Screens in two columns of half the view's size with their pictures, windows in one column of 40-pixel rows with
// their icons. Twice a second while shown the sources are listed again, the selected one kept while it is there.
// Main thread; owned by the picker's tab widget.
class DesktopPickerTabView : public QTableView
{
    Q_OBJECT

public:
    enum DesktopType
    {
        Screens = 0,
        Windows = 1,
    };
    static constexpr int refreshInterval = 500;

    DesktopPickerTabView(DesktopType type, QTabWidget* parent);
    ~DesktopPickerTabView() override;

    DesktopType type() const { return mType; }
    // The last selected cell; invalid when none is selected.
    const QModelIndex& selectedCell() const { return mCurrentIndex; }
    bool hasSelection() const;
    ScreenShare::Model* sourcesModel() const { return mModel; }
    bool isRefreshing() const { return mTimer.isActive(); }
    // Lists the sources again, keeping the selection while its source is there.
    void refresh();

    // Paints a source's cell: the picture or icon and its name, framed when selected.
    class StyledItemDelegate : public QStyledItemDelegate
    {
    public:
        StyledItemDelegate(DesktopType type, int cellWidth, int cellHeight, QObject* parent);
        QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
        void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    private:
        DesktopType mType;
        int mCellWidth;
        int mCellHeight;
    };

signals:
    void currentItemUpdated();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    DesktopType mType;
    QTimer mTimer;
    QModelIndex mCurrentIndex;
    ScreenShare::Model* mModel = nullptr;
};

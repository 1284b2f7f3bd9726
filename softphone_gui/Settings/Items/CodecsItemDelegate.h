// The painting of a codec row.
#pragma once

#include <QPixmap>
#include <QStyledItemDelegate>

// Draws a codec as a rounded themed box with its name and a drag handle; while a drag runs, every row but the
// selected one is drawn at 40 % opacity. Main thread; owned by the codec ordering row, shared by its two views.
class CodecsItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit CodecsItemDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // Always 320 by 40.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    bool isDragging() const { return mDragging; }

    static constexpr int rowHeight = 40;

public slots:
    void isDraggingChanged(bool dragging);

private:
    bool mDragging = false;
    QPixmap mHandle;
};

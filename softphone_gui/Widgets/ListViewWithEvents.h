// A list view that reports single, double and right clicks, long presses and vertical drags of its rows as signals,
// in place of Qt's own click, selection and activation handling.
#pragma once

#include <QListView>
#include <QModelIndex>
#include <QPoint>
#include <QTimer>

// While it has rows the view keeps Qt's press, selection and activation logic out: a left click is reported one
// double-click interval after its release unless a double click, right click or long press came first; a left release
// over the pressed row makes it current. With pan enabled every drag is reported as moves and an end. An empty list
// behaves as a plain `QListView`. GUI thread; owned by its screen through Qt parents.
class ListViewWithEvents : public QListView
{
    Q_OBJECT

public:
    explicit ListViewWithEvents(QWidget* parent = nullptr);
    ~ListViewWithEvents() override;

    // Turns drag reporting on for good.
    void enablePan();
    // Mouse input is swallowed for 200 ms after the window is activated.
    void setIgnoreClicksOnActivation(bool ignore);

signals:
    void onLeftMouseDoubleClicked(QModelIndex index);
    void onLeftMouseClicked(QModelIndex index);
    void onRightMouseClicked(QModelIndex index);
    void onUserLongPressed(QModelIndex index);
    // For the screens that report a new current row themselves; the view does not emit it.
    void onNewCurrentItemSelected(QModelIndex index);
    void panUpdated(QPoint offset);
    void panEnded();
    void visibleChanged();

public slots:
    void singleClickTimerTicked();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    bool hasRows() const;
    // Clears the consumed mark, or else starts the single-click timer.
    void finishRelease();

    QTimer mSingleClickTimer;
    bool mIgnoreClicksOnActivation = false;
    bool mActivationGuard = false;
    bool mClickConsumed = false;
    bool mPressOnItem = false;
    QModelIndex mPressedIndex;
    bool mPanEnabled = false;
    bool mPanning = false;
    QPoint mLastPanPosition;
};

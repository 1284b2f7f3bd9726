#include "Widgets/ListViewWithEvents.h"

#include <QApplication>
#include <QGestureEvent>
#include <QMouseEvent>
#include <QTapAndHoldGesture>

#include <cmath>

namespace
{
// Each coordinate rounded to the nearest integer, halves away from zero.
QPoint rounded(const QPointF& position)
{
    return QPoint(int(std::lround(position.x())), int(std::lround(position.y())));
}
} // namespace

ListViewWithEvents::ListViewWithEvents(QWidget* parent) : QListView(parent), mSingleClickTimer(this)
{
    grabGesture(Qt::TapAndHoldGesture);
    setSelectionMode(QAbstractItemView::NoSelection);
    connect(&mSingleClickTimer, &QTimer::timeout, this, &ListViewWithEvents::singleClickTimerTicked);
    installEventFilter(this);
}

ListViewWithEvents::~ListViewWithEvents()
{
    ungrabGesture(Qt::TapAndHoldGesture);
}

void ListViewWithEvents::enablePan()
{
    mPanEnabled = true;
}

void ListViewWithEvents::setIgnoreClicksOnActivation(bool ignore)
{
    mIgnoreClicksOnActivation = ignore;
}

bool ListViewWithEvents::hasRows() const
{
    return model() && model()->rowCount(rootIndex()) != 0;
}

void ListViewWithEvents::mousePressEvent(QMouseEvent* event)
{
    if (!hasRows()) {
        QAbstractItemView::mousePressEvent(event);
        return;
    }
    if (mActivationGuard)
        return;
    if (mPanEnabled) {
        mPanning = true;
        mLastPanPosition = rounded(event->globalPosition());
    }
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid()) {
        mPressOnItem = true;
        mPressedIndex = index;
        if (event->button() == Qt::RightButton) {
            mClickConsumed = true;
            emit onRightMouseClicked(mPressedIndex);
        }
    } else {
        mPressOnItem = false;
    }
}

void ListViewWithEvents::mouseMoveEvent(QMouseEvent* event)
{
    if (!hasRows()) {
        QListView::mouseMoveEvent(event);
        return;
    }
    if (mActivationGuard || !mPanEnabled)
        return;
    if (mPanning) {
        const QPoint position = rounded(event->globalPosition());
        const QPoint offset = position - mLastPanPosition;
        mLastPanPosition = position;
        emit panUpdated(offset);
        return;
    }
    QListView::mouseMoveEvent(event);
}

void ListViewWithEvents::mouseReleaseEvent(QMouseEvent* event)
{
    if (!hasRows()) {
        QListView::mouseReleaseEvent(event);
        return;
    }
    if (mActivationGuard)
        return;
    if (mPanEnabled) {
        mPanning = false;
        emit panEnded();
    }
    if (!mPressOnItem)
        return;
    if (event->button() == Qt::LeftButton && indexAt(event->position().toPoint()) == mPressedIndex)
        selectionModel()->setCurrentIndex(mPressedIndex,
                                          QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    finishRelease();
    QListView::mouseReleaseEvent(event);
}

void ListViewWithEvents::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (!hasRows()) {
        QAbstractItemView::mouseDoubleClickEvent(event);
        return;
    }
    if (mActivationGuard || !mPressOnItem)
        return;
    if (event->buttons() == Qt::LeftButton) {
        mSingleClickTimer.stop();
        mClickConsumed = true;
        emit onLeftMouseDoubleClicked(selectionModel()->currentIndex());
    }
    QAbstractItemView::mouseDoubleClickEvent(event);
}

void ListViewWithEvents::finishRelease()
{
    if (mClickConsumed)
        mClickConsumed = false;
    else
        mSingleClickTimer.start(QApplication::doubleClickInterval());
}

void ListViewWithEvents::singleClickTimerTicked()
{
    if (!isEnabled())
        return;
    mSingleClickTimer.stop();
    emit onLeftMouseClicked(selectionModel() ? selectionModel()->currentIndex() : QModelIndex());
}

bool ListViewWithEvents::event(QEvent* event)
{
    if (event->type() == QEvent::Gesture) {
        if (!mPressOnItem) {
            event->accept();
            return true;
        }
        auto* gestures = static_cast<QGestureEvent*>(event);
        if (QGesture* hold = gestures->gesture(Qt::TapAndHoldGesture); hold && hold->state() == Qt::GestureFinished) {
            mSingleClickTimer.stop();
            mClickConsumed = true;
            emit onUserLongPressed(selectionModel()->currentIndex());
        }
        return true;
    }
    return QListView::event(event);
}

bool ListViewWithEvents::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::WindowActivate && mIgnoreClicksOnActivation) {
        mActivationGuard = true;
        QTimer::singleShot(200, this, [this] { mActivationGuard = false; });
        return true;
    }
    return QAbstractItemView::eventFilter(watched, event);
}

void ListViewWithEvents::showEvent(QShowEvent*)
{
    emit visibleChanged();
}

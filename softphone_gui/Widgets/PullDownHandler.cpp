#include "Widgets/PullDownHandler.h"

#include "Theme/Resources.h"
#include "Widgets/ListViewWithEvents.h"
#include "Widgets/PullDownAndRefreshWidget.h"

#include <QColor>

void PullDownHandler::setupPullDown(QWidget* content, ListViewWithEvents* listView, PullDownAndRefreshWidget* strip)
{
    if (listView) {
        mListView = listView;
        mListView->enablePan();
        connect(mListView, &ListViewWithEvents::panUpdated, this, &PullDownHandler::onPanUpdated);
        connect(mListView, &ListViewWithEvents::panEnded, this, &PullDownHandler::onPanEnded);
        connect(mListView, &ListViewWithEvents::visibleChanged, this, &PullDownHandler::onListViewVisibleChanged);
    }
    if (content)
        mContent = content;
    if (strip) {
        mStrip = strip;
        const QString main = Resources::instance().colorValue(QStringLiteral("desktopth_color_bg_main"));
        mStrip->setStyleSheet(QStringLiteral("PullDownAndRefreshWidget{background-color: qlineargradient(spread:pad, "
                                             "x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 ") +
                              QColor(main).darker(110).name() + QStringLiteral(", stop: 1 ") + main +
                              QStringLiteral(");}"));
    }
}

bool PullDownHandler::isPullDownEnabled()
{
    return true;
}

void PullDownHandler::finishRefresh()
{
    if (mStrip)
        mStrip->setState(PullDownAndRefreshWidget::Idle);
    if (mContent) {
        mContent->move(mSavedX, mSavedY);
        mContent->setDisabled(false);
    }
}

void PullDownHandler::hideRefreshWidget()
{
    if (mStrip)
        mStrip->hide();
}

void PullDownHandler::onListViewVisibleChanged()
{
    if (mSavedY == -1 && mContent) {
        mSavedX = mContent->x();
        mSavedY = mContent->y();
    }
}

void PullDownHandler::onPanUpdated(QPoint offset)
{
    if (!mContent || !mStrip || !isPullDownEnabled())
        return;
    const int state = mStrip->state();
    if (state != PullDownAndRefreshWidget::Idle && state != PullDownAndRefreshWidget::PullToUpdate)
        return;
    const int dy = offset.y();
    const int y = mContent->y();
    if (y + dy > mSavedY && y + dy < mSavedY + mStrip->maximumHeight()) {
        mStrip->setState(PullDownAndRefreshWidget::PullToUpdate);
        mContent->move(mContent->x(), y + dy);
        mStrip->resize(mStrip->width(), mStrip->height() + dy);
        return;
    }
    if (y + dy >= mSavedY + mStrip->height() && dy != 0)
        mStrip->setState(PullDownAndRefreshWidget::ReleaseToUpdate);
}

void PullDownHandler::onPanEnded()
{
    if (!mStrip)
        return;
    const int state = mStrip->state();
    if (state == PullDownAndRefreshWidget::Updating || state == PullDownAndRefreshWidget::ReleaseToUpdate)
        return;
    if (mContent)
        mContent->move(mSavedX, mSavedY);
    mStrip->setState(PullDownAndRefreshWidget::Idle);
}

// The strip above a list that shows the state of a pull-down refresh.
#pragma once

#include <QWidget>

namespace Ui
{
class PullDownAndRefreshWidget;
}

// An arrow and "Pull down to update" while the list is pulled, "Release to update" once pulled far enough, and a
// busy bar with "Updating" while its owner refreshes. GUI thread; owned by its screen through Qt parents.
class PullDownAndRefreshWidget : public QWidget
{
    Q_OBJECT

public:
    enum State
    {
        PullToUpdate = 0,
        ReleaseToUpdate = 1,
        Updating = 2,
        Idle = 3,
    };

    explicit PullDownAndRefreshWidget(QWidget* parent = nullptr);
    ~PullDownAndRefreshWidget() override;

    // An unchanged state changes nothing.
    void setState(int state);
    int state() const { return mState; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    // The style sheet's background.
    void paintEvent(QPaintEvent* event) override;

private:
    Ui::PullDownAndRefreshWidget* ui;
    QString mDownArrow = QStringLiteral(":/Images/Resources/Images/EventStream/arrowDown.svg");
    QString mUpArrow = QStringLiteral(":/Images/Resources/Images/EventStream/arrowUp.svg");
    int mState = Idle;
};

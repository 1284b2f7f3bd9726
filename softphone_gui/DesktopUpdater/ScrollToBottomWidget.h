// The floating button over a conversation's event list that jumps back to its end, with the unread count on it.
#pragma once

#include <QWidget>

class QLabel;
class ThemedButton;

// A themed round button ("scrollToBottomButton") and a count badge ("unreadEventsCountLabel") above its corner,
// hidden while the count is 0. The conversation view places, shows and hides it. Main thread; owned by the view.
class ScrollToBottomWidget : public QWidget
{
    Q_OBJECT

public:
    explicit ScrollToBottomWidget(QWidget* parent);

    // The badge shows the count in decimal; hidden for 0 (and below).
    void setUnreadCount(int count);
    int unreadCount() const { return mCount; }

signals:
    void onScrollToBottomClicked();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeChildren();

    ThemedButton* mButton;
    QLabel* mCountLabel;
    int mCount = 0;
};

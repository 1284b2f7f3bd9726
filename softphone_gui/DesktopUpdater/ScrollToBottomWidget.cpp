#include "DesktopUpdater/ScrollToBottomWidget.h"

#include "Widgets/ThemedButton.h"

#include <QLabel>

namespace
{
// The badge's side, as the style sheet draws it.
constexpr int badgeSize = 24;
} // namespace

ScrollToBottomWidget::ScrollToBottomWidget(QWidget* parent)
    : QWidget(parent), mButton(new ThemedButton(this)), mCountLabel(new QLabel(this))
{
    setAttribute(Qt::WA_StyledBackground);
    mButton->setObjectName(QStringLiteral("scrollToBottomButton"));
    mButton->setFlat(true);
    mButton->setFocusPolicy(Qt::NoFocus);
    mCountLabel->setObjectName(QStringLiteral("unreadEventsCountLabel"));
    mCountLabel->setAlignment(Qt::AlignCenter);
    mCountLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    mCountLabel->hide();
    connect(mButton, &QAbstractButton::clicked, this, &ScrollToBottomWidget::onScrollToBottomClicked);
    placeChildren();
}

void ScrollToBottomWidget::setUnreadCount(int count)
{
    mCount = count;
    mCountLabel->setText(QString::number(count));
    mCountLabel->setVisible(count > 0);
    mCountLabel->raise();
}

void ScrollToBottomWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeChildren();
}

void ScrollToBottomWidget::placeChildren()
{
    // The button fills the widget less the badge's overhang at the top; the badge sits on its top-right corner.
    const int side = qMax(0, qMin(width(), height()) - badgeSize / 2);
    mButton->setGeometry(0, height() - side, side, side);
    mButton->setIconSize(QSize(side, side));
    mCountLabel->setGeometry(width() - badgeSize, 0, badgeSize, badgeSize);
}

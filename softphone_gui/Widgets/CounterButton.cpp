/*
 * Swaps the icon's picture as the pointer enters, leaves, presses, releases or drags, and keeps
 * the values written to the properties. The property setters go through the `store` overloads,
 * which emit `styleSheetChanged` only for a changed value; the constructor's connection answers by
 * showing the normal icon. The mouse handlers share `mPressed`, which lets a move tell a drag from
 * hovering. The badge's text, size and visibility are set directly on its label and emit nothing.
 */
#include "Widgets/CounterButton.h"

#include "Theme/Resources.h"
#include "Utils/WidgetUtils.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>

#include <cmath>

CounterButton::CounterButton(QWidget* parent)
    : QPushButton(parent), iconLabel(new QLabel(this)), counterLabel(new QLabel(QString(), this))
{
    iconLabel->setObjectName(QStringLiteral("icon"));
    iconLabel->setWordWrap(true);
    counterLabel->setObjectName(QStringLiteral("counter"));
    counterLabel->setWordWrap(true);
    counterLabel->setAlignment(Qt::AlignCenter);
    counterLabel->setText(QStringLiteral("VM"));
    auto* layout = new QHBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(10, 5, 10, 5);
    layout->addWidget(iconLabel, 0, Qt::AlignCenter);
    layout->addSpacerItem(new QSpacerItem(0, 5, QSizePolicy::Fixed, QSizePolicy::Fixed));
    layout->addWidget(counterLabel, 0, Qt::AlignCenter);
    // A change of any property, even a colour or the hover icon, brings back the normal icon until
    // the next mouse event picks another.
    connect(this, &CounterButton::styleSheetChanged, this, [this] { applyIfSet(mIconUrl); });
}

CounterButton::~CounterButton()
{
    // A deleted child leaves its parent's child list, so the base destructor does not delete the
    // labels a second time.
    delete iconLabel;
    delete counterLabel;
}

void CounterButton::store(QString& field, const QString& value)
{
    if (field == value)
        return;
    field = value;
    emit styleSheetChanged();
}

void CounterButton::store(double& field, double value)
{
    // NaN equals nothing, so storing NaN over NaN still counts as a change and emits.
    if (field == value && !std::isnan(field) && !std::isnan(value))
        return;
    field = value;
    emit styleSheetChanged();
}

void CounterButton::setIconUrl(const QString& value)
{
    store(mIconUrl, value);
}

void CounterButton::setIconUrlHover(const QString& value)
{
    store(mIconUrlHover, value);
}

void CounterButton::setIconUrlPressed(const QString& value)
{
    store(mIconUrlPressed, value);
}

void CounterButton::setCounterBgColor(const QString& value)
{
    store(mCounterBgColor, value);
}

void CounterButton::setCounterColor(const QString& value)
{
    store(mCounterColor, value);
}

void CounterButton::setShadowOffset(double value)
{
    store(mShadowOffset, value);
}

void CounterButton::setShadowRadius(double value)
{
    store(mShadowRadius, value);
}

void CounterButton::setShadowColor(const QString& value)
{
    store(mShadowColor, value);
}

void CounterButton::setCounterText(const QString& text)
{
    counterLabel->setText(text);
}

void CounterButton::setCounterVisible(bool visible)
{
    counterLabel->setVisible(visible);
}

void CounterButton::setCounterSize(const QSize& size)
{
    const int height = size.height();
    // Both divisions are whole-number: a height of 20 gives a 13 pixel font (40 / 3) and a radius
    // of 10, which makes a square badge a circle.
    counterLabel->setStyleSheet(
        QStringLiteral("font-size: %1px;border-radius: %2px;").arg((2 * height) / 3).arg(height / 2));
    counterLabel->setFixedSize(size);
}

void CounterButton::setIconLabelSize(const QSize& size)
{
    // This pins the label at its present size; the next line then replaces that with the requested
    // one.
    applyIconImage(mIconUrl);
    iconLabel->setFixedSize(size);
}

void CounterButton::applyIconImage(const QString& image)
{
    WidgetUtils::applyLabelImageStyle(iconLabel, Resources::instance().iconUrl(image, QString()), QString(), QString());
    // Fixing the size the label already has keeps the layout from resizing it when the picture
    // changes.
    iconLabel->setFixedSize(iconLabel->size());
}

// An empty URL leaves the present picture: without a hover icon, entering the button keeps the
// normal one.
void CounterButton::applyIfSet(const QString& image)
{
    if (!image.isEmpty())
        applyIconImage(image);
}

void CounterButton::enterEvent(QEnterEvent* event)
{
    QPushButton::enterEvent(event);
    applyIfSet(mIconUrlHover);
}

void CounterButton::leaveEvent(QEvent* event)
{
    QPushButton::leaveEvent(event);
    applyIfSet(mIconUrl);
}

void CounterButton::mousePressEvent(QMouseEvent* event)
{
    mPressed = true;
    QAbstractButton::mousePressEvent(event);
    applyIfSet(mIconUrlPressed);
}

void CounterButton::mouseReleaseEvent(QMouseEvent* event)
{
    // Cleared before the base call, which may emit `clicked()`: its slots run with the press
    // already over, but before the icon changes.
    mPressed = false;
    QAbstractButton::mouseReleaseEvent(event);
    applyIfSet(mIconUrlHover);
}

void CounterButton::mouseMoveEvent(QMouseEvent* event)
{
    QPushButton::mouseMoveEvent(event);
    // While a button is held, Qt keeps sending moves from outside the rectangle. Dragging out
    // therefore shows the normal icon, and dragging back in shows the pressed one.
    const bool inside = rect().contains(event->position().toPoint());
    if (!inside && mPressed)
        applyIfSet(mIconUrl);
    else if (inside)
        applyIfSet(mPressed ? mIconUrlPressed : mIconUrlHover);
}

#include "Widgets/LabelButton.h"

#include "Theme/Resources.h"

#include <QLabel>
#include <QMouseEvent>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace
{
// The keypad digits' theme colours, which the letters under them share.
const QString defaultContent = QStringLiteral("desktopth_color_keypad_digits_content_default");
const QString hoveredContent = QStringLiteral("desktopth_color_keypad_digits_content_hovered");
const QString selectedContent = QStringLiteral("desktopth_color_keypad_digits_content_selected");
} // namespace

LabelButton::LabelButton(QWidget* parent) : QPushButton(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(10, 5, 10, 5);
    mDigitLabel = new QLabel(this);
    mDigitLabel->setObjectName(QStringLiteral("KeypadDigitLabel"));
    mDigitLabel->setWordWrap(true);
    mDigitLabel->setText(text());
    layout->addWidget(mDigitLabel, 0, Qt::AlignCenter);
    layout->addItem(new QSpacerItem(0, 5, QSizePolicy::Fixed, QSizePolicy::Fixed));
    mAlphabetLabel = new QLabel(this);
    mAlphabetLabel->setObjectName(QStringLiteral("KeypadAlphabetLabel"));
    mAlphabetLabel->setWordWrap(true);
    layout->addWidget(mAlphabetLabel, 0, Qt::AlignCenter);
    setText(QString());
    applyColorKey(defaultContent);
}

void LabelButton::applyColorKey(const QString& key)
{
    mColorKey = key;
    mAlphabetLabel->setStyleSheet(QStringLiteral("font-size: ") + QString::number(mAlphabetFontSize) +
                                  QStringLiteral("px;color: ") + Resources::instance().colorValue(key) +
                                  QStringLiteral(";"));
}

void LabelButton::enterEvent(QEnterEvent* event)
{
    applyColorKey(hoveredContent);
    QWidget::enterEvent(event);
}

void LabelButton::leaveEvent(QEvent* event)
{
    applyColorKey(defaultContent);
    QWidget::leaveEvent(event);
}

void LabelButton::mouseMoveEvent(QMouseEvent* event)
{
    if (!rect().contains(event->position().toPoint()))
        applyColorKey(defaultContent);
    else
        applyColorKey(mPressed ? selectedContent : hoveredContent);
    QPushButton::mouseMoveEvent(event);
}

void LabelButton::mousePressEvent(QMouseEvent* event)
{
    const bool left = event->button() == Qt::LeftButton;
    if (left)
        applyColorKey(selectedContent);
    mPressed = true;
    if (left)
        emit onButtonPressed();
    QAbstractButton::mousePressEvent(event);
}

void LabelButton::mouseReleaseEvent(QMouseEvent* event)
{
    const bool left = event->button() == Qt::LeftButton;
    if (left)
        applyColorKey(hoveredContent);
    mPressed = false;
    if (left)
        emit onButtonReleased();
    QAbstractButton::mouseReleaseEvent(event);
}

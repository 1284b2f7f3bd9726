#include "Conversations/EmojiGroupButton.h"

#include "ui_EmojiGroupButton.h"

#include <QDynamicPropertyChangeEvent>
#include <QEvent>
#include <QStyle>

namespace
{
const QString picturePrefix = QStringLiteral(":/Resources/Images/Emoji/");

void repolish(QWidget* widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}
} // namespace

EmojiGroupButton::EmojiGroupButton(Emoji::Group group, QString name, QWidget* parent)
    : QWidget(parent), ui(new Ui::EmojiGroupButton), mGroup(group)
{
    ui->setupUi(this);
    setObjectName(name);
    // The button shows only a picture: its group's name is what a screen reader says.
    ui->btn->setAccessibleName(name);
    setSelected(false);
    setAttribute(Qt::WA_StyledBackground);
    installEventFilter(this);
}

EmojiGroupButton::~EmojiGroupButton() = default;

void EmojiGroupButton::setSelected(bool selected)
{
    setProperty("selected", selected);
    repolish(this);
    const QString normal = picturePrefix + objectName() + (selected ? QStringLiteral("_selected") : QString());
    ui->btn->setStyleSheet(
        QStringLiteral("QPushButton {image: url(%1.svg);}QPushButton:hover {image: url(%2_hover.svg);}")
            .arg(normal, picturePrefix + objectName()));
}

bool EmojiGroupButton::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == this && event->type() == QEvent::DynamicPropertyChange &&
        static_cast<QDynamicPropertyChangeEvent*>(event)->propertyName() == "selected") {
        for (QWidget* child : findChildren<QWidget*>())
            repolish(child);
    }
    return QWidget::eventFilter(watched, event);
}

void EmojiGroupButton::on_btn_clicked()
{
    emit onEmojiGroupSelected(mGroup);
}

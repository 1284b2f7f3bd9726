#include "Conversations/EmojiWidget.h"

#include "Contacts/EmojiModel.h"
#include "Conversations/EmojiGroupButton.h"
#include "ui_EmojiWidget.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QLayout>
#include <QMetaEnum>

#include <algorithm>

namespace
{
const Emoji::Group groups[] = {Emoji::Group::Favorites, Emoji::Group::People,   Emoji::Group::Nature,
                               Emoji::Group::Food,      Emoji::Group::Activity, Emoji::Group::Travel,
                               Emoji::Group::Objects,   Emoji::Group::Symbols,  Emoji::Group::Flags};
} // namespace

EmojiWidget::EmojiWidget(QWidget* parent) : QWidget(parent), ui(new Ui::EmojiWidget)
{
    ui->setupUi(this);
    QLayout* strip = ui->emojiGroups->layout();
    strip->setContentsMargins(0, 0, 0, 0);
    strip->setSpacing(5);
    const QMetaEnum names = QMetaEnum::fromType<Emoji::Group>();
    for (const Emoji::Group group : groups) {
        auto* button = new EmojiGroupButton(group, QString::fromLatin1(names.valueToKey(int(group))), ui->emojiGroups);
        mGroupButtons.append(button);
        button->show();
        connect(button, &EmojiGroupButton::onEmojiGroupSelected, this, &EmojiWidget::onEmojiGroupSelected);
        strip->addWidget(button);
    }
    mModel = std::make_unique<EmojiModel>();
    ui->emojiTable->setModel(mModel.get());
    onEmojiGroupSelected(Emoji::Group::People);
}

EmojiWidget::~EmojiWidget()
{
    mModel->saveFavourites();
    // The grid lets go of the model before the model goes.
    ui->emojiTable->setModel(nullptr);
}

void EmojiWidget::onEmojiGroupSelected(Emoji::Group group)
{
    for (EmojiGroupButton* button : mGroupButtons)
        button->setSelected(button->group() == group);
    mModel->setGroup(group);
}

void EmojiWidget::on_emojiTable_clicked(QModelIndex index)
{
    const QString code = mModel->data(index, EmojiModel::EmojiRole).value<Emoji>().unicode;
    mModel->addFavourite(code);
    emit onEmojiSelected(code);
}

void EmojiWidget::selectAdjacentGroup(bool forward)
{
    const auto selected =
        std::find_if(mGroupButtons.cbegin(), mGroupButtons.cend(),
                     [](const EmojiGroupButton* button) { return button->property("selected").toBool(); });
    if (selected == mGroupButtons.cend())
        return;
    const qsizetype count = mGroupButtons.size();
    const qsizetype at = selected - mGroupButtons.cbegin();
    const qsizetype next = forward ? (at + 1) % count : (at + count - 1) % count;
    onEmojiGroupSelected(mGroupButtons.at(next)->group());
}

bool EmojiWidget::selectGroupForKeyRelease(const QKeyEvent& event)
{
    if (event.key() != Qt::Key_Left && event.key() != Qt::Key_Right)
        return false;
    if ((event.modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    selectAdjacentGroup(event.key() == Qt::Key_Right);
    return true;
}

void EmojiWidget::fitToSize(const QSize& size)
{
    int cell = ui->emojiTable->columnWidth(0);
    // A grid without a measurable column falls back on the cell size of its form.
    if (cell <= 0)
        cell = ui->emojiTable->horizontalHeader()->defaultSectionSize();
    mModel->setColumnCount(size.width() / cell - 1);
}

// The emoji picker: a strip of group buttons over a grid of emoji; a picked emoji is handed on and kept as a favourite.
#pragma once

#include "Contacts/Emoji.h"

#include <QList>
#include <QModelIndex>
#include <QSize>
#include <QString>
#include <QWidget>

#include <memory>

class EmojiGroupButton;
class EmojiModel;
class QKeyEvent;

namespace Ui
{
class EmojiWidget;
}

// The panel under the conversation composer: nine group buttons (Favorites to Flags) over the grid of the chosen
// group, People when it is made. A click on a cell emits its emoji text, which also joins the favourites; the
// favourites are stored when the picker is destroyed. GUI thread; owned by its Qt parent, the conversation view's
// emoji container.
class EmojiWidget : public QWidget
{
    Q_OBJECT

public:
    explicit EmojiWidget(QWidget* parent);
    ~EmojiWidget() override;

    // Selects the next (forward) or the previous group button, wrapping at the ends; nothing while none is selected.
    void selectAdjacentGroup(bool forward);
    // The conversation view's arrow keys: a released Left or Right with no modifier but the keypad's selects the
    // previous or next group and is taken (true); any other key, or one with Shift, Control or Alt, is left alone.
    bool selectGroupForKeyRelease(const QKeyEvent& event);
    // As many columns as fit the width with one cell to spare, at least one.
    void fitToSize(const QSize& size);

signals:
    void onEmojiSelected(QString emojiCode);

public slots:
    void onEmojiGroupSelected(Emoji::Group group);

private slots:
    void on_emojiTable_clicked(QModelIndex index);

private:
    std::unique_ptr<Ui::EmojiWidget> ui;
    std::unique_ptr<EmojiModel> mModel;
    QList<EmojiGroupButton*> mGroupButtons;
};

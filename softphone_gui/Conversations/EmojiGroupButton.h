// One group button of the emoji picker's strip.
#pragma once

#include "Contacts/Emoji.h"

#include <QString>
#include <QWidget>

#include <memory>

namespace Ui
{
class EmojiGroupButton;
}

// A picture button for one emoji group: its object name is the group's name, which also names its normal, selected
// and hover pictures ":/Resources/Images/Emoji/<name>[_selected|_hover].svg". A click tells the group. GUI thread;
// owned by its Qt parent, the picker's group strip.
class EmojiGroupButton : public QWidget
{
    Q_OBJECT

public:
    EmojiGroupButton(Emoji::Group group, QString name, QWidget* parent);
    ~EmojiGroupButton() override;

    Emoji::Group group() const { return mGroup; }
    // Shows the selected or the normal picture and sets the property "selected" the style sheets select on.
    void setSelected(bool selected);

signals:
    void onEmojiGroupSelected(Emoji::Group group);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void on_btn_clicked();

private:
    std::unique_ptr<Ui::EmojiGroupButton> ui;
    const Emoji::Group mGroup;
};

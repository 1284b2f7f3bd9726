// A keypad key: a digit over its letters, the letters coloured after the mouse.
#pragma once

#include <QPushButton>
#include <QString>

class QLabel;

// A push button made of two stacked labels, the digit ("KeypadDigitLabel", the button's text at construction; the
// button's own text is then empty) and the letters under it ("KeypadAlphabetLabel"), whose colour follows hovering
// and pressing through the theme's keypad digit colours. Reports left presses and releases. Main thread; owned by its
// parent, and owns its two labels.
class LabelButton : public QPushButton
{
    Q_OBJECT

public:
    explicit LabelButton(QWidget* parent = nullptr);

    // The theme colour key last applied to the letters.
    const QString& colorKey() const { return mColorKey; }

signals:
    void onButtonPressed();
    void onButtonReleased();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void applyColorKey(const QString& key);

    bool mPressed = false;
    int mAlphabetFontSize = 12;
    QLabel* mDigitLabel = nullptr;
    QLabel* mAlphabetLabel = nullptr;
    QString mColorKey;
};

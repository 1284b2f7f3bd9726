// The call screen's twelve-key keypad that sends DTMF digits to the active call group.
#pragma once

// Qt's meta-object compiler cannot read the C++20 library headers beneath these.
#ifndef Q_MOC_RUN
#include "EngineBridge/Delegates.h"
#include "Widgets/ScreenSizeSet.h"
#include "core/qor_string.h"
#endif

#include <QString>
#include <QWidget>

class QKeyEvent;

namespace Ui
{
class DtmfKeypad;
}

// Shows the group's record of sent digits in its field, sends a digit for every key pressed on screen or typed in
// the field (the engine sounds the key tone until the key is released), clears the record, and closes when any call
// ends (a calls delegate from construction to destruction). The host loads the group's digits and the screen height
// before each showing. Main thread; the call screen makes one as its child and owns it.
class DtmfKeypad : public QWidget, public CallsDelegate
{
    Q_OBJECT

public:
    explicit DtmfKeypad(QWidget* parent = nullptr);
    ~DtmfKeypad() override;

    // The engine's record of the group's sent digits becomes the shown text; empty for a group without calls.
    void loadCallGroupDigits(const qor::string& callGroupId);
    // Keys and rows at their full size from 720 pixels on, at 2/3 below.
    void applyScreenHeight(int height);
    // A DTMF key's first character is inserted and sent; every key event is accepted.
    void handleKeyPress(QKeyEvent* event);
    // A DTMF key's first character is released (its tone stopped); every key event is accepted.
    void handleKeyRelease(QKeyEvent* event);

    void stateChangedForCall(Call::State::Type state, const CallEventPointer& call) override;

signals:
    void visibilityChanged(bool isVisible);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void insertText(const QString& text);
    void sendCharacter(QChar character);
    void releaseCharacter(QChar character);
    void clear();
    void refreshField();

    Ui::DtmfKeypad* ui;
    QString mDigits;
    QString mPlaceholder;
    ScreenSizeSet mKeySizes;
    ScreenSizeSet mRowSizes;
};

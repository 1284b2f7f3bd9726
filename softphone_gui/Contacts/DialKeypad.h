// The dial pad tab's keypad: number entry with country formatting, key tones, and the call, message and voicemail
// buttons.
#pragma once

// Qt's meta-object compiler cannot read the C++20 library headers beneath these.
#ifndef Q_MOC_RUN
#include "EngineBridge/Delegates.h"
#include "Widgets/ScreenSizeSet.h"
#endif

#include <QList>
#include <QString>
#include <QTimer>
#include <QWidget>

namespace Ui
{
class DialKeypad;
}

// Keeps the text the user entered (by its keys, the keyboard or the clipboard) as the raw number and shows it
// formatted for its country, with the country's flag, three-letter code and region and the name of the matching
// contact; each dialling key sounds its key tone while no incoming call rings, a 0 held for a second gives "+", and
// the backspace button repeats while held. The call button dials the raw number through the dial action its
// preference names for a click, a long press or right click, or a double click (an empty field recalls the last
// dialled number first), the message button hands the number to the owner, and the voicemail button dials the
// first account's voicemail number and shows the active account's new messages. While a call is added or a redirect
// has its source, the empty field says so. An account, settings, application and calls delegate from construction
// to destruction. Main thread; made without a parent by the dial pad tab, which places it in its layout and owns it.
class DialKeypad : public QWidget,
                   public AccountDelegate,
                   public SettingsDelegate,
                   public ApplicationDelegate,
                   public CallsDelegate
{
    Q_OBJECT

public:
    explicit DialKeypad(QWidget* parent = nullptr);
    ~DialKeypad() override;

    // The number as entered, without the formatting.
    const QString& rawNumber() const { return mRawNumber; }
    // Keys, rows and action buttons at their full size from 720 pixels of screen height on, at 2/3 below.
    void adaptToScreenHeight(int screenHeight);

    void onVoiceMail(const qor::string& accountId, const Voicemail::Record& voicemail) override;
    void onSettingsChanged() override;
    void onApplicationWindowActivated() override;
    void stateChangedForCall(Call::State::Type state, const CallEventPointer& call) override;
    void onRedirectStateChanged(Call::Redirection::RedirectType type, Call::Redirection::RedirectState state) override;
    void onCallMarkedToAddNewCall(CallEventPointer call) override;

signals:
    // The message button with a number: the owner opens a conversation with it.
    void onSendMessage(QString number);

protected:
    void showEvent(QShowEvent* event) override;

private slots:
    void on_button_call_onUserClicked();
    void on_button_call_onUserLongPressed();
    void on_button_call_onUserRightClicked();
    void on_button_call_onUserDoubleClicked();
    void on_number_edit_returnPressed();
    void on_button_message_released();
    void on_button_voicemail_released();

private:
    void connectKeys();
    // Editing the raw number at the field's cursor or selection.
    void insertText(const QString& text);
    void deleteBackward();
    void deleteForward();
    void removeSelection();
    void removeDisplayedRange(int start, int end);
    void paste();
    // The one place that turns the raw number into what is shown.
    void updateDisplay();
    void updateFormattingPositions(const QString& displayed);
    int toRawPosition(int displayPosition) const;
    int toDisplayPosition(int rawPosition) const;
    QString lookUpContactName(const QString& number) const;
    void updateNumberEditWidth();
    void setPlaceholder(const QString& placeholder);
    // The local key tone of the key's character, and its end; nothing while an incoming call rings.
    void playKeyTone(QChar key);
    void stopKeyTone();
    void releaseKey(QChar key);
    void dialWithActionKey(const char* dialActionKey);
    void updateMessageButton();
    void updateVoicemailButton();

    Ui::DialKeypad* ui;
    QString mRawNumber;
    bool mPlusInserted = false;
    QTimer mPlusTimer;
    QTimer mBackspaceRepeatTimer;
    // Ascending positions, in the shown text, of the characters that formatting added.
    QList<int> mFormattingPositions;
    QString mDefaultPlaceholder;
    ScreenSizeSet mKeySize;
    ScreenSizeSet mKeyRowSize;
    ScreenSizeSet mActionButtonSize;
    ScreenSizeSet mActionRowSize;
    ScreenSizeSet mActionIconSize;
    ScreenSizeSet mVoicemailCounterSize;
    ScreenSizeSet mVoicemailIconSize;
};

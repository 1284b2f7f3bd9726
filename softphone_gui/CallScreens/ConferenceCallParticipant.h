// A small disc of one party of a conference: its picture or initials, enlarged with a ring while it speaks loudest.
#pragma once

#ifndef Q_MOC_RUN
#include "Call/Call_Base.h"
#endif

#include <QString>
#include <QWidget>

namespace Ui
{
class ConferenceCallParticipant;
}

// The party of one call of a conference: its picture, else its initials on a disc of its colours, else the custom
// avatar; 40 pixels across, or 64 within a green ring while highlighted. It keeps the call's event referenced for its
// life. Main thread; owned by the conference widget's row of discs.
class ConferenceCallParticipant : public QWidget
{
    Q_OBJECT

public:
    ConferenceCallParticipant(Call::CallEventPointer callEvent, QWidget* parent = nullptr);
    ~ConferenceCallParticipant() override;

    const Call::CallEventPointer& callEvent() const { return mCallEvent; }
    // The large disc in its ring (true) or the small disc (false).
    void setHighlighted(bool highlighted);
    bool isHighlighted() const { return mHighlighted; }

protected:
    // Loads the picture at the label's final size.
    void showEvent(QShowEvent* event) override;

private:
    Ui::ConferenceCallParticipant* ui;
    Call::CallEventPointer mCallEvent;
    QString mPicturePath;
    QString mLargeLabelStyle;
    QString mSmallLabelStyle;
    QString mLargeDiscStyle;
    QString mSmallDiscStyle;
    bool mHighlighted = false;
};

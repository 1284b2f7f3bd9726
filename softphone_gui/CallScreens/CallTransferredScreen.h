// The screen shown for three seconds after a transfer starts or succeeds: who is transferred, and to whom.
#pragma once

#include <QTimer>
#include <QWidget>

namespace Ui
{
class CallTransferredScreen;
}

class CallTransferParticipant;

// The transferred party on the left, an arrow, and the party it goes to on the right, both taken from the engine's
// redirect flow. Each load with both parties present (re)starts a three-second timer, at whose end the screen reports
// `callTransferredScreenOnClose` once. Main thread; made once, without a parent, by the dial pad tab, which owns it
// and places it into its call panel.
class CallTransferredScreen : public QWidget
{
    Q_OBJECT

public:
    explicit CallTransferredScreen(QWidget* parent = nullptr);
    ~CallTransferredScreen() override;

    // Shows the redirect flow's source and target; with either missing nothing changes.
    virtual void loadTransferParties();

    CallTransferParticipant* transferredParticipant() const;
    CallTransferParticipant* targetParticipant() const;

signals:
    void callTransferredScreenOnClose();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    Ui::CallTransferredScreen* ui;
    QTimer mCloseTimer;
};

// The conversation rows of calls: incoming and outgoing bubbles with the call's description, time and recording.
#pragma once

#include "Conversations/BaseStreamEventWidget.h"

#include <QPoint>
#include <QString>

#include <memory>

class AudioPlayer;
class QEvent;
class QLabel;
class QMenu;
class QPushButton;

namespace Ui
{
class IncomingCallEventWidget;
class OutgoingCallEventWidget;
} // namespace Ui

// A call's bubble: the direction indicator, the description from the call's direction, duration or result, the
// event time and, for a recorded call, a play button, the recording's duration and a save button. Re-polishes its
// children when its "selected" property changes. Main thread; made without a parent by the events delegate, which
// recycles it between call rows; it owns its player and its menu.
class CallEventBase : public BaseStreamEventWidget
{
    Q_OBJECT

public:
    ~CallEventBase() override;

    void setEventData(const StreamEventsRowInfo& rowInfo, const StreamEvent& streamEvent, int row) override;
    // Copies the recording where the user chooses, replacing a file the user confirmed; failures in boxes.
    virtual void saveRecordingToDisk();
    bool eventFilter(QObject* watched, QEvent* event) override;

    // "Transferred to: …" for a transferred call, else the direction with the duration, or with the result.
    QString callDescription() const;

signals:
    void onPlayCallRecordingTriggered(QString filePath);
    // Declared for the delegate's wiring; nothing emits it.
    void onDeleteCallEvent();
    void onShareRecCall(QString filePath);

protected:
    // The form's widgets that the rows share, by their object names.
    struct Controls
    {
        QLabel* eventTime;
        QLabel* eventStatusIndicator;
        QLabel* eventDetails;
        QWidget* recordingWidget;
        QLabel* durationLabel;
        QPushButton* saveRecordingToDisk;
        QPushButton* deleteButton;
        QPushButton* menuButton;
        QWidget* contactAvatarWidget;
    };

    explicit CallEventBase(QWidget* parent);
    // After the form is built: the shared look and the widget as its own event filter.
    void prepare(const Controls& shown);
    // The direction indicator for the call; the outgoing form keeps its own.
    virtual void showDirection(const Softphone::EventHistory::Event& call);
    // Where the context menu opens, in global coordinates.
    virtual QPoint menuPoint() const = 0;

    Controls controls{};

private slots:
    void on_record_play_button_clicked();
    void on_menu_button_clicked();
    void on_deleteButton_clicked();
    void on_saveRecordingToDisk_clicked();

private:
    void confirmDeletion();

    QString recordingPath;
    std::unique_ptr<AudioPlayer> player;
    std::unique_ptr<QMenu> menu;
};

// The bubble of an incoming call, on the left, with the missed indicator for a missed call.
class IncomingCallEventWidget : public CallEventBase
{
    Q_OBJECT

public:
    explicit IncomingCallEventWidget(QWidget* parent = nullptr);
    ~IncomingCallEventWidget() override;

protected:
    void showDirection(const Softphone::EventHistory::Event& call) override;
    QPoint menuPoint() const override;

private:
    std::unique_ptr<Ui::IncomingCallEventWidget> ui;
};

// The bubble of an outgoing call, on the right; its recording's duration reads "00:00" until the player reports.
class OutgoingCallEventWidget : public CallEventBase
{
    Q_OBJECT

public:
    explicit OutgoingCallEventWidget(QWidget* parent = nullptr);
    ~OutgoingCallEventWidget() override;

protected:
    QPoint menuPoint() const override;

private:
    std::unique_ptr<Ui::OutgoingCallEventWidget> ui;
};

// The strip that plays a voice message or a recording through the engine.
#pragma once

#include "Utils/DragableWidget.h"

#include <QPointer>
#include <QString>

#include <cstdint>

class QTimer;

namespace Ui
{
class VoiceMessagePlayer;
}

// A 45-pixel strip with play and pause, the elapsed time, the duration, a seek bar and close. `play` puts it into the
// container given at construction and has the engine's playback play the file; the strip polls the engine every
// 200 ms and scales the engine's position to the file's own duration. A file that does not open as sound shows
// "missing" and sends nothing to the engine. Main thread; owned by its container.
class VoiceMessagePlayer : public DragableWidget
{
    Q_OBJECT

public:
    explicit VoiceMessagePlayer(QWidget* container);
    ~VoiceMessagePlayer() override;

    void play(const QString& path);

private slots:
    void on_play_button_clicked();
    void on_close_button_clicked();
    void refreshTimerTicked();
    void setSliderPosition(long position);

private:
    void loadFile(const QString& path);
    void onSliderClicked(int position);
    void startPlayback();

    QPointer<QWidget> mContainer;
    QTimer* mRefreshTimer;
    Ui::VoiceMessagePlayer* ui;
    bool mPlayable = false;
    int mDurationMs = 0;
    int64_t mMaximum = 0;
    QString mFilePath;
};

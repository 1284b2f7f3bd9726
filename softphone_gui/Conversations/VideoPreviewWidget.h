// The window in which a conversation's video plays, with Stop and Pause.
#pragma once

#include <QString>
#include <QWidget>

#include <memory>

class QCloseEvent;
class QMediaPlayer;
class QVideoWidget;
namespace Ui
{
class VideoPreviewWidget;
}

// A video area over a bar of Stop and Pause: Pause pauses a playing video and plays a stopped or paused one; closing
// the window stops a playing video and leaves a paused one paused. Main thread; its opener owns it.
class VideoPreviewWidget : public QWidget
{
    Q_OBJECT

public:
    explicit VideoPreviewWidget(QWidget* parent = nullptr);
    ~VideoPreviewWidget() override;

    // The local file that Pause plays from now on.
    void setFilePath(const QString& path);
    const QString& filePath() const { return mFilePath; }
    QMediaPlayer* videoPlayer() const { return mVideoPlayer; }

private slots:
    void on_pushButtonStop_clicked();
    void on_pushButtonPause_clicked();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    std::unique_ptr<Ui::VideoPreviewWidget> ui;
    QString mFilePath;
    QMediaPlayer* mVideoPlayer = nullptr;
    QVideoWidget* mVideoOutput = nullptr;
};

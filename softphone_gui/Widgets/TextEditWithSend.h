// The message composer's text field.
#pragma once

#include <QList>
#include <QTextEdit>
#include <QUrl>

// Return without modifiers (or with the keypad's alone) emits `sendTrigger` instead of breaking the line; once the
// plain text is longer than 1000 UTF-16 units every other key is dropped until the text shrinks by other means; a drop
// that carries URLs emits them in one `onFilesDragged` and inserts nothing, any other drop does nothing. Main thread;
// owned by its parent.
class TextEditWithSend : public QTextEdit
{
    Q_OBJECT

public:
    explicit TextEditWithSend(QWidget* parent = nullptr);

signals:
    void sendTrigger();
    void onFilesDragged(QList<QUrl> fileUrlList);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    bool mTooLong = false;
};

// The busy panel shown while the application ends or saves its SIP log.
#pragma once

#include <QString>
#include <QWidget>

class QMovie;

namespace Ui
{
class AnimatedProgressWidget;
}

// A frameless, translucent, window-modal 300 by 200 panel with a title over a pulsing spinner that runs from
// construction on. Main thread; owned by its parent or its creator.
class AnimatedProgressWidget : public QWidget
{
    Q_OBJECT

public:
    explicit AnimatedProgressWidget(QWidget* parent = nullptr);
    ~AnimatedProgressWidget() override;

    void setTitle(const QString& title);

private:
    Ui::AnimatedProgressWidget* ui;
    QMovie* mSpinner;
};

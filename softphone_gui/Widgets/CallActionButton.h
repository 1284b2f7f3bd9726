// The round 56 by 56 action of the call screens: answer, forward, ignore, hold or end.
#pragma once

#include <QString>
#include <QWidget>

namespace Ui
{
class CallActionButton;
}

// A plain widget whose only child is the action button "actionButton"; the call screens' style sheets give that
// button its shape, colours and icons. A click on the inner button, or a left release on the widget itself, reports
// `callActionButtonClicked`. Main thread; owned by its screen's form.
class CallActionButton : public QWidget
{
    Q_OBJECT

public:
    explicit CallActionButton(QWidget* parent = nullptr);
    ~CallActionButton() override;

    void setActionEnabled(bool enabled);
    // The inner button's "selected" property, re-polished so that the style's selected rules apply.
    void setSelected(bool selected);
    void setActionToolTip(const QString& toolTip);

signals:
    void callActionButtonClicked();

public slots:
    void on_actionButton_clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    Ui::CallActionButton* ui;
};

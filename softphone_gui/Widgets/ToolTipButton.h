// The do-not-disturb button of the side panel, which shows its tool tip when the main window asks.
#pragma once

#include "Widgets/SidePanelOtherButton.h"

#include <QPoint>
#include <QString>

// A side-panel button that shows its tool tip at once, where the cursor last moved over it (its top-left corner
// before any move). Main thread; owned by its Qt parent.
class ToolTipButton : public SidePanelOtherButton
{
    Q_OBJECT

public:
    explicit ToolTipButton(QWidget* parent = nullptr);

    // Also the widget's own tool tip (and the icon-only button's accessible name).
    void setToolTipText(const QString& text);
    // For 3000 ms, within the button's rectangle.
    void showToolTip();

protected:
    // Records the position only.
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QString mToolTipText;
    QPoint mLastMousePos;
};

// An event filter that swaps a tool button's icon under the mouse.
#pragma once

#include <QIcon>
#include <QObject>

class QString;

// Installed on a tool button: the hover icon while the mouse is over it, the normal icon when it leaves or shows.
// It takes those three events from the button; on any other object it does nothing. Main thread; owned by its parent
// (the tool bar makes it without one, so that it lives as long as the application).
class ToolButtonIconFilter : public QObject
{
    Q_OBJECT

public:
    ToolButtonIconFilter(const QString& normalIconPath, const QString& hoverIconPath, QObject* parent = nullptr);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QIcon mNormalIcon;
    QIcon mHoverIcon;
};

// The other applications' windows on an X11 desktop, as a screen-share picker lists them.
#pragma once

#include <QImage>
#include <QList>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace DesktopSources
{
// A window the user may share: its X id, its title and its icon (null without one). A plain value.
struct Window
{
    uint64_t id = 0;
    QString title;
    QImage icon;
};

// The windows of other applications that are shown on the current desktop, topmost first: the window manager's
// stacking list when it keeps one, else the root window's mapped children; without an X connection (Wayland) none.
// Main thread, with the Qt application made.
QList<Window> listWindows();
// The icon of a _NET_WM_ICON property's 32-bit values (width, height, then width × height ARGB values, repeated):
// the one whose size is nearest `preferred`; null when none is whole. Reads nothing past `count`.
QImage iconFromNetWmIcon(const uint32_t* values, size_t count, int preferred = 32);
} // namespace DesktopSources

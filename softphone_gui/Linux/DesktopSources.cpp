#include "Linux/DesktopSources.h"

#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include <unistd.h>

namespace
{
// The reply of an xcb request, freed with the C library's free.
template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <class T>
Reply<T> owned(T* reply)
{
    return Reply<T>(reply, &std::free);
}

enum AtomName
{
    clientListStacking,
    wmState,
    wmStateHidden,
    wmStateIcccm,
    windowType,
    windowTypeNormal,
    wmDesktop,
    currentDesktop,
    wmPid,
    wmName,
    utf8String,
    wmIcon,
    supportingWmCheck,
    atomCount,
};
constexpr const char* atomNames[atomCount] = {
    "_NET_CLIENT_LIST_STACKING",
    "_NET_WM_STATE",
    "_NET_WM_STATE_HIDDEN",
    "WM_STATE",
    "_NET_WM_WINDOW_TYPE",
    "_NET_WM_WINDOW_TYPE_NORMAL",
    "_NET_WM_DESKTOP",
    "_NET_CURRENT_DESKTOP",
    "_NET_WM_PID",
    "_NET_WM_NAME",
    "UTF8_STRING",
    "_NET_WM_ICON",
    "_NET_SUPPORTING_WM_CHECK",
};
// ICCCM's iconic state in WM_STATE.
constexpr uint32_t iconicState = 3;
// The most 32-bit values read of a property: an icon set of up to 256 pixels and more.
constexpr uint32_t maxPropertyValues = 1u << 20;

// The X server answers every request, so a hung application cannot block the listing.
class Desktop
{
public:
    explicit Desktop(xcb_connection_t* connection) : mConnection(connection)
    {
        const xcb_setup_t* setup = xcb_get_setup(connection);
        mRoot = xcb_setup_roots_iterator(setup).data->root;
        std::array<xcb_intern_atom_cookie_t, atomCount> cookies{};
        for (int i = 0; i < atomCount; ++i)
            cookies[size_t(i)] =
                xcb_intern_atom(connection, 0, uint16_t(std::char_traits<char>::length(atomNames[i])), atomNames[i]);
        for (int i = 0; i < atomCount; ++i) {
            Reply<xcb_intern_atom_reply_t> reply =
                owned(xcb_intern_atom_reply(connection, cookies[size_t(i)], nullptr));
            mAtoms[size_t(i)] = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        }
    }

    xcb_window_t root() const { return mRoot; }
    xcb_atom_t atom(AtomName name) const { return mAtoms[size_t(name)]; }

    Reply<xcb_get_property_reply_t> property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type) const
    {
        return owned(xcb_get_property_reply(
            mConnection, xcb_get_property(mConnection, 0, window, name, type, 0, maxPropertyValues), nullptr));
    }
    // The property's 32-bit values; empty when it is missing or of another format.
    std::vector<uint32_t> cardinals(xcb_window_t window, xcb_atom_t name, xcb_atom_t type) const
    {
        Reply<xcb_get_property_reply_t> reply = property(window, name, type);
        if (!reply || reply->format != 32)
            return {};
        const auto* values = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
        const int length = xcb_get_property_value_length(reply.get()) / 4;
        return std::vector<uint32_t>(values, values + std::max(length, 0));
    }
    QByteArray bytes(xcb_window_t window, xcb_atom_t name, xcb_atom_t type) const
    {
        Reply<xcb_get_property_reply_t> reply = property(window, name, type);
        if (!reply || reply->format != 8)
            return {};
        return QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())),
                          std::max(xcb_get_property_value_length(reply.get()), 0));
    }

    // A window manager runs: the root's check window exists and names itself, as EWMH has it. A manager that ended
    // leaves its lists on the root window.
    bool hasWindowManager() const
    {
        const std::optional<uint32_t> check = firstCardinal(mRoot, atom(supportingWmCheck), XCB_ATOM_WINDOW);
        return check && firstCardinal(*check, atom(supportingWmCheck), XCB_ATOM_WINDOW) == check;
    }
    // The property's first 32-bit value, if it has one.
    std::optional<uint32_t> firstCardinal(xcb_window_t window, xcb_atom_t name, xcb_atom_t type) const
    {
        Reply<xcb_get_property_reply_t> reply = property(window, name, type);
        if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
            return std::nullopt;
        return *static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    }

    // Topmost first.
    std::vector<xcb_window_t> candidates() const
    {
        std::vector<xcb_window_t> windows;
        if (hasWindowManager())
            windows = cardinals(mRoot, atom(clientListStacking), XCB_ATOM_WINDOW);
        if (windows.empty()) {
            Reply<xcb_query_tree_reply_t> tree =
                owned(xcb_query_tree_reply(mConnection, xcb_query_tree(mConnection, mRoot), nullptr));
            if (tree) {
                const xcb_window_t* children = xcb_query_tree_children(tree.get());
                for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
                    Reply<xcb_get_window_attributes_reply_t> attributes = attributesOf(children[i]);
                    if (attributes && !attributes->override_redirect)
                        windows.push_back(children[i]);
                }
            }
        }
        std::reverse(windows.begin(), windows.end());
        return windows;
    }

    Reply<xcb_get_window_attributes_reply_t> attributesOf(xcb_window_t window) const
    {
        return owned(
            xcb_get_window_attributes_reply(mConnection, xcb_get_window_attributes(mConnection, window), nullptr));
    }

    // Shown, not minimised, a normal window of its own, on this desktop and of another program; false otherwise.
    bool isListed(xcb_window_t window, const std::vector<uint64_t>& own) const
    {
        if (std::find(own.begin(), own.end(), uint64_t(window)) != own.end())
            return false;
        Reply<xcb_get_window_attributes_reply_t> attributes = attributesOf(window);
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
            return false;
        const std::vector<uint32_t> states = cardinals(window, atom(wmState), XCB_ATOM_ATOM);
        if (std::find(states.begin(), states.end(), atom(wmStateHidden)) != states.end())
            return false;
        const std::vector<uint32_t> icccm = cardinals(window, atom(wmStateIcccm), atom(wmStateIcccm));
        if (!icccm.empty() && icccm[0] == iconicState)
            return false;
        if (!cardinals(window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW).empty())
            return false;
        const std::vector<uint32_t> types = cardinals(window, atom(windowType), XCB_ATOM_ATOM);
        if (!types.empty() && std::find(types.begin(), types.end(), atom(windowTypeNormal)) == types.end())
            return false;
        if (bytes(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING).isEmpty())
            return false;
        const std::vector<uint32_t> desktop = cardinals(window, atom(wmDesktop), XCB_ATOM_CARDINAL);
        const std::vector<uint32_t> current = cardinals(mRoot, atom(currentDesktop), XCB_ATOM_CARDINAL);
        // 0xFFFFFFFF: on every desktop.
        if (!desktop.empty() && !current.empty() && desktop[0] != 0xFFFFFFFFu && desktop[0] != current[0])
            return false;
        const std::vector<uint32_t> pid = cardinals(window, atom(wmPid), XCB_ATOM_CARDINAL);
        return pid.empty() || pid[0] != uint32_t(::getpid());
    }

    QString title(xcb_window_t window) const
    {
        const QByteArray name = bytes(window, atom(wmName), atom(utf8String));
        if (!name.isEmpty())
            return QString::fromUtf8(name);
        return QString::fromLatin1(bytes(window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING));
    }

    QImage icon(xcb_window_t window) const
    {
        const std::vector<uint32_t> values = cardinals(window, atom(wmIcon), XCB_ATOM_CARDINAL);
        return DesktopSources::iconFromNetWmIcon(values.data(), values.size());
    }

private:
    xcb_connection_t* mConnection;
    xcb_window_t mRoot = XCB_WINDOW_NONE;
    std::array<xcb_atom_t, atomCount> mAtoms{};
};
} // namespace

namespace DesktopSources
{
QList<Window> listWindows()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return {};
    std::vector<uint64_t> own;
    for (QWindow* window : QGuiApplication::topLevelWindows())
        if (window->handle())
            own.push_back(uint64_t(window->winId()));
    const Desktop desktop(connection);
    QList<Window> windows;
    for (const xcb_window_t window : desktop.candidates()) {
        if (!desktop.isListed(window, own))
            continue;
        const QString title = desktop.title(window);
        if (title.isEmpty())
            continue;
        windows.append({uint64_t(window), title, desktop.icon(window)});
    }
    return windows;
}

QImage iconFromNetWmIcon(const uint32_t* values, size_t count, int preferred)
{
    size_t best = 0;
    uint64_t bestWidth = 0;
    uint64_t bestHeight = 0;
    uint64_t bestDistance = UINT64_MAX;
    for (size_t at = 0; count - at >= 2;) {
        const uint64_t width = values[at];
        const uint64_t height = values[at + 1];
        const uint64_t pixels = width * height;
        if (width == 0 || height == 0 || pixels > count - at - 2)
            break;
        const uint64_t side = std::max(width, height);
        const uint64_t distance = side > uint64_t(preferred) ? side - uint64_t(preferred) : uint64_t(preferred) - side;
        if (distance < bestDistance) {
            bestDistance = distance;
            best = at + 2;
            bestWidth = width;
            bestHeight = height;
        }
        at += 2 + size_t(pixels);
    }
    // Qt's images hold at most 2^31 bytes; a side past that range names no icon a window would show.
    if (bestDistance == UINT64_MAX || bestWidth > 0x7FFF || bestHeight > 0x7FFF)
        return {};
    QImage image(int(bestWidth), int(bestHeight), QImage::Format_ARGB32);
    if (image.isNull())
        return {};
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<uint32_t*>(image.scanLine(y));
        std::copy_n(values + best + size_t(y) * size_t(bestWidth), size_t(bestWidth), line);
    }
    return image;
}
} // namespace DesktopSources

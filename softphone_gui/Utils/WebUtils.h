// The web engine as the application's web views use it: the shared and private profiles, the URL schemes they
// receive, the browser version, and the developer tools.
#pragma once

#include <QString>

class QMenu;
class QWebEngineProfile;
class QWebEngineView;

namespace WebUtils
{
// The application object's profile; null without an application object. Main thread.
QWebEngineProfile* sharedWebEngineProfile();
// A new off-the-record profile for a sign-in page, its cache and storage in "incognito_web_cache" of the data
// folder (made when missing), with the preference "webUserAgent" as its user agent when set. Main thread; the caller
// owns it.
QWebEngineProfile* createPrivateProfile();
// The version after the last "Chrome/" product of the profile's user agent; empty without one. Main thread.
QString chromeVersion(const QWebEngineProfile& profile);
// The view's standard context menu with an entry that opens the developer tools: the page's own inspect entry,
// renamed "Inspect element" (translated), or else an added "Open inspector". Main thread; the caller owns the menu.
QMenu* createContextMenu(QWebEngineView& view);
// A new window titled "DevTools" showing the developer tools of the view's page, inspecting its element. Main
// thread; the window deletes itself when closed.
QWebEngineView* openDevTools(QWebEngineView& view);
// Before the application object exists: "office365contactsync", where the Office 365 sign-in view gets its redirect.
void registerOffice365Scheme();
// Before the application object exists: the scheme of the URI (a redirect URI of a sign-in); nothing for a URI
// without one. Both registrations make a secure scheme with local access and CORS.
void registerUrlSchemeOf(const QString& uri);
} // namespace WebUtils

// The web engine as the application's web views use it: the shared profile and the URL schemes they receive.
#pragma once

#include <QString>

class QWebEngineProfile;

namespace WebUtils
{
// The application object's profile; null without an application object. Main thread.
QWebEngineProfile* sharedWebEngineProfile();
// Before the application object exists: "office365contactsync", where the Office 365 sign-in view gets its redirect.
void registerOffice365Scheme();
// Before the application object exists: the scheme of the URI (a redirect URI of a sign-in); nothing for a URI
// without one. Both registrations make a secure scheme with local access and CORS.
void registerUrlSchemeOf(const QString& uri);
} // namespace WebUtils

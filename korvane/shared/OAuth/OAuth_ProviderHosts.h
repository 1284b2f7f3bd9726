// The public hosts of the two OAuth providers and Google's scope addresses, in one place; a build may name others.
#pragma once

#ifndef KORVANE_OFFICE365_LOGIN_HOST
#define KORVANE_OFFICE365_LOGIN_HOST "https://login.microsoftonline.com"
#endif
#ifndef KORVANE_OFFICE365_GRAPH_HOST
#define KORVANE_OFFICE365_GRAPH_HOST "https://graph.microsoft.com"
#endif
#ifndef KORVANE_GOOGLE_ACCOUNTS_HOST
#define KORVANE_GOOGLE_ACCOUNTS_HOST "https://accounts.google.com"
#endif
#ifndef KORVANE_GOOGLE_TOKEN_HOST
#define KORVANE_GOOGLE_TOKEN_HOST "https://oauth2.googleapis.com"
#endif
#ifndef KORVANE_GOOGLE_API_HOST
#define KORVANE_GOOGLE_API_HOST "https://www.googleapis.com"
#endif
#ifndef KORVANE_GOOGLE_PEOPLE_HOST
#define KORVANE_GOOGLE_PEOPLE_HOST "https://people.googleapis.com"
#endif

namespace Softphone::OAuth::ProviderHosts
{
inline constexpr const char* office365Login = KORVANE_OFFICE365_LOGIN_HOST;
inline constexpr const char* office365Graph = KORVANE_OFFICE365_GRAPH_HOST;
inline constexpr const char* googleAccounts = KORVANE_GOOGLE_ACCOUNTS_HOST;
inline constexpr const char* googleToken = KORVANE_GOOGLE_TOKEN_HOST;
inline constexpr const char* googleApi = KORVANE_GOOGLE_API_HOST;
inline constexpr const char* googlePeople = KORVANE_GOOGLE_PEOPLE_HOST;

// Google's published scope addresses: always the public API host, whatever host the calls go to.
inline constexpr const char* googleEmailScope = "https://www.googleapis.com/auth/userinfo.email";
inline constexpr const char* googleContactsScope = "https://www.googleapis.com/auth/contacts.readonly";
inline constexpr const char* googleCalendarScopes =
    "https://www.googleapis.com/auth/calendar.calendarlist.readonly "
    "https://www.googleapis.com/auth/contacts.other.readonly https://www.googleapis.com/auth/calendar.events";
} // namespace Softphone::OAuth::ProviderHosts

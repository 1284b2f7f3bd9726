// The settings of the contact sources that read a server: CardDAV, a provider's web service and BroadSoft directories.
#pragma once

#include "WebService/WebService_Request.h"
#include "core/qor_array.h"
#include "core/qor_pair.h"
#include "core/qor_stable_string.h"
#include "core/qor_string.h"

#include <cstdint>

namespace Softphone::Contacts::Source
{
// A CardDAV source's account; a value the settings providers make for each use.
struct CardDavSettings
{
    qor::string username;
    qor::string password;
    qor::string principalUrl;
    int32_t refreshSeconds = 180;
};

// A provider's contact web service: the request, how often it is sent, then how its answer is read; a value made for
// each use.
struct WebServiceSettings
{
    WebService::Request request;
    // Seconds between the periodic downloads; 0 or less: none.
    int32_t refresh = 180;
    // The path of the contacts' parent in an XML answer, "/"-separated below the document element.
    qor::string xPath;
    // The element name of one contact in an XML answer.
    qor::string nodeName = "contact";
    // Response key to contact key, each response key once, in insertion order; applied to the keys of contacts and
    // of their entries.
    qor::array<qor::pair<qor::stable_string, qor::stable_string>> keywordMapping;
    // Writes the "[WSCONTACT_DEBUG]" lines, the answer's body among them.
    bool debugLogging = false;
};

// A BroadSoft enterprise directory: the web-service fields, filled by its settings provider with the XSI request
// and mapping; a value made for each use.
struct BroadsoftSettings : WebServiceSettings
{};
} // namespace Softphone::Contacts::Source

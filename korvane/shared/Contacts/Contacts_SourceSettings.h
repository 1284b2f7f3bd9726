// The settings of the contact sources that read a server: CardDAV, a provider's web service and BroadSoft directories.
#pragma once

#include "WebService/WebService_Request.h"
#include "core/qor_small_string_map.h"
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

// A provider's contact web service: the request, then how its answer is read; a value made for each use.
struct WebServiceSettings
{
    WebService::Request request;
    int32_t refreshSeconds = 180;
    qor::string xPath;
    qor::string nodeName;
    // Answer field by keyword.
    qor::small_string_map<> keywordMapping;
    bool logging = false;
};

// A BroadSoft directory source: its defaults but the refresh interval; a value made for each use.
struct BroadsoftSettings
{
    int32_t refreshSeconds = 3600;
};
} // namespace Softphone::Contacts::Source

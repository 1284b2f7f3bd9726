#include "OAuth/OAuth_AccountSettings.h"

#include "text/qor_json.h"

namespace Softphone::OAuth
{
bool AccountSettings::parseAccessToken()
{
    qor::json::dict response;
    if (!response.parse(accessToken))
        return false;
    tokenType = response.get("token_type").get_string();
    accessTokenValue = response.get("access_token").get_string();
    return true;
}
} // namespace Softphone::OAuth

/*
 * Unpacks an access token stored as a JSON object; a plain token or text that does not parse
 * leaves both fields untouched.
 */
#include "WebService/WebService_OAuthAccountSettings.h"

#include "text/qor_json.h"

namespace Softphone::OAuth
{
void AccountSettings::complete()
{
    qor::json::dict response;
    if (accessToken.empty() || accessToken[0] != '{' || !response.parse(accessToken))
        return;
    tokenType = response.get("token_type").get_string();
    accessToken = response.get("access_token").get_string();
}
} // namespace Softphone::OAuth

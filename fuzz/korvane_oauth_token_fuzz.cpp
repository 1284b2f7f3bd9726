// Fuzzes a token endpoint's answer as the account manager keeps it: a body that is a JSON object is written as the
// access-token key's text, which must read back with the same token type and access token.
#include "qor_fuzz_support.h"

#include "OAuth/OAuth_AccountManager.h"
#include "OAuth/OAuth_AccountSettings.h"
#include "text/qor_json.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const qor::array_const_ref<char> body(reinterpret_cast<const char*>(data), int32_t(size));
    qor::json::dict response;
    if (!response.parse(body))
        return 0;
    Softphone::OAuth::AccountSettings settings;
    settings.accessToken = Softphone::OAuth::tokenResponseText(response);
    if (!settings.parseAccessToken())
        std::abort();
    if (!(settings.tokenType == response.get("token_type").get_string()) ||
        !(settings.accessTokenValue == response.get("access_token").get_string()))
        std::abort();
    return 0;
}

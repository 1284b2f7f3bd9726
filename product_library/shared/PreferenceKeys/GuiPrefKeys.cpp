#include "Context/Softphone_GuiContext.h"
#include "Context/Softphone_GuiPlatformContext.h"
#include "PreferenceKeys/PreferenceKeys_KeyValidator.h"
#include "core/qor_number_text.h"

#include <initializer_list>

namespace Softphone
{
namespace
{
qor::auto_ptr<PreferenceKeys::KeyValidator> oneOf(std::initializer_list<qor::array_const_ref<char>> allowed)
{
    return PreferenceKeys::makeSetValidator(allowed);
}

// A list that is never empty and holds no empty piece.
qor::auto_ptr<PreferenceKeys::KeyValidator> listOf(std::initializer_list<qor::array_const_ref<char>> allowed)
{
    return PreferenceKeys::makeCollectionValidator(false, allowed);
}
} // namespace

// Each class's constructor builds the rows of its table, in their order, over the container.
#define GUI_KEY(table, T, name, value, validator) , name(container, #name, value, validator)
#define GUI_RO_KEY(table, T, name, value) , name(container, #name, value)
Gui::PrefKeysBase::PrefKeysBase(PreferenceKeys::Container& container) : Keys(container)
#define GUI_LAYER 1
#include "PreferenceKeys/GuiPrefKeys_Tables.inc"
{
}

Gui::PrefKeys::PrefKeys(PreferenceKeys::Container& container) : PrefKeysBase(container)
#define GUI_LAYER 2
#include "PreferenceKeys/GuiPrefKeys_Tables.inc"
{
}

Gui::PlatformPrefKeys::PlatformPrefKeys(PreferenceKeys::Container& container) : PrefKeys(container)
#define GUI_LAYER 3
#include "PreferenceKeys/GuiPrefKeys_Tables.inc"
{
}

SoftphoneGui::PrefKeys::PrefKeys(PreferenceKeys::Container& container) : PlatformPrefKeys(container)
#define GUI_LAYER 4
#include "PreferenceKeys/GuiPrefKeys_Tables.inc"
{
}

SoftphoneGui::PlatformPrefKeys::PlatformPrefKeys(PreferenceKeys::Container& container) : PrefKeys(container)
#define GUI_LAYER 5
#include "PreferenceKeys/GuiPrefKeys_Tables.inc"
{
}

#undef GUI_KEY
#undef GUI_RO_KEY

WebService::Request Gui::PrefKeysBase::callSurveyRequest() const
{
    WebService::Request request;
    request.url = callSurveyUrl.getString();
    request.postData = callSurveyPostData.getString();
    request.contentType = callSurveyContentType.getString();
    request.customHeaders = callSurveyCustomHeaders.getString();
    request.authUsername = callSurveyAuthUsername.getString();
    request.authPassword = callSurveyAuthPassword.getString();
    request.method = WebService::methodFromText(callSurveyMethod.getString());
    // The stored text as a whole 64-bit number, its low 32 bits kept; anything else is no time-out.
    int64_t seconds = 0;
    qor::array_const_ref<char> rest;
    if (qor::parse_signed_decimal(seconds, INT64_MIN, INT64_MAX, callSurveyTimeout.getString(), &rest) && rest.empty())
        request.timeout = int32_t(uint32_t(uint64_t(seconds)));
    request.logging = WebService::LogLevel::Debug;
    request.complete();
    return request;
}
} // namespace Softphone

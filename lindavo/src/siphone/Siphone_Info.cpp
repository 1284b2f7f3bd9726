/*
 * Writes the DTMF relay body and recognises a picture fast-update request in a parsed INFO.
 */
#include "siphone/Siphone_Info.h"

#include "core/qor_number_text.h"

namespace Siphone::Info
{
qor::string dtmfRelayBody(int32_t key, int32_t duration)
{
    qor::string body("Signal=");
    // The key is a character code, not a digit value: key 53 with duration 160 gives "Signal=5",
    // then "Duration=160".
    body.append(char(key), 1);
    body.append("\r\nDuration=");
    qor::append_decimal(body, duration);
    body.append("\r\n");
    return body;
}

bool isPictureFastUpdateRequest(const qor::xml::tree& request)
{
    const qor::xml::tree& headers = request.children.get("Headers");
    if (qor::array_const_ref<char>(headers.children.get("Content-Type").attributes.get("type").value) !=
        qor::array_const_ref<char>(mediaControlContentType))
        return false;
    qor::xml::tree body;
    // A body that is not well-formed XML counts as no request.
    if (!body.parse(request.children.get("Body").text))
        return false;
    return body.name == qor::array_const_ref<char>("media_control") &&
           body.children.find_path("vc_primitive", "to_encoder", "picture_fast_update") != nullptr;
}
} // namespace Siphone::Info

/*
 * Builds the record, converts text into its body and writes it out for the log, with the charset
 * kept as a parameter of the content type.
 */
#include "sipua/Sip_TextMessage.h"

#include "core/qor_format.h"

namespace Sip
{
qor::auto_ptr<TextMessage> TextMessage::make()
{
    return qor::auto_ptr<TextMessage>(new TextMessage);
}

qor::array_const_ref<char> TextMessage::charset() const noexcept
{
    // A charset that is present but empty is returned as it is; the view points into
    // ContentType.params and ends with a change there.
    const auto* entry = ContentType.params.find_entry(qor::array_const_ref<char>("charset"));
    return entry ? qor::array_const_ref<char>(entry->value) : qor::array_const_ref<char>("UTF-8");
}

int32_t TextMessage::setText(qor::charset::kind target, qor::array_const_ref<char> text, qor::charset::kind source)
{
    ContentType.type = "text/plain";
    ContentType.params.set(qor::array_const_ref<char>("charset"), qor::string(qor::charset::name(target)));
    qor::string body;
    // Converted into a local and swapped in last, so `text` may be a view of the present Body.
    const int32_t missing = qor::charset::append_converted(body, target, text, source, 0xFFFD);
    Body.swap(body);
    return missing;
}

void TextMessage::toLogTree(qor::xml::tree& element) const
{
    element.attributes["Timestamp"] = qor::formatted("%{}", Timestamp);
    element.attributes["SizeOfBody"] = qor::formatted("%{}", Body.size());
    Contact.toLoggingXml(element["Contact"]);
    ContentType.toLoggingXml(element["ContentType"]);
    qor::xml::tree& headers = element.children.add(Headers);
    // The copy is renamed, whatever name the record's tree carries.
    headers.name = qor::stable_string::intern("Headers");
    qor::xml::attribute_map& nuvel = element["Nuvel"].attributes;
    nuvel["Timestamp"] = Nuvel.Timestamp;
    nuvel["TimestampNow"] = Nuvel.TimestampNow;
    nuvel["Serial"] = Nuvel.Serial;
}
} // namespace Sip

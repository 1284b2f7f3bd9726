#include "sipua/Sip_TextMessage.h"

#include "core/qor_format.h"

namespace Sip
{
qor::auto_ptr<TextMessage> TextMessage::make()
{
    return qor::auto_ptr<TextMessage>(new TextMessage);
}

void TextMessage::toLogTree(qor::xml::tree& element) const
{
    element.attributes["Timestamp"] = qor::formatted("%{}", Timestamp);
    element.attributes["SizeOfBody"] = qor::formatted("%{}", Body.size());
    Contact.toLoggingXml(element["Contact"]);
    ContentType.toLoggingXml(element["ContentType"]);
    qor::xml::tree& headers = element.children.add(Headers);
    headers.name = qor::stable_string::intern("Headers");
    qor::xml::attribute_map& nuvel = element["Nuvel"].attributes;
    nuvel["Timestamp"] = Nuvel.Timestamp;
    nuvel["TimestampNow"] = Nuvel.TimestampNow;
    nuvel["Serial"] = Nuvel.Serial;
}
} // namespace Sip

// Fuzzes push payloads: the input is the payload's XML, or, when it is not XML, the text of a "json" key. The kind
// follows the first present key, the selector is one of the payload's values, and a custom message either parses,
// gives nothing or throws the resolver's own exception.
#include "qor_fuzz_support.h"

#include "PushNotification/PushNotification_Resolver.h"
#include "PushNotificationProcessor/PushNotificationProcessor_Event.h"

#include <cstdint>

namespace
{
using namespace Softphone::PushNotificationProcessor;
using Text = qor::array_const_ref<char>;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    const Text input = qor_fuzz::as_text(data, size);
    qor::xml::tree payload;
    if (!payload.parse(input)) {
        payload = qor::xml::tree(qor::stable_string::intern("payload"));
        payload.children.add(qor::stable_string::intern("json"), qor::stable_string::intern(input));
    }
    const Event::Type type = Event::getType(payload);
    QOR_FUZZ_CHECK(int32_t(type) >= 0 && int32_t(type) <= int32_t(Event::Type::Json));
    QOR_FUZZ_CHECK((type == Event::Type::Json) == !Event::value(payload, "json").empty());
    const qor::stable_string selector = Event::getSelector(payload);
    if (!selector.empty()) {
        bool found = false;
        for (const char* key : {"s", "sm", "svm", "s_missed", "s_elsewhere"})
            found = found || Event::value(payload, key) == selector;
        QOR_FUZZ_CHECK(found);
    }
    if (type != Event::Type::Json)
        return 0;
    qor::json::value message;
    if (!message.parse(Event::value(payload, "json").view()))
        return 0;
    Softphone::PushNotification::Resolver::PushMessageResolver resolver;
    resolver.registerParser(
        "CustomTextMessage", {{1, 0, 0}, {1, 0, 1}},
        qor::auto_ptr<Softphone::PushNotification::Resolver::PushMessageResolver::PushMessageParser>(
            new Softphone::PushNotification::Resolver::CustomTextMessageParserV1));
    resolver.setValueTransformers({});
    try {
        const auto parsed = resolver.resolve(message);
        if (parsed) {
            const auto& text = std::get<Softphone::PushNotification::CustomTextMessage>(*parsed);
            QOR_FUZZ_CHECK(Text(text.from) ==
                           Text(message.get_dict().get("notification").get_dict().get("from").get_string()));
        }
    } catch (const Softphone::PushNotification::Resolver::PushMessageResolver::MessageParsingException&) {
        QOR_FUZZ_CHECK(Softphone::PushNotification::Resolver::readHeader(message).has_value());
    }
    return 0;
}

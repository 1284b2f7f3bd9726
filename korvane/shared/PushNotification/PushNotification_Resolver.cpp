#include "PushNotification/PushNotification_Resolver.h"

#include "EventHistory/EventHistory_StreamParty.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "Softphone/Softphone_Engine.h"
#include "Softphone/Softphone_LocaleName.h"
#include "Translations/Translations_Service.h"
#include "core/qor_format.h"

#include <limits>

namespace Softphone::PushNotification::Resolver
{
namespace
{
using qor::json::value_kind;
using Transformers = PushMessageResolver::ValueTransformers;

bool isInt32(const qor::json::value& item) noexcept
{
    return item.kind() == value_kind::integer && item.get_int64() >= std::numeric_limits<int32_t>::min() &&
           item.get_int64() <= std::numeric_limits<int32_t>::max();
}

// One part of a version text: decimal digits only, at most 65535.
bool readVersionPart(qor::array_const_ref<char> text, uint16_t& out) noexcept
{
    if (text.empty())
        return false;
    uint32_t number = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        number = number * 10 + uint32_t(c - '0');
        if (number > 65535)
            return false;
    }
    out = uint16_t(number);
    return true;
}

bool readVersionText(qor::array_const_ref<char> text, Version& out) noexcept
{
    uint16_t* parts[] = {&out.major, &out.minor, &out.patch};
    int32_t count = 0;
    int32_t start = 0;
    for (int32_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != '.')
            continue;
        if (count == 3 || !readVersionPart(text.slice(start, i - start), *parts[count]))
            return false;
        ++count;
        start = i + 1;
    }
    return true;
}

bool readArguments(const qor::json::dict& request, qor::array<Translations::ArgumentValue>& out,
                   const Transformers& transformers)
{
    const qor::json::value* args = request.find("args");
    if (!args)
        return true;
    if (args->kind() != value_kind::array)
        return false;
    for (const qor::json::value& item : args->get_array()) {
        switch (item.kind()) {
        case value_kind::string:
            // A number among the arguments shows as its contact's name.
            out.push_back(transformers.text(item.get_string()));
            break;
        case value_kind::integer:
            if (!isInt32(item))
                return false;
            out.push_back(int32_t(item.get_int64()));
            break;
        case value_kind::real:
            out.push_back(item.get_real());
            break;
        case value_kind::boolean:
            out.push_back(item.get_bool());
            break;
        default:
            return false;
        }
    }
    return true;
}

qor::optional<Translations::TranslationRequest> readTranslationRequest(const qor::json::value& item,
                                                                       const Transformers& transformers)
{
    if (item.kind() == value_kind::string)
        return Translations::TranslationRequest(Translations::KeyedTranslationRequest{item.get_string(), {}, {}});
    if (item.kind() != value_kind::dict)
        return {};
    const qor::json::dict& request = item.get_dict();
    if (const qor::json::value* key = request.find("key")) {
        Translations::KeyedTranslationRequest keyed;
        if (key->kind() != value_kind::string)
            return {};
        keyed.key = key->get_string();
        if (const qor::json::value* count = request.find("count")) {
            if (!isInt32(*count))
                return {};
            keyed.count = int32_t(count->get_int64());
        }
        if (!readArguments(request, keyed.arguments, transformers))
            return {};
        return Translations::TranslationRequest(std::move(keyed));
    }
    if (const qor::json::value* raw = request.find("raw")) {
        Translations::RawTranslationRequest text;
        if (raw->kind() != value_kind::string)
            return {};
        text.text = raw->get_string();
        if (!readArguments(request, text.arguments, transformers))
            return {};
        return Translations::TranslationRequest(std::move(text));
    }
    return {};
}

qor::optional<qor::string> translated(const qor::json::dict& notification, const char* key,
                                      const Transformers& transformers)
{
    const qor::json::value* item = notification.find(key);
    if (!item)
        return {};
    qor::optional<Translations::TranslationRequest> request = readTranslationRequest(*item, transformers);
    if (!request)
        return {};
    return transformers.translate(*request);
}

bool readNotification(const qor::json::value& item, const Transformers& transformers, CustomTextMessage& out)
{
    const qor::json::dict& notification = item.get_dict();
    const qor::json::value* from = notification.find("from");
    if (item.kind() != value_kind::dict || !from || from->kind() != value_kind::string)
        return false;
    out.from = transformers.text(from->get_string());
    out.title = translated(notification, "title", transformers);
    out.subTitle = translated(notification, "subTitle", transformers);
    out.message = translated(notification, "message", transformers);
    if (const qor::json::value* sound = notification.find("sound"); sound && sound->kind() == value_kind::string)
        out.sound = sound->get_string();
    if (const qor::json::value* action = notification.find("action"); action && action->kind() == value_kind::dict)
        if (const qor::json::value* path = action->get_dict().find("appPath");
            path && path->kind() == value_kind::string)
            out.action = path->get_string();
    return true;
}

qor::optional<Badge> readBadge(const qor::json::value& item)
{
    const qor::json::dict& fields = item.get_dict();
    const qor::json::value* channel = fields.find("channel");
    if (item.kind() != value_kind::dict || !channel || channel->kind() != value_kind::string)
        return {};
    Badge badge;
    badge.channel = channel->get_string();
    if (const qor::json::value* sub = fields.find("subChannel"); sub && sub->kind() == value_kind::string)
        badge.subChannel = sub->get_string();
    if (const qor::json::value* ids = fields.find("ids"); ids && ids->kind() == value_kind::array) {
        qor::array<qor::string> texts;
        for (const qor::json::value& id : ids->get_array())
            if (id.kind() == value_kind::string)
                texts.push_back(id.get_string());
        badge.ids = std::move(texts);
    }
    const qor::json::value& count = fields.get("count");
    const bool isInteger = count.kind() == value_kind::integer;
    if (const qor::json::value& increment = fields.get("increment");
        increment.kind() == value_kind::boolean && increment.get_bool()) {
        badge.mode = Badge::Mode::Increment;
        badge.count = isInteger && count.get_int64() > 1 ? count.get_int64() : 1;
    } else {
        badge.mode = Badge::Mode::Set;
        badge.count = isInteger ? count.get_int64() : 0;
    }
    return badge;
}

qor::string fallbackTranslation(const Translations::TranslationRequest& request)
{
    if (const auto* keyed = std::get_if<Translations::KeyedTranslationRequest>(&request))
        return keyed->key;
    return std::get<Translations::RawTranslationRequest>(request).text;
}
} // namespace

qor::string Version::text() const
{
    return qor::formatted("%{}.%{}.%{}", int32_t(major), int32_t(minor), int32_t(patch));
}

qor::optional<MessageHeader> readHeader(const qor::json::value& message)
{
    if (message.kind() != value_kind::dict)
        return {};
    const qor::json::value* type = message.get_dict().find("type");
    const qor::json::value* version = message.get_dict().find("version");
    if (!type || type->kind() != value_kind::string || !version)
        return {};
    MessageHeader header;
    header.type = type->get_string();
    if (version->kind() == value_kind::integer)
        header.version.major = uint16_t(uint64_t(version->get_int64()) & 0xffff);
    else if (version->kind() != value_kind::string || !readVersionText(version->get_string(), header.version))
        return {};
    return header;
}

void PushMessageResolver::registerParser(qor::array_const_ref<char> type, const VersionRange& range,
                                         qor::auto_ptr<PushMessageParser> parser)
{
    mParsers[qor::string(type)][range] = std::move(parser);
}

void PushMessageResolver::setValueTransformers(ValueTransformers transformers)
{
    mTransformers = sanitizeValueTransformers(std::move(transformers));
}

qor::optional<PushMessageVariant> PushMessageResolver::resolve(const qor::json::value& message) const
{
    const qor::optional<MessageHeader> header = readHeader(message);
    if (!header)
        return {};
    const auto parsers = mParsers.find(header->type);
    if (parsers == mParsers.end())
        throw MessageParsingException(qor::formatted("No parser found for message type %{}", header->type));
    for (const auto& [range, parser] : parsers->second)
        if (range.contains(header->version))
            return parser->parse(mTransformers, message);
    throw MessageParsingException(
        qor::formatted("No parser found for message type %{} and version %{}", header->type, header->version.text()));
}

PushMessageResolver::ValueTransformers PushMessageResolver::sanitizeValueTransformers(ValueTransformers transformers)
{
    if (!transformers.text)
        transformers.text = [](const qor::string& text) { return text; };
    if (!transformers.translate)
        transformers.translate = &fallbackTranslation;
    return transformers;
}

qor::optional<PushMessageVariant>
CustomTextMessageParserV1::parse(const PushMessageResolver::ValueTransformers& transformers,
                                 const qor::json::value& message) const
{
    const qor::json::value* notification = message.get_dict().find("notification");
    if (message.kind() != value_kind::dict || !notification)
        return {};
    CustomTextMessage parsed;
    if (!readNotification(*notification, transformers, parsed))
        return {};
    if (const qor::json::value* badge = message.get_dict().find("badge"))
        parsed.badge = readBadge(*badge);
    return PushMessageVariant(std::move(parsed));
}

PushMessageResolver createPushMessageResolver(const qor::optional<qor::string>& accountId,
                                              const qor::shared_ptr<Translations::TranslationService>& service)
{
    qor::string account;
    if (accountId)
        account = *accountId;
    else if (Engine* engine = Engine::current(); engine && engine->getSettings())
        account = qor::string(engine->getSettings()->getActiveAccountId().view());

    PushMessageResolver::ValueTransformers transformers;
    transformers.text = [account](const qor::string& text) {
        EventHistory::StreamParty party;
        party.currentTransportUri = text;
        if (EventHistory::StreamParty::matchContact(party, account) && !party.displayName.empty())
            return party.displayName;
        return text;
    };
    transformers.translate = [service](const Translations::TranslationRequest& request) {
        if (service && Engine::current()) {
            const qor::string locales[] = {LocaleName()};
            if (qor::auto_ptr<qor::string> text = service->translateRequest(request, locales))
                return qor::string(std::move(*text));
        }
        return fallbackTranslation(request);
    };

    PushMessageResolver resolver;
    resolver.registerParser("CustomTextMessage", {{1, 0, 0}, {1, 0, 1}},
                            qor::auto_ptr<PushMessageResolver::PushMessageParser>(new CustomTextMessageParserV1));
    resolver.setValueTransformers(std::move(transformers));
    return resolver;
}
} // namespace Softphone::PushNotification::Resolver

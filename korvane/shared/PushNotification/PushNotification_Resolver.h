// Reading a push's custom JSON message: its type and version pick a registered parser, which builds the typed message
// with its texts passed through a contact lookup and the translations.
#pragma once

#include "PushNotification/PushNotification_CustomTextMessage.h"
#include "Translations/Translations_Request.h"
#include "Translations/Translations_Service.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_exception.h"
#include "core/qor_optional.h"
#include "core/qor_shared_ptr.h"
#include "core/qor_string.h"
#include "text/qor_json.h"

#include <compare>
#include <cstdint>
#include <map>
#include <string_view>

namespace Softphone::PushNotification::Resolver
{
// Major, minor and patch, compared in that order. A value.
struct Version
{
    uint16_t major = 0;
    uint16_t minor = 0;
    uint16_t patch = 0;

    friend auto operator<=>(const Version&, const Version&) = default;
    // "major.minor.patch".
    qor::string text() const;
};

// The versions from `from` up to, not including, `to`. A value.
struct VersionRange
{
    Version from;
    Version to;

    bool contains(const Version& version) const noexcept { return from <= version && version < to; }
    friend auto operator<=>(const VersionRange&, const VersionRange&) = default;
};

// "type" and "version" of a message object.
struct MessageHeader
{
    qor::string type;
    Version version;
};

// The header of the value: a string "type", and a "version" that is an integer N (N.0.0, N modulo 65536) or a text of
// one to three decimal parts each up to 65535; nothing for anything else. Any thread.
qor::optional<MessageHeader> readHeader(const qor::json::value& message);

// Picks the parser of a message's type and version. Made per message on the main thread and used there; its maker owns
// it.
class PushMessageResolver
{
public:
    // A message of an unknown type, or of a version no parser of its type takes.
    class MessageParsingException : public qor::general_exception
    {
    public:
        using qor::general_exception::general_exception;
    };

    // What the parsers pass the message's visible texts through.
    struct ValueTransformers
    {
        // A text (a number, an address) to what the user should see for it.
        qor::callback<qor::string(const qor::string&)> text;
        qor::callback<qor::string(const Translations::TranslationRequest&)> translate;
    };

    // Builds one kind of message from the whole message value. Owned by its resolver; used on its thread.
    class PushMessageParser
    {
    public:
        virtual ~PushMessageParser() = default;
        virtual qor::optional<PushMessageVariant> parse(const ValueTransformers& transformers,
                                                        const qor::json::value& message) const = 0;
    };

    // An earlier parser of the type and range is dropped.
    void registerParser(qor::array_const_ref<char> type, const VersionRange& range,
                        qor::auto_ptr<PushMessageParser> parser);
    void setValueTransformers(ValueTransformers transformers);

    // Nothing for a value without a valid header; throws MessageParsingException when no parser takes the type or
    // version.
    qor::optional<PushMessageVariant> resolve(const qor::json::value& message) const;

    // Empty transformers replaced: the text one by the identity, the translator by the request's key or raw text.
    static ValueTransformers sanitizeValueTransformers(ValueTransformers transformers);

private:
    // Byte order of the types.
    struct TypeOrder
    {
        bool operator()(const qor::string& a, const qor::string& b) const noexcept
        {
            return std::string_view(a.data(), size_t(a.size())) < std::string_view(b.data(), size_t(b.size()));
        }
    };

    std::map<qor::string, std::map<VersionRange, qor::auto_ptr<PushMessageParser>>, TypeOrder> mParsers;
    ValueTransformers mTransformers;
};

// "CustomTextMessage" version 1.0.0: a notification with an optional badge. Used by the resolver that owns it.
class CustomTextMessageParserV1 final : public PushMessageResolver::PushMessageParser
{
public:
    qor::optional<PushMessageVariant> parse(const PushMessageResolver::ValueTransformers& transformers,
                                            const qor::json::value& message) const override;
};

// The system's resolver: the parser above, names of the account's contacts (the active account's without an id) in
// place of numbers, and the user's language through the process's translation service. Main thread.
PushMessageResolver createPushMessageResolver(const qor::optional<qor::string>& accountId = {},
                                              const qor::shared_ptr<Translations::TranslationService>& service = {});
} // namespace Softphone::PushNotification::Resolver

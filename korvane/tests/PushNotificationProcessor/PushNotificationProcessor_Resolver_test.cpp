// Custom push messages: the header's type and version picking the parser, and the text message's notification,
// translation requests and badge, with texts passed through a contact lookup and a translator that the tests script.
#include "PushNotification/PushNotification_Resolver.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using namespace Softphone::PushNotification;
using namespace Softphone::PushNotification::Resolver;
using Softphone::Translations::KeyedTranslationRequest;
using Softphone::Translations::RawTranslationRequest;

std::string text(qor::array_const_ref<char> view)
{
    return std::string(view.data(), size_t(view.size()));
}

std::string optionalText(const qor::optional<qor::string>& value)
{
    return value ? text(*value) : "<unset>";
}

qor::json::value json(const std::string& source)
{
    qor::json::value out;
    EXPECT_TRUE(out.parse(qor::array_const_ref<char>(source.data(), int32_t(source.size())))) << source;
    return out;
}

// "+1555" is Alice's number; a keyed request translates as "T:<key>[#count](args)", a raw one as
// "R:<text>(args)".
PushMessageResolver scriptedResolver()
{
    PushMessageResolver::ValueTransformers transformers;
    transformers.text = [](const qor::string& number) {
        return number == qor::array_const_ref<char>("+1555") ? qor::string("Alice") : number;
    };
    transformers.translate = [](const Softphone::Translations::TranslationRequest& request) {
        const auto args = [](const qor::array<Softphone::Translations::ArgumentValue>& values) {
            std::string out = "(";
            for (const Softphone::Translations::ArgumentValue& value : values) {
                if (const qor::string* word = std::get_if<qor::string>(&value))
                    out += text(*word);
                else if (const int32_t* number = std::get_if<int32_t>(&value))
                    out += std::to_string(*number);
                else if (const double* real = std::get_if<double>(&value))
                    out += "r" + std::to_string(int(*real * 10));
                else if (const bool* flag = std::get_if<bool>(&value))
                    out += *flag ? "true" : "false";
                out += ",";
            }
            return out + ")";
        };
        if (const auto* keyed = std::get_if<KeyedTranslationRequest>(&request))
            return qor::string(("T:" + text(keyed->key) + (keyed->count ? "#" + std::to_string(*keyed->count) : "") +
                                args(keyed->arguments))
                                   .c_str());
        const auto& raw = std::get<RawTranslationRequest>(request);
        return qor::string(("R:" + text(raw.text) + args(raw.arguments)).c_str());
    };
    PushMessageResolver resolver;
    resolver.registerParser("CustomTextMessage", {{1, 0, 0}, {1, 0, 1}},
                            qor::auto_ptr<PushMessageResolver::PushMessageParser>(new CustomTextMessageParserV1));
    resolver.setValueTransformers(std::move(transformers));
    return resolver;
}

std::string message(const std::string& notification, const std::string& extra = "")
{
    return R"({"type":"CustomTextMessage","version":1,"notification":)" + notification + extra + "}";
}

// The parsed message in one line, or "<none>".
std::string describe(const qor::optional<PushMessageVariant>& parsed)
{
    if (!parsed)
        return "<none>";
    const CustomTextMessage& m = std::get<CustomTextMessage>(*parsed);
    std::string out = "from=" + text(m.from) + " title=" + optionalText(m.title) + " sub=" + optionalText(m.subTitle) +
                      " message=" + optionalText(m.message) + " sound=" + optionalText(m.sound) +
                      " action=" + optionalText(m.action);
    if (m.badge) {
        out += " badge=" + text(m.badge->channel) + "/" + optionalText(m.badge->subChannel) +
               (m.badge->mode == Badge::Mode::Increment ? " +" : " =") + std::to_string(m.badge->count);
        if (m.badge->ids) {
            out += " ids";
            for (const qor::string& id : *m.badge->ids)
                out += " " + text(id);
        }
    }
    return out;
}

TEST(PushMessageResolver, TextMessagesParseTheirNotificationAndBadge)
{
    struct Case
    {
        std::string source;
        std::string parsed;
    };
    const std::string plain = " title=<unset> sub=<unset> message=<unset> sound=<unset> action=<unset>";
    const Case cases[] = {
        {message(R"({"from":"+1555","title":"greeting"})"),
         "from=Alice title=T:greeting() sub=<unset> message=<unset> sound=<unset> action=<unset>"},
        {message(R"({"from":"+1666","title":"greeting"})"),
         "from=+1666 title=T:greeting() sub=<unset> message=<unset> sound=<unset> action=<unset>"},
        {message(R"({"from":"x","title":{"key":"k","count":3,"args":["+1555",7,1.5,true]},)"
                 R"("subTitle":{"raw":"call %s","args":["+1555"]},"message":{"raw":"m"},"sound":"ring.wav",)"
                 R"("action":{"appPath":"/chat"}})"),
         "from=x title=T:k#3(Alice,7,r15,true,) sub=R:call %s(Alice,) message=R:m() sound=ring.wav action=/chat"},
        {message(R"({"from":"x","title":{"key":"k","args":[null]},"message":{"key":1},"subTitle":{"other":1},)"
                 R"("sound":5,"action":{"appPath":3}})"),
         "from=x" + plain},
        {message(R"({"from":"x","title":{"key":"k","count":"3"},"message":{"raw":"r","args":"a"}})"), "from=x" + plain},
        {message(R"({"title":"t"})"), "<none>"},
        {message(R"({"from":5})"), "<none>"},
        {R"({"type":"CustomTextMessage","version":1})", "<none>"},
        {message(R"({"from":"x"})", R"(,"badge":{"channel":"c","increment":true})"),
         "from=x" + plain + " badge=c/<unset> +1"},
        {message(R"({"from":"x"})", R"(,"badge":{"channel":"c","increment":true,"count":5})"),
         "from=x" + plain + " badge=c/<unset> +5"},
        {message(R"({"from":"x"})", R"(,"badge":{"channel":"c","subChannel":"s","count":3})"),
         "from=x" + plain + " badge=c/s =3"},
        {message(R"({"from":"x"})", R"(,"badge":{"channel":"c"})"), "from=x" + plain + " badge=c/<unset> =0"},
        {message(R"({"from":"x"})", R"(,"badge":{"count":3})"), "from=x" + plain},
        {message(R"({"from":"x"})", R"(,"badge":{"channel":"c","ids":["a",1,"b"]})"),
         "from=x" + plain + " badge=c/<unset> =0 ids a b"},
        {R"({"type":"CustomTextMessage","version":"1.0","notification":{"from":"x"}})", "from=x" + plain},
        {R"({"type":"CustomTextMessage","version":65537,"notification":{"from":"x"}})", "from=x" + plain},
    };
    const PushMessageResolver resolver = scriptedResolver();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(describe(resolver.resolve(json(c.source))), c.parsed);
    }
}

TEST(PushMessageResolver, HeadersPickTheParserOrGiveNothing)
{
    struct Case
    {
        const char* version;
        const char* outcome;
    };
    const Case cases[] = {
        {"\"1.0.1\"", "No parser found for message type CustomTextMessage and version 1.0.1"},
        {"2", "No parser found for message type CustomTextMessage and version 2.0.0"},
        {"\"0.9\"", "No parser found for message type CustomTextMessage and version 0.9.0"},
        {"\"1.0.0.0\"", "<none>"},
        {"\"1..0\"", "<none>"},
        {"\"\"", "<none>"},
        {"\"-1\"", "<none>"},
        {"\"1.65536\"", "<none>"},
        {"\"1.0 \"", "<none>"},
        {"1.0", "<none>"},
        {"null", "<none>"},
        {"\"001.0.00\"", "parsed"},
    };
    const PushMessageResolver resolver = scriptedResolver();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        std::string outcome;
        try {
            const qor::optional<PushMessageVariant> parsed = resolver.resolve(
                json(std::string(R"({"type":"CustomTextMessage","notification":{"from":"x"},"version":)") + c.version +
                     "}"));
            outcome = parsed ? "parsed" : "<none>";
        } catch (const PushMessageResolver::MessageParsingException& error) {
            outcome = text(error.message());
        }
        EXPECT_EQ(outcome, c.outcome);
    }
    EXPECT_FALSE(resolver.resolve(json("[1]")));
    EXPECT_FALSE(resolver.resolve(json(R"({"type":3,"version":1})")));
    try {
        resolver.resolve(json(R"({"type":"Poll","version":1})"));
        ADD_FAILURE() << "an unknown type throws";
    } catch (const PushMessageResolver::MessageParsingException& error) {
        EXPECT_EQ(text(error.message()), "No parser found for message type Poll");
    }
}

TEST(PushMessageResolver, EmptyTransformersFallBackToTheTextsThemselves)
{
    const PushMessageResolver::ValueTransformers sane = PushMessageResolver::sanitizeValueTransformers({});
    EXPECT_EQ(text(sane.text(qor::string("+1555"))), "+1555");
    EXPECT_EQ(text(sane.translate(KeyedTranslationRequest{qor::string("key"), 2, {qor::string("a")}})), "key");
    EXPECT_EQ(text(sane.translate(RawTranslationRequest{qor::string("raw %s"), {qor::string("a")}})), "raw %s");

    // Without an engine the system's resolver names nobody and translates nothing.
    const PushMessageResolver system = createPushMessageResolver(qor::string("a1"));
    EXPECT_EQ(describe(system.resolve(json(message(R"({"from":"+1555","title":"greeting"})")))),
              "from=+1555 title=greeting sub=<unset> message=<unset> sound=<unset> action=<unset>");
}
} // namespace

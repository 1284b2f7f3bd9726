// Fuzzes the badge counters. The first byte picks what the rest is: "badges.bson" as a last run left it, a push
// payload's XML whose "badge" element is counted (the payload classified and its selector taken as well), or the
// "badge" member of a custom push message. Whatever came in, every counter written back lies within 0 and
// 2147483647, and the file written reads back as the same counters.
#include "qor_fuzz_support.h"

#include "PushNotification/PushNotification_Resolver.h"
#include "PushNotificationProcessor/PushNotificationProcessor_Event.h"
#include "PushNotificationProcessor/Softphone_BadgeManager.h"
#include "files/qor_filesystem2_common.h"
#include "text/qor_bson.h"
#include "text/qor_json.h"
#include "text/qor_xml_tree.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <variant>

namespace
{
using namespace Softphone::PushNotificationProcessor;
using Resolver = Softphone::PushNotification::Resolver::PushMessageResolver;
using text = qor::array_const_ref<char>;

const qor::filesystem2::path& folder()
{
    static const qor::filesystem2::path made = [] {
        std::string pattern = "/tmp/korvane_badges_XXXXXX";
        qor::filesystem2::path path;
        if (::mkdtemp(pattern.data()))
            path.parse_utf8(text(pattern.data(), int32_t(pattern.size())));
        return path;
    }();
    return made;
}

const Resolver& resolver()
{
    static const Resolver made = [] {
        Resolver out;
        out.registerParser("CustomTextMessage", {{1, 0, 0}, {1, 0, 1}},
                           qor::auto_ptr<Resolver::PushMessageParser>(
                               new Softphone::PushNotification::Resolver::CustomTextMessageParserV1));
        out.setValueTransformers({});
        return out;
    }();
    return made;
}

// Every stored count is an integer within 0 and 2147483647 that the manager holds; their sum per channel is what the
// manager totals, or less while it holds counters that the file cannot name.
void checkStored(const Softphone::StoredBadgeManager& badges, const qor::filesystem2::path& file, bool everyCounter)
{
    qor::json::value stored;
    QOR_FUZZ_CHECK(qor::bson::load_file(file, stored));
    for (const qor::json::dict::entry& channel : stored.get_dict().get("channels").get_dict()) {
        uint64_t total = 0;
        for (const qor::json::dict::entry& sub : channel.value.get_dict().get("subchannels").get_dict()) {
            const qor::json::value& count = sub.value.get_dict().get("count");
            QOR_FUZZ_CHECK(count.kind() == qor::json::value_kind::integer);
            QOR_FUZZ_CHECK(count.get_int64() >= 0 && count.get_int64() <= 2147483647);
            QOR_FUZZ_CHECK(badges.count(channel.key, sub.key) == count.get_int64());
            total += uint64_t(count.get_int64());
        }
        const uint32_t written = total > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(total);
        QOR_FUZZ_CHECK(everyCounter ? badges.channelTotal(channel.key) == written
                                    : badges.channelTotal(channel.key) >= written);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 65536)
        return 0;
    const text input = qor_fuzz::as_text(data + 1, size - 1);
    const qor::filesystem2::path file = folder() / u"badges.bson";
    Softphone::StoredBadgeManager badges(file);
    switch (data[0] % 3) {
    case 0:
        QOR_FUZZ_CHECK(qor::file::write_all(file.to_native(), qor_fuzz::as_bytes(input)));
        QOR_FUZZ_CHECK(badges.load());
        QOR_FUZZ_CHECK(!badges.isModified());
        break;
    case 1: {
        qor::xml::tree payload;
        if (!payload.parse(input))
            return 0;
        const Event::Type kind = Event::getType(payload);
        QOR_FUZZ_CHECK(int32_t(kind) >= 0 && int32_t(kind) <= int32_t(Event::Type::Json));
        QOR_FUZZ_CHECK(badges.handleXmlPush(payload, Event::getSelector(payload)));
        break;
    }
    default: {
        qor::json::value badge;
        if (!badge.parse(input))
            return 0;
        qor::json::dict message;
        message["type"] = "CustomTextMessage";
        message["version"].as_int64() = 1;
        message["notification"].as_dict()["from"] = "fuzz";
        message.set("badge", std::move(badge));
        const auto parsed = resolver().resolve(qor::json::value(std::move(message)));
        QOR_FUZZ_CHECK(parsed.has_value());
        const auto& custom = std::get<Softphone::PushNotification::CustomTextMessage>(*parsed);
        if (custom.badge)
            QOR_FUZZ_CHECK(badges.handleBadgeRequest(*custom.badge));
        break;
    }
    }
    badges.setModified(true);
    QOR_FUZZ_CHECK(badges.save());
    checkStored(badges, file, false);
    Softphone::StoredBadgeManager again(file);
    QOR_FUZZ_CHECK(again.load());
    checkStored(again, file, true);
    return 0;
}

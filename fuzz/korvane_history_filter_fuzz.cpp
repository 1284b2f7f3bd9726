// Fuzzes the history queries: the input builds an event filter with its bounds and a stream filter (texts with
// quotes, percent signs, underscores and backslashes), run against a small database made once. Every statement
// must prepare and run, so each query succeeds, and a count never exceeds the rows there are.
#include "qor_fuzz_support.h"

#include "EventHistory/EventHistory_SqlStorage.h"
#include "core/qor_byte_reader.h"
#include "qor_test_folder.h"

#include <cstdint>
#include <string>

namespace
{
using namespace Softphone::EventHistory;

// The upper bound for the checks on events: the queries only read, so no filter can match more
// than these rows.
constexpr int32_t seededEvents = 12;

// The folder and the storage live for the whole run; the first input seeds the database.
SqlStorage& storage()
{
    // Declared before the storage because the lambda below takes the database path from it. The
    // storage is made with new and never deleted.
    static qor::test::temp_folder folder;
    static SqlStorage* made = [] {
        const std::string file = (folder / "eventHistory.db").string();
        qor::filesystem2::path path;
        path.parse_utf8(qor::array_const_ref<char>(file.data(), int32_t(file.size())));
        SqlStorage* storage = new SqlStorage(path, true, true, {});
        // Counting from 1 gives timestamps 101 to 112. Type and direction both follow i % 3, so
        // they vary together: i = 3 gives type 1 and direction 0, i = 4 gives type 2 and direction
        // 1. Odd rows carry the special characters in address and attribute.
        for (int32_t i = 1; i <= seededEvents; ++i) {
            RemoteUser user;
            user.transportUri = i % 2 ? "sip:a'%_\\@example.com" : "sip:b@example.com";
            user.genericUri = user.transportUri;
            EventPointer<Event> event = Event::create(EventType(1 + i % 3), user);
            event->timestamp = 100 + i;
            event->direction = Direction(i % 3);
            event->attributes.setText("k", i % 2 ? "v%" : "w_");
            Event::ensureStream(event);
            storage->saveEvent(*event);
        }
        return storage;
    }();
    return *made;
}

// Short texts from the input, over an alphabet that reaches every special character of SQL and LIKE.
qor::string textFrom(qor::byte_reader& in)
{
    // The index is taken modulo sizeof minus 1, which leaves out the closing NUL: of 14
    // characters, byte 16 picks index 2, the quote.
    static constexpr char alphabet[] = "ab'%_\\\"; -:@.0";
    uint8_t length = 0;
    in.u8(length);
    qor::string out;
    // At most seven characters: a length byte of 10 asks for two. Input that ends early gives a
    // shorter text, not a failure.
    for (uint8_t i = 0; i < length % 8; ++i) {
        uint8_t c = 0;
        if (!in.u8(c))
            break;
        out.push_back(alphabet[c % (sizeof alphabet - 1)]);
    }
    return out;
}

// Gives a name with zero to two values, so a condition without values is tried as well.
AttributeCondition conditionFrom(qor::byte_reader& in)
{
    AttributeCondition condition{textFrom(in), {}};
    uint8_t values = 0;
    in.u8(values);
    for (uint8_t i = 0; i < values % 3; ++i)
        condition.values.push_back(textFrom(in));
    return condition;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SqlStorage& history = storage();
    qor::byte_reader in(qor::byte_reader::bytes_view(data, int32_t(size)));
    uint32_t flags = 0;
    in.u32(flags);
    EventFilter filter;
    EventQueryBounds bounds;
    StreamFilter streams;
    uint8_t number = 0;
    const auto bit = [&](int32_t n) { return (flags >> n) & 1; };
    if (bit(0))
        filter.streamKey = textFrom(in);
    // The byte is read only when the bit is set, so the flags decide how the rest of the input is
    // laid out. If no byte is left, the field stays unset.
    if (bit(1) && in.u8(number))
        filter.eventType = number % 6;
    // Gives 95 to 114, so a bound can fall before, among or after the seeded timestamps.
    if (bit(2) && in.u8(number))
        filter.timestampFrom = 95.0 + number % 20;
    if (bit(3) && in.u8(number))
        filter.timestampAfter = 95.0 + number % 20;
    if (bit(4) && in.u8(number))
        filter.timestampBefore = 95.0 + number % 20;
    // One byte makes two ids from 0 to 15: 53 gives 5 and 3. They can be equal or match no row.
    if (bit(5) && in.u8(number))
        filter.eventIds = {uint32_t(number % 16), uint32_t(number / 16)};
    if (bit(6))
        filter.accountId = textFrom(in);
    if (bit(7) && in.u8(number))
        filter.directionMask = number % 4;
    // Bit 8 decides whether the field is set, bit 20 its value, so unset, false and true are all
    // reached.
    if (bit(8))
        filter.hidden = bit(20) != 0;
    if (bit(9))
        filter.unread = bit(21) != 0;
    if (bit(10))
        filter.withAttributes.push_back(conditionFrom(in));
    if (bit(11))
        filter.withoutAttributes.push_back(conditionFrom(in));
    if (bit(12))
        filter.withAttachmentAttributes.push_back(conditionFrom(in));
    if (bit(13))
        filter.withAttachmentAttributesLike.push_back(conditionFrom(in));
    if (bit(14))
        filter.remoteUserPrefix = textFrom(in);
    if (bit(15))
        filter.remoteUserSubstring = textFrom(in);
    // One byte gives a limit of 0 to 4 and an offset of 0 to 3: 200 gives limit 0, offset 3.
    if (bit(16) && in.u8(number)) {
        bounds.limit = number % 5;
        bounds.offset = number / 64;
    }
    // The shift leaves ten bits, so the cast cannot turn negative. Bits 23 and up also drive
    // choices below, which ties those to the order.
    bounds.order = SortOrder(int32_t(flags >> 22) % 3);
    if (bit(17))
        streams.streamKeys.push_back(textFrom(in));
    if (bit(18))
        streams.partyGenericUris.push_back(textFrom(in));
    if (bit(19))
        streams.withAttributes.push_back(conditionFrom(in));
    if (bit(24))
        streams.excludedStreamKeys.push_back(textFrom(in));
    if (bit(25))
        streams.withoutAttributes.push_back(conditionFrom(in));
    streams.openState = int32_t(flags >> 26) % 4;

    EventQueryResult events;
    QOR_FUZZ_CHECK(history.queryEvents(events, filter, bounds));
    QOR_FUZZ_CHECK(events.entries.size() <= seededEvents);
    const uint32_t count = history.countEvents(filter);
    QOR_FUZZ_CHECK(count <= uint32_t(seededEvents));
    // Uses the same filter as the plain count, so adding bounds may only lower the number.
    QOR_FUZZ_CHECK(history.countEventsInRange(filter, bounds) <= count);
    qor::array<qor::string> values;
    QOR_FUZZ_CHECK(history.distinctValues(values, filter, bit(23) ? "sender" : "k"));
    StreamQueryResult found;
    QOR_FUZZ_CHECK(history.queryStreams(found, streams, {}));
    // Both calls get the same filter, so the total reported by the query must equal the separate
    // count.
    QOR_FUZZ_CHECK(history.countStreams(streams) == found.totalCount);
    return 0;
}

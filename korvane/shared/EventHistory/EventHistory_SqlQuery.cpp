/*
 * Turns event and stream filters into SQL conditions, and runs the counts, pages and value lists
 * built on them. SqlWhere carries the condition text and its bound values side by side, and both
 * must grow in the same order, because the placeholders are filled by position. The queries for
 * events and streams first take the total for the filter alone, then read the requested page. A
 * row whose object is already live gives that object; other rows become new objects, which
 * loadEventParts or loadStreamParts completes. The deletions build their conditions with the same
 * filter methods.
 */
#include "EventHistory/EventHistory_SqlStorage.h"

#include "core/qor_array_set.h"
#include "core/qor_integer_text.h"
#include "text/qor_json.h"

#include <cstdio>
#include <cstdlib>

namespace Softphone::EventHistory
{
namespace
{
using view = qor::array_const_ref<char>;

// Times compare as the 15-digit texts the stored layout was always queried
// with.
double fifteenDigits(double value)
{
    // The longest text of this format, with sign, point and a three-digit exponent, is well below
    // 40 characters. A sum such as 0.30000000000000004 becomes 0.3, and 1700000000.123456 becomes
    // 1700000000.12346, which still resolves the margin of 0.0001 used below.
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.15g", value);
    return std::strtod(buffer, nullptr);
}

// A LIKE pattern that matches the text itself: "\", "%" and "_" lose their
// meaning (ESCAPE '\').
qor::string likeLiteral(view text)
{
    // The text 50%_a becomes 50\%\_a. Wildcards that are meant as such have to be added after this
    // call, as both callers do.
    qor::string out;
    for (char c : text) {
        if (c == '\\' || c == '%' || c == '_')
            out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// "(? OR ...)" over "a.value=?" or "a.value LIKE ? ESCAPE '\'" for the
// condition's values.
void appendValueTest(SqlWhere& where, const AttributeCondition& condition, bool prefix)
{
    where.text.append(" AND (");
    // Two values give (a.value=? OR a.value=?), so one match is enough. The list must not be
    // empty, since AND () is no valid SQL; callers test for that.
    for (int32_t i = 0; i < condition.values.size(); ++i) {
        where.text.append(i == 0 ? "" : " OR ").append(prefix ? "a.value LIKE ? ESCAPE '\\'" : "a.value=?");
        where.values.push_back(prefix ? SqlValue(likeLiteral(condition.values[i]).append("%"))
                                      : SqlValue(condition.values[i]));
    }
    where.text.append(")");
}

// head ends in an open comparison such as a.eventId=, which prefix and eventId complete to
// a.eventId=e.eventId. comparison closes the subquery and tests its count. The key is bound before
// the values because its placeholder comes first.
void appendAttributeTest(SqlWhere& where, view head, view prefix, const AttributeCondition& condition, view comparison,
                         bool likeValues)
{
    where.text.append(head).append(prefix).append("eventId AND a.key=?");
    where.values.push_back(SqlValue(condition.key));
    if (!condition.values.empty())
        appendValueTest(where, condition, likeValues);
    where.text.append(comparison);
}
} // namespace

// Two texts a and b give ["a","b"]; escaping keeps a quote inside a key from ending its element.
// An empty list gives [], from which json_each yields no row, so an IN over it matches nothing.
qor::string SqlStorage::jsonList(qor::array_const_ref<qor::string> texts)
{
    qor::string out("[");
    for (int32_t i = 0; i < texts.size(); ++i)
        out.append(i == 0 ? "\"" : ",\"").append(qor::json::escape(texts[i])).append("\"");
    return out.append("]");
}

// Widened to 64 bits before printing, so that ids above 2147483647 do not turn negative.
qor::string SqlStorage::jsonList(qor::array_const_ref<uint32_t> ids)
{
    qor::string out("[");
    for (int32_t i = 0; i < ids.size(); ++i)
        out.append(i == 0 ? "" : ",").append(qor::string(qor::to_string(int64_t(ids[i]))));
    return out.append("]");
}

// Each condition that is set is joined with AND, and one that is not set adds nothing, so an empty
// filter leaves the text a new SqlWhere starts with. prefix includes the dot and has to name the
// table as the surrounding query does.
SqlWhere SqlStorage::eventFilterSql(const EventFilter& filter, view prefix)
{
    SqlWhere where;
    const auto column = [&](view name) { return qor::string(prefix).append(name); };
    if (!filter.eventIds.empty()) {
        where.text.append(" AND ").append(column("eventId")).append(" IN (SELECT value FROM json_each(?))");
        where.values.push_back(SqlValue(jsonList(filter.eventIds)));
    }
    // Times closer than 0.0001 count as equal. For a bound of 100, from means >= 99.9999, after
    // means > 100.0001 and before means < 99.9999. An event at 100.00005 therefore passes from,
    // but neither after nor before.
    const auto time = [&](view test, double value) {
        where.text.append(" AND ").append(column("timestamp")).append(test).append(" ? ");
        where.values.push_back(SqlValue(fifteenDigits(value)));
    };
    if (filter.timestampFrom)
        time(" >=", *filter.timestampFrom - 0.0001);
    if (filter.timestampAfter)
        time(" >", *filter.timestampAfter + 0.0001);
    if (filter.timestampBefore)
        time(" <", *filter.timestampBefore - 0.0001);
    const auto equals = [&](view name, SqlValue value) {
        where.text.append(" AND ").append(column(name)).append("=? ");
        where.values.push_back(std::move(value));
    };
    if (filter.streamKey)
        equals("streamKey", SqlValue(*filter.streamKey));
    if (filter.eventType)
        equals("eventType", SqlValue(int64_t(*filter.eventType)));
    if (filter.accountId)
        equals("accountId", SqlValue(*filter.accountId));
    // One common bit is enough to pass. A mask that is set to 0 matches no event, unlike a mask
    // that is not set.
    if (filter.directionMask) {
        where.text.append(" AND (").append(column("direction")).append(" & ?) != 0 ");
        where.values.push_back(SqlValue(int64_t(*filter.directionMask)));
    }
    if (filter.hidden)
        equals("hidden", SqlValue(int64_t(*filter.hidden)));
    if (filter.unread)
        equals("unread", SqlValue(int64_t(*filter.unread)));
    // An attribute with given values (a service's id, say) names few events: they are read through the key and
    // value index rather than counted for every event. A key alone, which many events may carry, keeps the count.
    for (const AttributeCondition& condition : filter.withAttributes) {
        // The key alone is asked for, whatever its value.
        if (condition.values.empty()) {
            appendAttributeTest(where, " AND (SELECT COUNT(*) FROM EventAttributes a WHERE a.eventId=", prefix,
                                condition, ") != 0 ", false);
            continue;
        }
        where.text.append(" AND ")
            .append(column("eventId"))
            .append(" IN (SELECT a.eventId FROM EventAttributes a WHERE a.key=?");
        where.values.push_back(SqlValue(condition.key));
        appendValueTest(where, condition, false);
        where.text.append(") ");
    }
    const view attachmentHead = " AND (SELECT COUNT(*) FROM EventAttachmentAttributes a, "
                                "EventAttachments ea WHERE "
                                "a.eventAttachmentId=ea.eventAttachmentId AND ea.eventId=";
    // One attachment with the attribute is enough for the event to pass.
    for (const AttributeCondition& condition : filter.withAttachmentAttributes)
        appendAttributeTest(where, attachmentHead, prefix, condition, ") != 0 ", false);
    // A condition without values is skipped here, while in the list above it tests for the key
    // alone.
    for (const AttributeCondition& condition : filter.withAttachmentAttributesLike)
        if (!condition.values.empty())
            appendAttributeTest(where, attachmentHead, prefix, condition, ") != 0 ", true);
    // Without values the event must not carry the key at all. With values it may carry the key, as
    // long as its value is none of them.
    for (const AttributeCondition& condition : filter.withoutAttributes)
        appendAttributeTest(where, " AND (SELECT COUNT(*) FROM EventAttributes a WHERE a.eventId=", prefix, condition,
                            ") == 0 ", false);
    // The wildcard at the end is always there, the one in front only for a search anywhere: an
    // gives an% or %an%. The three placeholders are the three columns of one user, each compared
    // with the same pattern, hence three copies of it. LIKE in SQLite ignores the case of ASCII
    // letters by default.
    const auto userTest = [&](const qor::string& text, bool anywhere) {
        const qor::string pattern = qor::string(anywhere ? "%" : "").append(likeLiteral(text)).append("%");
        where.text.append(" AND (SELECT COUNT(*) FROM RemoteUsers u WHERE u.eventId=")
            .append(column("eventId"))
            .append(" AND (genericUri LIKE ? ESCAPE '\\' OR transportUri LIKE ? "
                    "ESCAPE '\\' OR displayName LIKE ? "
                    "ESCAPE '\\')) > 0 ");
        for (int i = 0; i < 3; ++i)
            where.values.push_back(SqlValue(pattern));
    };
    if (!filter.remoteUserPrefix.empty())
        userTest(filter.remoteUserPrefix, false);
    if (!filter.remoteUserSubstring.empty())
        userTest(filter.remoteUserSubstring, true);
    return where;
}

// Unlike eventFilterSql this can fail, because the party condition runs a query of its own. After
// false, where is incomplete and must not be used.
bool SqlStorage::streamFilterSql(const StreamFilter& filter, view prefix, SqlWhere& where)
{
    const auto column = [&](view name) { return qor::string(prefix).append(name); };
    if (!filter.streamKeys.empty()) {
        where.text.append(" AND ").append(column("streamKey")).append(" IN (SELECT value FROM json_each(?))");
        where.values.push_back(SqlValue(jsonList(filter.streamKeys)));
    }
    if (!filter.excludedStreamKeys.empty()) {
        where.text.append(" AND ").append(column("streamKey")).append(" NOT IN (SELECT value FROM json_each(?))");
        where.values.push_back(SqlValue(jsonList(filter.excludedStreamKeys)));
    }
    // Stream times are compared strictly and without the margin that event times get.
    if (filter.lastEventAfter) {
        where.text.append(" AND ").append(column("lastEventTimestamp")).append(" > ? ");
        where.values.push_back(SqlValue(fifteenDigits(*filter.lastEventAfter)));
    }
    if (filter.lastEventBefore) {
        where.text.append(" AND ").append(column("lastEventTimestamp")).append(" < ? ");
        where.values.push_back(SqlValue(fifteenDigits(*filter.lastEventBefore)));
    }
    if (!filter.partyGenericUris.empty()) {
        // The keys are looked up first, so that the stream query itself stays a
        // plain one of Streams.
        qor::array<qor::string> keys;
        // If no party matches, keys stays empty and the condition becomes an IN over [], which
        // excludes all streams. Leaving the condition out in that case would select every stream
        // instead.
        if (!execute("SELECT streamKey FROM StreamParties WHERE genericUri IN "
                     "(SELECT value FROM json_each(?))",
                     {SqlValue(jsonList(filter.partyGenericUris))}, [&](SqlRow row) {
                         keys.push_back(qor::string(row[0] ? row[0] : ""));
                         return true;
                     }))
            return false;
        where.text.append(" AND ").append(column("streamKey")).append(" IN (SELECT value FROM json_each(?))");
        where.values.push_back(SqlValue(jsonList(keys)));
    }
    const auto attributeTest = [&](const AttributeCondition& condition, view comparison) {
        where.text.append(" AND (SELECT COUNT(*) FROM StreamAttributes a WHERE a.streamKey=")
            .append(column("streamKey"))
            .append(" AND a.key=?");
        where.values.push_back(SqlValue(condition.key));
        if (!condition.values.empty())
            appendValueTest(where, condition, false);
        where.text.append(comparison);
    };
    for (const AttributeCondition& condition : filter.withAttributes)
        attributeTest(condition, ") != 0 ");
    for (const AttributeCondition& condition : filter.withoutAttributes)
        attributeTest(condition, ") == 0 ");
    // Only 1 and 2 restrict the result, to open and to closed streams; another value adds no
    // condition.
    if (filter.openState == 1)
        where.text.append(" AND isOpen=1");
    else if (filter.openState == 2)
        where.text.append(" AND isOpen=0");
    return true;
}

// The alias e is fixed in these conditions, so they fit only queries that name Events that way.
// Set bounds are joined with AND and can close a range from both sides.
void SqlStorage::appendEventBounds(SqlWhere& where, const EventQueryBounds& bounds)
{
    if (bounds.timestampBefore) {
        where.text.append(" AND e.timestamp < ? ");
        where.values.push_back(SqlValue(fifteenDigits(*bounds.timestampBefore - 0.0001)));
    }
    if (bounds.timestampFrom) {
        where.text.append(" AND e.timestamp >= ? ");
        where.values.push_back(SqlValue(fifteenDigits(*bounds.timestampFrom - 0.0001)));
    }
    // Events are ordered by time and then by id, so the id decides between times that count as
    // equal. With older at time 100 and id 7, an event at 100 with id 5 passes, one at 100 with id
    // 9 does not, and one at 99.5 passes whatever its id.
    if (const Event* older = bounds.olderThan.get()) {
        where.text.append(" AND (e.timestamp < ? OR (e.timestamp <= ? AND e.eventId < ?))");
        where.values.push_back(SqlValue(fifteenDigits(older->timestamp - 0.0001)));
        where.values.push_back(SqlValue(fifteenDigits(older->timestamp + 0.0001)));
        where.values.push_back(SqlValue(int64_t(older->eventId())));
    }
    // The mirror image of the case above: later times pass, and among equal times only higher ids.
    if (const Event* newer = bounds.newerThan.get()) {
        where.text.append(" AND (e.timestamp > ? OR (e.timestamp >= ? AND e.eventId > ?))");
        where.values.push_back(SqlValue(fifteenDigits(newer->timestamp + 0.0001)));
        where.values.push_back(SqlValue(fifteenDigits(newer->timestamp - 0.0001)));
        where.values.push_back(SqlValue(int64_t(newer->eventId())));
    }
}

namespace
{
// An order that is neither of the two adds no word, and SQLite then sorts ascending.
const char* directionWord(SortOrder order)
{
    return order == SortOrder::ascending ? "ASC " : order == SortOrder::descending ? "DESC " : "";
}

// " LIMIT ? OFFSET ?" as set; an offset alone reads to the end.
void appendPage(SqlWhere& where, const qor::optional<int32_t>& limit, const qor::optional<int32_t>& offset)
{
    // SQLite takes OFFSET only after a LIMIT, and a negative limit means no limit. An offset alone
    // therefore writes LIMIT -1.
    if (limit || offset) {
        where.text.append(" LIMIT ?");
        where.values.push_back(SqlValue(int64_t(limit ? *limit : -1)));
    }
    if (offset) {
        where.text.append(" OFFSET ?");
        where.values.push_back(SqlValue(int64_t(*offset)));
    }
}

// Takes the full unsigned range: 4294967295 is accepted, while 4294967296 gives 0, as do a null
// and a text with other characters after the number.
uint32_t parseId(const char* text)
{
    if (!text)
        return 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    return *end == 0 && value <= 0xFFFFFFFFull ? uint32_t(value) : 0;
}
} // namespace

// A null, trailing characters or a value outside the signed 32-bit range give 0, so callers cannot
// tell such input from a stored 0. For example 2147483648 gives 0.
int32_t SqlStorage::parseInteger(const char* text) noexcept
{
    if (!text)
        return 0;
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    return *end == 0 && value >= INT32_MIN && value <= INT32_MAX ? int32_t(value) : 0;
}

// A null gives 0. Unlike parseInteger it ignores characters after the number.
double SqlStorage::parseReal(const char* text) noexcept
{
    return text ? std::strtod(text, nullptr) : 0;
}

// Expects the columns id, stream key, time, type, direction, account, sender and hidden in this
// order. The id in column 0 is not set on the event: queryEvents does that itself, and readDrafts
// keeps it apart.
EventPointer<Event> SqlStorage::eventFromRow(SqlRow row)
{
    const int32_t type = parseInteger(row[3]);
    // Tested before the cast, so that create is called only with the types 1 to 3. Callers skip
    // the row when they get the empty pointer.
    if (type < 1 || type > 3)
        return {};
    EventPointer<Event> event = Event::create(EventType(type));
    if (row[1])
        event->streamKey = row[1];
    event->timestamp = parseReal(row[2]);
    event->direction = Direction(parseInteger(row[4]));
    event->accountId = row[5] ? row[5] : "";
    event->sender = row[6] ? row[6] : "";
    event->hidden = parseInteger(row[7]) != 0;
    return event;
}

bool SqlStorage::queryEvents(EventQueryResult& out, const EventFilter& filter, const EventQueryBounds& bounds)
{
    if (!mDatabase)
        return false;
    SqlWhere where = eventFilterSql(filter, "e.");
    int64_t total = 0;
    // Counted before the bounds are added, so totalCount covers the whole filter and not just the
    // page or range that is read.
    if (!countRows(qor::string("SELECT COUNT(*) FROM Events e WHERE ").append(where.text), where.values, total))
        return false;
    // Nothing matches: the call succeeds and leaves out as the caller passed it, as it also does
    // further down for an empty page.
    if (total == 0)
        return true;
    appendEventBounds(where, bounds);
    const char* direction = directionWord(bounds.order);
    qor::string sql("SELECT "
                    "e.eventId,e.streamKey,e.timestamp,e.eventType,e.direction,e."
                    "accountId,e.sender,e.hidden "
                    "FROM Events e WHERE ");
    sql.append(where.text).append(" ORDER BY e.timestamp ").append(direction).append(", eventId ").append(direction);
    // LIMIT and OFFSET must stand behind ORDER BY, but their values belong at the end of the same
    // list. appendPage therefore writes into where, and only the text from this position on is
    // copied behind the ordering.
    const int32_t filterEnd = where.text.size();
    appendPage(where, bounds.limit, bounds.offset);
    sql.append(where.text.c_str() + filterEnd);
    EventQueryResult result;
    result.totalCount = uint32_t(total);
    const bool ok = execute(sql, where.values, [&](SqlRow row) {
        const uint32_t id = parseId(row[0]);
        // The live object is returned as it is and the row's columns are not written into it, so
        // changes it carries are not overwritten.
        if (Event* live = Event::findLive(id)) {
            result.entries.push_back({EventPointer<Event>(live), true});
            return true;
        }
        EventPointer<Event> event = eventFromRow(row);
        if (!event)
            return true;
        // The id has to be set before loadEventParts, which finds the owner of each part row by
        // it.
        event->setEventId(id);
        event->markStored();
        result.entries.push_back({std::move(event), false});
        return true;
    });
    // The caller gets the events read so far, but without their parts.
    if (!ok) {
        out = std::move(result);
        return false;
    }
    if (result.entries.empty())
        return true;
    loadEventParts(result);
    out = std::move(result);
    return true;
}

// Failure is reported as 0xFFFFFFFF, so that it differs from an empty range; countEvents returns 0
// in both cases.
uint32_t SqlStorage::countEventsInRange(const EventFilter& filter, const EventQueryBounds& bounds)
{
    if (!mDatabase)
        return 0xFFFFFFFFu;
    SqlWhere where = eventFilterSql(filter, "e.");
    appendEventBounds(where, bounds);
    int64_t count = 0;
    return countRows(qor::string("SELECT COUNT(*) FROM Events e WHERE ").append(where.text), where.values, count)
               ? uint32_t(count)
               : 0xFFFFFFFFu;
}

uint32_t SqlStorage::countEvents(const EventFilter& filter)
{
    if (!mDatabase)
        return 0;
    const SqlWhere where = eventFilterSql(filter, "e.");
    int64_t count = 0;
    return countRows(qor::string("SELECT COUNT(*) FROM Events e WHERE ").append(where.text), where.values, count)
               ? uint32_t(count)
               : 0;
}

// The order of the tests matters: the filter may run a query, so the database is checked first,
// and the count runs only with complete conditions.
uint32_t SqlStorage::countStreams(const StreamFilter& filter)
{
    SqlWhere where;
    int64_t count = 0;
    return mDatabase && streamFilterSql(filter, "s.", where) &&
                   queryInteger(qor::string("SELECT COUNT(*) FROM Streams s WHERE ").append(where.text), where.values,
                                count)
               ? uint32_t(count)
               : 0;
}

// Adds up the unreadCount kept in each Streams row and does not look at the events, so it is only
// as current as those summaries.
uint32_t SqlStorage::sumUnread(const StreamFilter& filter)
{
    SqlWhere where;
    int64_t sum = 0;
    return mDatabase && streamFilterSql(filter, "s.", where) &&
                   queryInteger(qor::string("SELECT SUM(unreadCount) FROM Streams s WHERE ").append(where.text),
                                where.values, sum)
               ? uint32_t(sum)
               : 0;
}

bool SqlStorage::queryStreams(StreamQueryResult& out, const StreamFilter& filter, const StreamQueryBounds& bounds)
{
    SqlWhere where;
    if (!mDatabase || !streamFilterSql(filter, "s.", where))
        return false;
    // Taken without limit and offset, so totalCount tells how many streams the filter matches
    // beyond the page.
    int64_t total = 0;
    if (!queryInteger(qor::string("SELECT count(*) from Streams s WHERE ").append(where.text), where.values, total))
        return false;
    qor::string sql("SELECT "
                    "s.streamKey,s.eventId,s.lastEventTimestamp,s."
                    "lastSeenTimestamp,s.unreadCount,s.isOpen "
                    "FROM Streams s WHERE ");
    sql.append(where.text).append(" ORDER BY s.lastEventTimestamp ").append(directionWord(bounds.order));
    const int32_t filterEnd = where.text.size();
    appendPage(where, bounds.limit, bounds.offset);
    sql.append(where.text.c_str() + filterEnd);
    StreamQueryResult result;
    result.totalCount = uint32_t(total);
    const bool ok = execute(sql, where.values, [&](SqlRow row) {
        const view key(row[0] ? row[0] : "");
        if (EventStream* live = EventStream::findLive(key)) {
            result.entries.push_back({StreamPointer(live), true});
            return true;
        }
        StreamPointer stream(new EventStream(key));
        // A stream without a last event gets 0 here, the value by which moveEventToStream
        // recognises an emptied stream.
        stream->lastEventId = parseId(row[1]);
        stream->lastEventTimestamp = parseReal(row[2]);
        stream->lastSeenTimestamp = parseReal(row[3]);
        stream->unreadCount = parseInteger(row[4]);
        stream->isOpen = parseInteger(row[5]) != 0 ? 1 : 0;
        stream->markStored();
        result.entries.push_back({std::move(stream), false});
        return true;
    });
    // Parts are loaded only for a complete list, but out is replaced in either case and may hold
    // partial streams when the result is false.
    if (ok)
        loadStreamParts(result);
    out = std::move(result);
    return ok;
}

bool SqlStorage::distinctValues(qor::array<qor::string>& out, const EventFilter& filter, view column)
{
    if (!mDatabase)
        return false;
    SqlWhere where = eventFilterSql(filter, "e.");
    // Only these fixed names get into the SQL text as a column. Another name is taken as an
    // attribute key and goes in as a bound value.
    const view columns[] = {"accountId", "sender", "streamKey"};
    qor::string sql;
    for (view name : columns)
        if (name == column)
            sql.append("SELECT DISTINCT e.").append(name).append(" FROM Events e WHERE ").append(where.text);
    if (sql.empty()) {
        sql.append("SELECT DISTINCT ea.value FROM Events e, EventAttributes ea "
                   "WHERE e.eventId = ea.eventId AND "
                   "ea.key=? AND ")
            .append(where.text);
        // The placeholder of the key stands before those of the filter, so its value has to be put
        // in front of the list.
        qor::array<SqlValue> values{SqlValue(qor::string(column))};
        for (SqlValue& value : where.values)
            values.push_back(std::move(value));
        where.values = std::move(values);
    }
    // DISTINCT still returns NULL and an empty text as two rows, and both become an empty string
    // here; the set keeps one of them.
    qor::array_set<qor::string> values;
    if (!execute(sql, where.values, [&](SqlRow row) {
            const qor::string value(row[0] ? row[0] : "");
            if (!values.contains(value))
                values.insert(value);
            return true;
        }))
        return false;
    // Cleared only now, so that a failed query leaves the caller's list as it was.
    out.clear();
    for (const qor::string& value : values)
        out.push_back(value);
    return true;
}
} // namespace Softphone::EventHistory

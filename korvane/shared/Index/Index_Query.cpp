/*
 * Orders matched spans and finds which entries of a contact a search hit matched.
 * `matchedEntryIds` takes the positions and the forward text from the hit's stored fields, turns
 * each span's start into a byte offset with `byteOffset`, and lets `entryAt` pick the element
 * whose id is collected. Nothing is kept between calls.
 */
#include "Index/Index_Query.h"

#include "Index/Index_Lucene.h"
#include "core/qor_array_set.h"
#include "text/qor_json.h"

#include <cstring>

namespace Softphone::Index
{
namespace
{
using view = qor::array_const_ref<char>;

// The common part is compared as unsigned bytes; when it is equal the shorter text comes first, so
// "ab" sorts before "abc".
int compareBytes(view a, view b) noexcept
{
    const int32_t common = a.size() < b.size() ? a.size() : b.size();
    const int order = common > 0 ? std::memcmp(a.data(), b.data(), size_t(common)) : 0;
    if (order != 0)
        return order;
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// The element of the positions that holds the offset: the last whose "pos" is not above it, the first when all are.
const qor::json::value& entryAt(const qor::json::array& positions, int32_t offset)
{
    // Needs ascending "pos" values and at least one element, which the caller checks. With 0, 10
    // and 25, offset 12 stops at the third and gives the second.
    for (int32_t i = 1; i < positions.size(); ++i)
        if (positions[i].get_dict().get("pos").get_int64() > offset)
            return positions[i - 1];
    return positions[positions.size() - 1];
}

// The byte offset in the UTF-8 text of its first `units` UTF-16 code units, which "pos" counts in.
int32_t byteOffset(view text, int32_t units) noexcept
{
    int32_t bytes = 0;
    for (int32_t counted = 0; bytes < text.size() && counted < units;) {
        const unsigned char lead = static_cast<unsigned char>(text[bytes]);
        const int32_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        // A four-byte sequence is a surrogate pair in UTF-16 and counts as two units; "é" is two
        // bytes but one unit.
        counted += length == 4 ? 2 : 1;
        bytes += length;
    }
    // A sequence cut off at the end of the text could carry the count past it.
    return bytes < text.size() ? bytes : text.size();
}
} // namespace

Query::~Query() = default;

Query::Operator& Query::Operator::add(qor::auto_ptr<Query> child)
{
    children.push_back(std::move(child));
    return *this;
}

bool Span::operator<(const Span& other) const noexcept
{
    const int order = compareBytes(text, other.text);
    if (order != 0)
        return order < 0;
    // With the end as the last tie-break, two spans are unordered exactly when `operator==` holds.
    return start != other.start ? start < other.start : end < other.end;
}

bool Span::operator==(const Span& other) const noexcept
{
    return start == other.start && end == other.end && view(text) == view(other.text);
}

void matchedEntryIds(const Result& result, bool& nameMatched, qor::array<qor::string>& entryIds)
{
    nameMatched = result.matchedSpans.contains(view(ContactFields::displayName));
    qor::array_set<qor::string> ids;
    bool read = false;
    qor::json::array positions;
    view entriesText;
    for (const auto& entry : result.matchedSpans) {
        if (!(view(entry.key) == view(ContactFields::contactEntries)) &&
            !(view(entry.key) == view(ContactFields::contactEntriesReversed)))
            continue;
        // The two fields are read at the first span list that needs them, so a hit on other fields
        // parses no JSON.
        if (!read) {
            read = true;
            if (const Field* field = result.document.findField(ContactFields::contactEntryPositions))
                if (!positions.parse(field->value))
                    positions.clear();
            if (const Field* field = result.document.findField(ContactFields::contactEntries))
                entriesText = field->value;
        }
        if (positions.empty())
            continue;
        for (const Span& span : entry.value) {
            // Both entries texts have the same length in bytes and in units, so the forward text serves both.
            const int32_t offset = byteOffset(entriesText, span.start);
            ids.insert(entryAt(positions, offset).get_dict().get("id").get_string());
        }
    }
    // The caller's old ids go even when nothing matched; the set has already merged several spans
    // within one entry.
    entryIds.clear();
    for (const qor::string& id : ids)
        entryIds.push_back(id);
}
} // namespace Softphone::Index

// The web-service source's conversion of an answer into contact records and the cache file's BSON bytes.
#include "Contacts/Contacts_SourceShared.h"
#include "Contacts/Contacts_WebServiceSource.h"
#include "Logging/Logging_Facility.h"
#include "NumberRewriting/NumberRewriting_Rewriter.h"
#include "core/qor_format.h"
#include "core/qor_hex.h"
#include "text/qor_bson.h"

#include <cstring>
#include <utility>

namespace Softphone::Contacts::Source
{
namespace
{
using text = qor::array_const_ref<char>;

constexpr text entriesKey = "contactEntries";
// The members the normalization adds to a contact ("displayName", "checksum"), and those of an entry ("type",
// "uri", "entryId", "label"), the most a flattened one holds and a listed one gains.
constexpr int32_t completedKeys = 2;
constexpr int32_t entryKeys = 4;

// An empty dictionary with room for the members about to come, sparing the block's regrowth at each of them.
qor::json::dict sizedDict(int32_t count)
{
    qor::array<qor::json::dict::entry> block;
    block.reserve(count);
    qor::json::dict made;
    made.assign(std::move(block));
    return made;
}

int32_t indexOf(text name, char c) noexcept
{
    for (int32_t i = 0; i < name.size(); ++i)
        if (name[i] == c)
            return i;
    return -1;
}

// A flattened entry's name: longer than "contactEntries" and beginning with it.
bool isFlattenedEntry(text name) noexcept
{
    return name.size() > entriesKey.size() && name.slice(0, entriesKey.size()) == entriesKey;
}

// The text under the key, inserted when absent; a value of another kind becomes the empty text.
qor::string& madeText(qor::json::dict& item, text key)
{
    return item[key].as_string();
}

qor::json::array& madeArray(qor::json::dict& item, text key)
{
    return item[key].as_array();
}

bool isAvatarKey(text name)
{
    return name == text("avatar") || name == text("largeAvatar");
}

// What remains of an entry once its members are in: a text "type" ("tel" when empty), a non-empty "uri" (else
// the entry is dropped) and an "entryId" where none came.
void appendEntry(qor::json::array& entries, qor::json::dict&& entry)
{
    qor::string& type = madeText(entry, "type");
    if (type.empty())
        type = "tel";
    if (madeText(entry, "uri").empty())
        return;
    if (!entry.find("entryId"))
        entry["entryId"] = qor::formatted("%{}", entries.size());
    entries.push_back(qor::json::value(std::move(entry)));
}

// A flattened entry such as "contactEntries_work:tel" holding the address ("tel" when the name gives no type, as for
// a listed entry); a name without ':' stores nothing.
void storeFlattenedEntry(qor::json::dict& contact, text name, text uri)
{
    const int32_t colon = indexOf(name, ':');
    if (colon < 0)
        return;
    qor::json::dict entry = sizedDict(entryKeys);
    const text type = name.slice(colon + 1);
    entry["type"] = type.empty() ? text("tel") : type;
    entry["uri"] = uri;
    qor::json::array& entries = madeArray(contact, entriesKey);
    entry["entryId"] = qor::formatted("%{}", entries.size());
    const int32_t underscore = indexOf(name.slice(0, colon), '_');
    if (underscore >= 0)
        entry["label"] = name.slice(underscore + 1, colon - underscore - 1);
    entries.push_back(qor::json::value(std::move(entry)));
}

// The number rewriting and the normalization of a converted contact, which then goes to `take`.
void finishContact(qor::json::dict&& contact, const NumberRewriting::Rewriter& rewriter,
                   const NumberRewriting::Context& context, const qor::callback<void(qor::json::dict&&)>& take)
{
    rewriteContactNumbers(rewriter, context, contact);
    WebService::normalizeContact(contact);
    take(std::move(contact));
}

// Where the converted contacts of one answer go: the cache document's bytes, written one contact at a time, and with
// the debug log on a copy of the whole list for it.
class ConvertedContacts
{
public:
    explicit ConvertedContacts(bool keptForLog) : mKeptForLog(keptForLog) {}

    void add(qor::json::dict&& contact)
    {
        if (mKeptForLog)
            mKept.push_back(qor::json::value(qor::json::dict(contact)));
        mWriter.add(std::move(contact));
    }
    // {"contacts": [the contacts kept]}.
    qor::json::dict kept()
    {
        qor::json::dict output;
        madeArray(output, "contacts") = std::move(mKept);
        return output;
    }
    qor::array<unsigned char> finish() { return mWriter.finish(); }

private:
    bool mKeptForLog;
    qor::json::array mKept;
    ContactsBsonWriter mWriter;
};

} // namespace

qor::auto_ptr<NumberRewriting::Rewriter> WebService::makeNumberRewriter() const
{
    qor::auto_ptr<NumberRewriting::Rewriter> rewriter(new NumberRewriting::Rewriter);
    rewriter->load(rewritingRules());
    return rewriter;
}

qor::array_const_ref<char> WebService::mappedKey(text key) const noexcept
{
    for (const qor::pair<qor::stable_string, qor::stable_string>& pair : mSettings.keywordMapping)
        if (pair.first.view() == key)
            return pair.second.view();
    return key;
}

qor::array<unsigned char> WebService::bsonFromResponse(const qor::json::dict& root) const
{
    ConvertedContacts converted(mSettings.debugLogging);
    if (const qor::json::value* found = root.find("contacts"); found && found->kind() == qor::json::value_kind::array) {
        const qor::auto_ptr<NumberRewriting::Rewriter> rewriter = makeNumberRewriter();
        const NumberRewriting::Context& context = currentNumberRewritingContext();
        const ContactTaker take = [&converted](qor::json::dict&& contact) { converted.add(std::move(contact)); };
        for (const qor::json::value& element : found->get_array())
            if (element.kind() == qor::json::value_kind::dict)
                finishContact(contactFromJson(element.get_dict()), *rewriter, context, take);
    }
    if (mSettings.debugLogging)
        Logging::log(qor::formatted("[WSCONTACT_DEBUG] WebService::bsonFromResponse outputContactsDict %{}\n",
                                    qor::json::writer(converted.kept(), "   ").text()));
    return converted.finish();
}

qor::array<unsigned char> WebService::bsonFromResponse(const qor::xml::tree& root) const
{
    ConvertedContacts converted(mSettings.debugLogging);
    eachXmlContact(root, [&converted](qor::json::dict&& contact) { converted.add(std::move(contact)); });
    if (mSettings.debugLogging)
        Logging::log(qor::formatted("[WSCONTACT_DEBUG] WebService::bsonFromResponse contactsDict %{}\n",
                                    qor::json::writer(converted.kept(), "   ").text()));
    return converted.finish();
}

void WebService::contactsFromResponse(qor::json::dict& output, const qor::xml::tree& root) const
{
    qor::json::array& contacts = madeArray(output, "contacts");
    eachXmlContact(
        root, [&contacts](qor::json::dict&& contact) { contacts.push_back(qor::json::value(std::move(contact))); });
}

void WebService::eachXmlContact(const qor::xml::tree& root, const ContactTaker& take) const
{
    const qor::xml::tree* reached = &root;
    for (text rest = mSettings.xPath;;) {
        const int32_t slash = indexOf(rest, '/');
        const text piece = (slash < 0 ? rest : rest.slice(0, slash)).trim();
        if (piece.empty())
            break;
        // A missing step leads to an empty element, below which nothing is found.
        reached = &reached->children.get(piece);
        if (slash < 0)
            break;
        rest = rest.slice(slash + 1);
    }
    if (mSettings.debugLogging)
        Logging::log(qor::formatted("[WSCONTACT_DEBUG] WebService::contactsFromResponse contactsRoot %{}\n",
                                    reached->to_pretty_string(2, 0, true)));
    const qor::auto_ptr<NumberRewriting::Rewriter> rewriter = makeNumberRewriter();
    const NumberRewriting::Context& context = currentNumberRewritingContext();
    for (const qor::xml::tree& child : reached->children)
        if (child.name.view() == text(mSettings.nodeName))
            finishContact(contactFromXml(child), *rewriter, context, take);
}

qor::json::dict WebService::contactFromJson(const qor::json::dict& object) const
{
    qor::json::dict contact = sizedDict(object.size() + completedKeys);
    for (const qor::json::dict::entry& member : object) {
        const text name = mappedKey(member.key);
        if (name == entriesKey)
            contact[name].as_array() = contactEntriesFromJson(member.value.get_array());
        else if (isFlattenedEntry(name))
            storeFlattenedEntry(contact, name, member.value.get_string());
        else if (isAvatarKey(name))
            storeAvatar(contact, name, member.value.get_string());
        else
            contact[name] = member.value;
    }
    return contact;
}

qor::json::dict WebService::contactFromXml(const qor::xml::tree& element) const
{
    qor::json::dict contact = sizedDict(element.children.size() + completedKeys);
    for (const qor::xml::tree& child : element.children) {
        const text name = mappedKey(child.name);
        if (name == entriesKey)
            contact[name].as_array() = contactEntriesFromXml(child);
        else if (isFlattenedEntry(name))
            storeFlattenedEntry(contact, name, child.text);
        else if (isAvatarKey(name))
            storeAvatar(contact, name, child.text);
        else
            contact[name] = child.text.view();
    }
    return contact;
}

qor::json::array WebService::contactEntriesFromJson(const qor::json::array& entries) const
{
    qor::json::array out;
    for (const qor::json::value& element : entries) {
        if (element.kind() != qor::json::value_kind::dict)
            continue;
        qor::json::dict entry = sizedDict(element.get_dict().size() + entryKeys);
        for (const qor::json::dict::entry& member : element.get_dict())
            entry[mappedKey(member.key)] = member.value;
        appendEntry(out, std::move(entry));
    }
    return out;
}

qor::json::array WebService::contactEntriesFromXml(const qor::xml::tree& entries) const
{
    qor::json::array out;
    for (const qor::xml::tree& element : entries.children) {
        qor::json::dict entry = sizedDict(element.children.size() + entryKeys);
        for (const qor::xml::tree& member : element.children)
            madeText(entry, mappedKey(member.name)).append(member.text.view());
        appendEntry(out, std::move(entry));
    }
    return out;
}

void WebService::normalizeContact(qor::json::dict& contact)
{
    completeContact(contact, {"fname", "lname"}, {"company"});
}
} // namespace Softphone::Contacts::Source

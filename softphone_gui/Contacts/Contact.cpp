/*
 * Turns a contact's JSON record into the lists that views show: phone, mail and web entries,
 * further details and postal addresses. The private helpers read one element or text from the
 * record, and the public methods filter and order the results. Nothing is cached, so a change to
 * the record shows at the next call. The row identity is taken from the same record, with the id
 * field depending on the source.
 */
#include "Contacts/Contact.h"

#include "Utils/GuiTranslate.h"
#include "Utils/QtText.h"

namespace
{
// The match is exact and case-sensitive. The result is never null: an unknown or missing type
// gives "", which displayEntries tests by its first character.
const char* entryTypeOf(qor::array_const_ref<char> elementType)
{
    if (elementType == qor::array_const_ref<char>("tel"))
        return ContactEntryType::phone;
    if (elementType == qor::array_const_ref<char>("email"))
        return ContactEntryType::email;
    if (elementType == qor::array_const_ref<char>("url"))
        return ContactEntryType::url;
    return "";
}

QString textOf(const qor::json::dict& object, const char* key)
{
    return QtText::fromUtf8(object.get(key).get_string());
}

ContactEntry entryOf(const qor::json::value& element, const char* type)
{
    const qor::json::dict& object = element.get_dict();
    return ContactEntry{QString::fromLatin1(type), textOf(object, "label"), textOf(object, "uri")};
}

const qor::json::array& elementsOf(const qor::json::dict& data, const char* key)
{
    return data.get(key).get_array();
}
} // namespace

QString Contact::text(qor::array_const_ref<char> key) const
{
    return QtText::fromUtf8(data.get(key).get_string());
}

QList<ContactEntry> Contact::entriesOfType(qor::array_const_ref<char> type) const
{
    const char* entryType = entryTypeOf(type);
    QList<ContactEntry> entries;
    for (const qor::json::value& element : elementsOf(data, "contactEntries"))
        if (element.get_dict().get("type").get_string() == type)
            entries.append(entryOf(element, entryType));
    return entries;
}

// For an array of email A, tel B and fax C with a top-level "tel" of 500, the result is B, 500, A,
// C.
QList<ContactEntry> Contact::displayEntries() const
{
    QList<ContactEntry> entries = entriesOfType("tel");
    const QString number = text("tel");
    if (!number.isEmpty())
        entries.append(
            ContactEntry{QString::fromLatin1(ContactEntryType::phone), GuiTranslate::translate("number"), number});
    entries.append(entriesOfType("email"));
    entries.append(entriesOfType("url"));
    // Picks up exactly what the three typed passes left out, so no element is lost or listed
    // twice.
    for (const qor::json::value& element : elementsOf(data, "contactEntries"))
        if (*entryTypeOf(element.get_dict().get("type").get_string()) == '\0')
            entries.append(entryOf(element, ""));
    return entries;
}

QStringList Contact::formattedAddresses() const
{
    QStringList addresses;
    for (const qor::json::value& element : elementsOf(data, "contactAddresses")) {
        const qor::json::dict& address = element.get_dict();
        QString formatted;
        // Each part that is set closes its line; the zip shares the city's line.
        const struct
        {
            const char* key;
            const char* end;
        } parts[] = {{"street", "\n"}, {"zip", ", "}, {"city", "\n"}, {"state", "\n"}, {"country", ""}};
        // Street "Main 1", zip "10115", city "Berlin" and country "Germany" give "Main 1", "10115,
        // Berlin" and "Germany" on three lines. A missing part adds neither text nor its ending.
        for (const auto& part : parts) {
            const QString value = textOf(address, part.key);
            formatted += value;
            if (!value.isEmpty())
                formatted += QLatin1String(part.end);
        }
        // An address with no part set still adds an empty text, which keeps the list aligned with
        // the array; infoEntries drops it later.
        addresses.append(formatted);
    }
    return addresses;
}

QList<ContactEntry> Contact::infoEntries() const
{
    QList<ContactEntry> entries;
    for (const QString& address : formattedAddresses())
        entries.append(ContactEntry{QString::fromLatin1(ContactEntryType::address), QString(), address});
    const struct
    {
        const char* type;
        const char* key;
    } details[] = {{ContactEntryType::notes, "notes"},
                   {ContactEntryType::company, "company"},
                   {ContactEntryType::nickname, "nick"},
                   {ContactEntryType::jobTitle, "jobTitle"},
                   {ContactEntryType::department, "departmentName"}};
    for (const auto& detail : details)
        entries.append(ContactEntry{QString::fromLatin1(detail.type), QString(), text(detail.key)});
    // One pass at the end removes both blank addresses and details that the record lacks, so the
    // loops above need no checks.
    entries.removeIf([](const ContactEntry& entry) { return entry.uri.isEmpty(); });
    return entries;
}

ModelId::ModelId(const Contact& contact, int32_t at)
    : id(contact.data.get("contactId").get_string()), source(contact.data.get("src").get_string()), row(at)
{
    // Quick-dial rows are identified by the "id" of their own record, so it replaces the
    // "contactId" read above.
    if (source == qor::array_const_ref<char>("qd"))
        id = contact.data.get("id").get_string();
}

namespace ContactEntryType
{
// An entry with an empty type, as displayEntries gives to unknown elements, matches none of the
// keys.
bool is(const ContactEntry& entry, const char* key)
{
    return entry.typeName.compare(QLatin1String(key), Qt::CaseInsensitive) == 0;
}
} // namespace ContactEntryType

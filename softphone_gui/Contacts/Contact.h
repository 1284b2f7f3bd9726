// The contact row value that the contact lists and views pass around, and a row's identity within its source.
#pragma once

#include "Widgets/SelectContactUriForm.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <cstdint>

// Qt's meta-object compiler cannot read the C++20 library headers beneath these.
#ifndef Q_MOC_RUN
#include "core/qor_string.h"
#include "files/qor_filesystem2_path.h"
#include "text/qor_json.h"
#endif

// One contact as a row of a contact list: the contact store's record (for quick-dial rows the dictionary made of the
// quick-dial record), its picture files and its merge priority. The entries are read from the record afresh on each
// call; fields that are missing or not texts read as empty. A plain value, copied freely; main thread (the label of
// the top-level number is translated).
class Contact
{
public:
    // Keys such as "src", "contactId", "displayName", "uri", "tel", "avatar", "largeAvatar", "contactEntries",
    // "contactAddresses", "company".
    qor::json::dict data;
    // Empty when there is none.
    qor::filesystem2::path avatar;
    qor::filesystem2::path largeAvatar;
    // 0 for rows of the contact store; a quick-dial row's record priority.
    int32_t priority = 0;

    // The text under the key of the record; empty when it is missing or no text.
    QString text(qor::array_const_ref<char> key) const;
    QString displayName() const { return text("displayName"); }

    // The entries shown for the contact: its "tel" elements of "contactEntries" and then, when the record has a
    // top-level "tel", that number labelled "Number"; its "email" elements; its "url" elements; every other element
    // with an empty type. Each group in the array's order.
    QList<ContactEntry> displayEntries() const;
    // The addresses, then the notes, company, nickname, job title and department, each with an empty label;
    // entries with an empty value are left out.
    QList<ContactEntry> infoEntries() const;
    // One text per element of "contactAddresses": the street, the zip and the city on one line after ", ", the
    // state and the country, each part that is set ending its line.
    QStringList formattedAddresses() const;
    // The elements of "contactEntries" whose "type" is exactly the type, in order, with the entry type key that the
    // element type maps to ("tel", "email" and "url"; empty for any other).
    QList<ContactEntry> entriesOfType(qor::array_const_ref<char> type) const;
};
Q_DECLARE_METATYPE(Contact)
Q_DECLARE_METATYPE(Contact*)

// A contact row's identity that survives model resets: the contact's id (a quick-dial row's record id) and source,
// with the row at which it was taken. The empty one has empty texts and row -1. A plain value.
struct ModelId
{
    ModelId() = default;
    ModelId(const Contact& contact, int32_t row);

    qor::string id;
    qor::string source;
    int32_t row = -1;
};

namespace ContactEntryType
{
// The entry type keys of contact entries; compared without regard to letter case.
inline constexpr const char* phone = "phone_contact";
inline constexpr const char* email = "email_contact";
inline constexpr const char* url = "url_contact";
inline constexpr const char* address = "address_contact";
inline constexpr const char* notes = "notes_contact";
inline constexpr const char* company = "company_contact";
inline constexpr const char* nickname = "nickname_contact";
inline constexpr const char* jobTitle = "job_title_contact";
inline constexpr const char* department = "department_contact";

// Whether the entry's type is the key, letter case ignored.
bool is(const ContactEntry& entry, const char* key);
} // namespace ContactEntryType

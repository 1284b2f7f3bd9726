// The documents of the contact index: the record the index writes and searches give back, and what a stored
// contact becomes.
#pragma once

#include "core/qor_array_map.h"
#include "core/qor_array_ref.h"
#include "core/qor_string.h"
#include "text/qor_json.h"

#include <cstdint>

namespace qor::icu
{
class transliterator;
}

namespace Softphone::Index
{
// One field of a document: its text and how the index keeps it. A value.
struct Field
{
    struct Store
    {
        enum : int32_t
        {
            No = 0,
            Yes = 1,
        };
    };
    struct Index
    {
        enum : int32_t
        {
            No = 0,
            // Passed through the field's analyzer.
            Tokenized = 1,
            // The whole value is one term.
            Untokenized = 2,
        };
    };
    struct TermVector
    {
        enum : int32_t
        {
            No = 0,
            Yes = 1,
            WithPositions = 2,
            WithOffsets = 3,
            WithPositionsOffsets = 4,
        };
    };

    // UTF-8.
    qor::string value;
    int32_t store = Store::No;
    int32_t index = Index::No;
    int32_t termVector = TermVector::No;
};

// One document of the index: its kind, its key within the kind, and its fields by name in byte order. A value.
struct Document
{
    qor::string type;
    qor::string key;
    qor::array_map<qor::string, Field> fields;

    // Inserts the field, or replaces the one of that name.
    void setField(qor::array_const_ref<char> name, Field field) { fields.set(name, std::move(field)); }
    const Field* findField(qor::array_const_ref<char> name) const;
};

// The names of a contact document's fields and its type.
namespace ContactFields
{
inline constexpr char type[] = "contact";
inline constexpr char displayName[] = "displayName";
inline constexpr char displayNameWithoutDiacritics[] = "displayNameWithoutDiacritics";
inline constexpr char company[] = "company";
inline constexpr char source[] = "source";
inline constexpr char t9[] = "t9";
inline constexpr char hasPhoneNumber[] = "hasPhoneNumber";
inline constexpr char contactEntries[] = "contactEntries";
inline constexpr char contactEntriesReversed[] = "contactEntriesReversed";
inline constexpr char contactEntryPositions[] = "contactEntryPositions";
// No field of a contact's document: its library document holds it beside "contactEntries", indexed and not
// stored, as that field's infix companion (`InfixTerms`).
inline constexpr char contactEntriesInfixes[] = "contactEntriesInfixes";
} // namespace ContactFields

// The transform that the keypad form's transliterator is opened with, forward.
inline constexpr char keypadTransformId[] = "Any-Latin;Latin-ASCII";

// The keypad form of a name: its Latin ASCII transliteration with each letter replaced by its key's digit and every
// other byte by a space, as long in bytes as the transliteration. The transliterator is the caller's (one thread).
qor::string keypadForm(qor::array_const_ref<char> name, qor::icu::transliterator& transliterator);

// The document of one stored contact record; missing or mistyped members give empty texts. Never fails.
Document buildDocument(const qor::json::dict& record, qor::icu::transliterator& transliterator);
} // namespace Softphone::Index

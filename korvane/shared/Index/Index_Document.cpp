/*
 * Turns one stored contact record into the document that the index writes. buildDocument copies
 * the names, company and source into fields, adds the keypad form of the display name, and runs
 * the contact entries through Entries, which gathers their addresses into a forward and a reversed
 * text plus a JSON list of where the entries begin. That list is stored with the document, so a
 * match at some offset can be traced back to an entry id. No state is kept between calls, and the
 * transliterator is borrowed from the caller.
 */
#include "Index/Index_Document.h"

#include "Contacts/Contacts_ContactIndex.h"
#include "text/qor_dialable_address.h"
#include "text/qor_icu.h"

namespace Softphone::Index
{
namespace
{
using view = qor::array_const_ref<char>;

// The keypad digit of each byte, a space for every byte that is no ASCII letter.
struct KeypadTable
{
    char digits[256];

    constexpr KeypadTable() : digits()
    {
        constexpr const char* keys[] = {"ABC", "DEF", "GHI", "JKL", "MNO", "PQRS", "TUV", "WXYZ"};
        for (char& digit : digits)
            digit = ' ';
        // Key 0 is the digit 2, so S in PQRS (key 5) and s both become 7. Digits are not in the
        // table's keys and stay spaces.
        for (int key = 0; key < 8; ++key)
            for (const char* letter = keys[key]; *letter != 0; ++letter) {
                digits[static_cast<unsigned char>(*letter)] = char('2' + key);
                digits[static_cast<unsigned char>(*letter - 'A' + 'a')] = char('2' + key);
            }
    }
};

constexpr KeypadTable keypad;

// What follows the first ":", or the whole text without one.
view afterScheme(view text)
{
    // The first colon ends the scheme, so sip:bob@host:5060 gives bob@host:5060. The result points
    // into the caller's text.
    for (int32_t i = 0; i < text.size(); ++i)
        if (text[i] == ':')
            return text.slice(i + 1);
    return text;
}

Field field(view value, int32_t index, int32_t termVector)
{
    Field out;
    out.value.assign(value);
    out.store = Field::Store::Yes;
    out.index = index;
    out.termVector = termVector;
    return out;
}

Field searchable(view value)
{
    return field(value, Field::Index::Tokenized, Field::TermVector::WithPositionsOffsets);
}

// The entry texts: each one followed by a space, forward and with its bytes reversed, and where each entry begins.
struct Entries
{
    qor::string forward;
    qor::string reversed;
    qor::json::array positions;
    bool hasPhoneNumber = false;

    void addPosition(view entryId)
    {
        qor::json::dict position;
        position["id"] = entryId;
        // The byte length so far is where the next text will begin, so addPosition has to run
        // before the addText it belongs to.
        position["pos"].as_int64() = forward.size();
        positions.push_back(qor::json::value(std::move(position)));
    }
    void addText(view text)
    {
        forward.append(text).push_back(' ');
        // Reversing entry by entry, not the whole text at once, keeps the entries' order and byte
        // offsets, so one list of positions fits both texts.
        reversed.append(Contacts::ContactIndex::reversed(text)).push_back(' ');
    }
    void add(const qor::json::dict& entry)
    {
        const view entryId = entry.get("entryId").get_string();
        addPosition(entryId);
        if (view(entry.get("type").get_string()) == view("tel"))
            hasPhoneNumber = true;
        const view address = afterScheme(entry.get("uri").get_string());
        const qor::dialable_address parsed = qor::dialable_address::parse(address);
        addText(parsed.text());
        const view curi = entry.get("curi").get_string();
        if (parsed.kind() != qor::dialable_address::number || curi.empty())
            return;
        // The canonical form, as written, when it is not the address itself.
        const view canonical = afterScheme(curi);
        if (canonical == address)
            return;
        // The id is listed a second time, so a match in either form leads to the same entry. With
        // 0301234 and +49301234 as the first texts added, the positions are 0 and 8.
        addPosition(entryId);
        addText(canonical);
    }
};
} // namespace

const Field* Document::findField(qor::array_const_ref<char> name) const
{
    const auto* found = fields.find_entry(name);
    return found ? &found->value : nullptr;
}

qor::string keypadForm(qor::array_const_ref<char> name, qor::icu::transliterator& transliterator)
{
    qor::string out;
    // ASCII text is its own Latin ASCII transliteration.
    bool ascii = true;
    for (const char c : name)
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    // "Anna B" takes this branch and ends as "2662 2" without a call to the transliterator.
    if (ascii)
        out.assign(name);
    else
        transliterator.transliterate(out, name);
    for (int32_t i = 0; i < out.size(); ++i)
        out[i] = keypad.digits[static_cast<unsigned char>(out[i])];
    return out;
}

Document buildDocument(const qor::json::dict& record, qor::icu::transliterator& transliterator)
{
    Document document;
    document.type.assign(ContactFields::type);
    document.key.assign(record.get("contactId").get_string());

    const view displayName = record.get("displayName").get_string();
    document.setField(ContactFields::displayName, searchable(displayName));
    // Gets the same text as displayName, with its diacritics still in it.
    document.setField(ContactFields::displayNameWithoutDiacritics, searchable(displayName));
    document.setField(ContactFields::company, searchable(record.get("company").get_string()));
    document.setField(ContactFields::source,
                      field(record.get("src").get_string(), Field::Index::Untokenized, Field::TermVector::No));
    document.setField(ContactFields::t9, searchable(keypadForm(displayName, transliterator)));

    Entries entries;
    for (const qor::json::value& entry : record.get("contactEntries").get_array())
        entries.add(entry.get_dict());
    // Read after the loop, because add sets the flag when it meets an entry of type tel.
    document.setField(ContactFields::hasPhoneNumber, searchable(entries.hasPhoneNumber ? "1" : "0"));
    document.setField(ContactFields::contactEntries, searchable(entries.forward));
    document.setField(ContactFields::contactEntryPositions,
                      field(qor::json::writer(entries.positions, "").text(), Field::Index::No, Field::TermVector::No));
    document.setField(ContactFields::contactEntriesReversed, searchable(entries.reversed));
    return document;
}
} // namespace Softphone::Index

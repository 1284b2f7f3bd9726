/*
 * Resolves a contact source id to its display title through one constant table of known ids.
 * `title` looks the id up with `find`, prefers a provisioned preference value, then the
 * translation, and gives an unknown id back as its own title.
 */
#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"

#include "Contacts/ContactSourceTitles.h"

#include "Utils/GuiTranslate.h"
#include "Utils/QtText.h"

namespace ContactSourceTitles
{
namespace
{
using view = qor::array_const_ref<char>;

constexpr Entry entries[] = {
    {"ab", "tessaron_contact_source_ab", "addressBookTitle"},
    {"ws", "tessaron_contact_source_webservice", "wsContactsTitle"},
    {"dav", "tessaron_contact_source_card_dav", "cardDavTitle"},
    {"office365", "tessaron_contact_source_office365", "office365ContactsTitle"},
    {"google", "tessaron_contact_source_google", "googleContactsTitle"},
    {"broadsoft", "tessaron_contact_source_bsft", "bsftContactsTitle"},
    {"mockup", "tessaron_contact_source_mockup", nullptr},
    {quickDialSource, "quick_dial", "quickdialTabTitle"},
};
} // namespace

const Entry* find(qor::array_const_ref<char> sourceId)
{
    for (const Entry& entry : entries)
        if (sourceId == view(entry.sourceId))
            return &entry;
    return nullptr;
}

QString title(qor::array_const_ref<char> sourceId)
{
    const Entry* entry = find(sourceId);
    if (!entry)
        return QtText::fromUtf8(sourceId);
    // Only a value that differs from the key's default wins, so a default text does not hide the
    // translated title. An entry without a title key, such as "mockup", or with a name that finds
    // no key goes on to the translation.
    if (entry->titleKey)
        if (const PreferenceKeys::BasicKey* key = PreferenceKeys::findKeyByName(view(entry->titleKey))) {
            const qor::stable_string value = PreferenceKeys::keyValue(*key);
            if (view(value) != PreferenceKeys::keyDefaultValue(*key))
                return QtText::fromUtf8(value);
        }
    return GuiTranslate::translate(entry->translationKey);
}
} // namespace ContactSourceTitles

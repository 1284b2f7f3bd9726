// The reader of one vCard as a CardDAV server sends it: a contact record and the card's inline photo.
#pragma once

#include "Contacts/Contacts_Block.h"
#include "core/qor_array_ref.h"
#include "core/qor_block_cache.h"
#include "core/qor_string.h"
#include "text/qor_json.h"

#include <string_view>

namespace Softphone::Contacts
{
// The photo of a card: the decoded image of an inline one, else the PHOTO text (such as a URI). A value the caller
// provides and reads back.
struct VCardPhoto
{
    AvatarImage image;
    qor::string photoText;
};

// The contact record of the card; empty (no keys) when a line cannot be read or an address has not 7 items. The
// record depends on the text alone (each thread keeps only the storage of its scratch): any thread may call it.
qor::json::dict parseVCard(qor::array_const_ref<char> text, VCardPhoto& photo);
// A text that a reader of many cards adds to each record under a key that no card gives.
struct VCardAddedText
{
    std::string_view key;
    qor::array_const_ref<char> value;
};

// What a reader of many cards adds to each record as it is built, so that no key is inserted later: the texts,
// sorted by key; the "avatar" key, null when the card has no photo; room for `room` more keys.
struct VCardAdditions
{
    qor::array_const_ref<VCardAddedText> texts;
    bool avatarKey = false;
    int32_t room = 0;
};

// The same with the record's texts and lists carved from the carver, which a reader of many cards shares, and the
// additions in their places.
qor::json::dict parseVCard(qor::array_const_ref<char> text, VCardPhoto& photo, qor::block_carver& carver,
                           const VCardAdditions& additions);
} // namespace Softphone::Contacts

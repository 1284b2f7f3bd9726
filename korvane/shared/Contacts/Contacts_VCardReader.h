// The reader of one vCard as a CardDAV server sends it: a contact record and the card's inline photo.
#pragma once

#include "Contacts/Contacts_Block.h"
#include "core/qor_array_ref.h"
#include "core/qor_block_cache.h"
#include "core/qor_string.h"
#include "text/qor_json.h"

namespace Softphone::Contacts
{
// The photo of a card: the decoded image of an inline one, else the PHOTO text (such as a URI). A value the caller
// provides and reads back.
struct VCardPhoto
{
    AvatarImage image;
    qor::string photoText;
};

// The contact record of the card; empty (no keys) when a line cannot be read or an address has not 7 items. No
// state: any thread may call it.
qor::json::dict parseVCard(qor::array_const_ref<char> text, VCardPhoto& photo);
// The same with the record's texts and lists carved from the carver, which a reader of many cards shares, and room
// in its fields' block for `room` more keys that the caller adds.
qor::json::dict parseVCard(qor::array_const_ref<char> text, VCardPhoto& photo, qor::block_carver& carver, int32_t room);
} // namespace Softphone::Contacts

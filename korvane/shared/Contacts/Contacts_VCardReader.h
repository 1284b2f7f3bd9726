// The reader of one vCard as a CardDAV server sends it: a contact record and the card's inline photo.
#pragma once

#include "Contacts/Contacts_Block.h"
#include "core/qor_array_ref.h"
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
} // namespace Softphone::Contacts

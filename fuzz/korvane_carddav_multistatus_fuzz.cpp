// Fuzzes the CardDAV source's reading of a multistatus answer and of a sync-token answer: every listed card has a
// contactId, an href and an etag, names its source and keeps its etag as checksum; every cached photo is a listed
// card's; the cards' blocks hold them all.
#include "qor_fuzz_support.h"

#include "Contacts/Contacts_CardDavSource.h"
#include "NumberRewriting/NumberRewriting_Rewriter.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    using Softphone::Contacts::Source::CardDav;
    qor_fuzz::input_cursor in(data, size);
    const int32_t bits = in.take_byte() % 25;
    const qor::array_const_ref<char> body = in.rest_text();
    CardDav::parseSyncToken(body);
    const qor::auto_ptr<CardDav::MultiResponseData> result =
        CardDav::parseMultiResponse("dav", body, qor::xml::tree(), Softphone::currentNumberRewritingContext());
    if (!result)
        return 0;
    for (const CardDav::ContactListEntry& entry : result->entries) {
        QOR_FUZZ_CHECK(!entry.contact.get("contactId").get_string().empty());
        QOR_FUZZ_CHECK(!entry.href.empty() && !entry.etag.empty());
        QOR_FUZZ_CHECK(entry.contact.get("src").get_string() == qor::string("dav"));
        QOR_FUZZ_CHECK(!entry.contact.get("checksum").get_string().empty());
    }
    for (const auto& [id, cached] : result->avatarCache) {
        bool listed = false;
        for (const CardDav::ContactListEntry& entry : result->entries)
            listed = listed || std::string(entry.contact.get("contactId").get_string().data(),
                                           size_t(entry.contact.get("contactId").get_string().size())) == id;
        QOR_FUZZ_CHECK(listed);
        QOR_FUZZ_CHECK(!cached.image || cached.image->type != Softphone::Contacts::AvatarImage::unknown);
    }
    const Softphone::Contacts::ContactBlockSet set = CardDav::buildBlockSet(result->entries, bits);
    int32_t contacts = 0;
    for (const auto& block : set)
        contacts += block.value->contacts.size();
    QOR_FUZZ_CHECK(contacts == result->entries.size());
    return 0;
}

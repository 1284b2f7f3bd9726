// The web-service source's conversion on its own, for the tests, the fuzz targets and the benchmarks: the queries
// answer nothing, the settings are given, and the rewriters it builds are counted.
#pragma once

#include "Contacts/Contacts_WebServiceSource.h"
#include "NumberRewriting/NumberRewriting_Rewriter.h"
#include "text/qor_bson.h"

#include <cstdint>
#include <initializer_list>
#include <utility>

namespace Softphone::Contacts::test
{
// The rules of the tests: a leading "00" becomes "+".
inline qor::xml::tree plusRewritingRules()
{
    qor::xml::tree rules;
    rules.parse("<rewriting><rule><conditions><condition type=\"startsWith\" param=\"00\"/></conditions>"
                "<actions><action type=\"replace\" param=\"+\"/></actions></rule></rewriting>");
    return rules;
}

// Settings with the path and the keyword mapping, response key to contact key, in that order.
inline Source::WebService::Settings settingsWith(const char* xPath,
                                                 std::initializer_list<std::pair<const char*, const char*>> mapping)
{
    Source::WebService::Settings settings;
    settings.xPath = xPath;
    for (const auto& [from, to] : mapping)
        settings.keywordMapping.push_back({qor::stable_string::intern(from), qor::stable_string::intern(to)});
    return settings;
}

// On the loop's thread, owned by the test.
class WsConversion : public Source::WebService
{
public:
    explicit WsConversion(Settings settings = {}, qor::xml::tree rules = plusRewritingRules()) : WebService("ws")
    {
        setSettings(std::move(settings));
        setRewritingRules(std::move(rules));
    }

    mutable int32_t rewritersMade = 0;

    bool queryTotalContactCount(const ContactBlockChecksums&, CountCallback) override { return false; }
    bool queryContactChecksums(const ContactBlockChecksums&, const ContactBlockIds&, ChecksumsCallback) override
    {
        return false;
    }
    bool queryContactBlocks(const ContactBlockIds&, BlocksCallback) override { return false; }
    bool queryAvatar(const qor::json::dict&, AvatarCallback) override { return false; }
    void cancelRequest() override {}
    void cancelAvatarRequests() override {}
    bool isRequestPending() const override { return false; }
    bool isAvatarRequestPending() const override { return false; }
    void setActive(bool) override {}

    // The document of the BSON bytes; false when they do not decode.
    static bool decode(const qor::array<unsigned char>& bytes, qor::json::value& document)
    {
        return qor::bson::decode(bytes, document);
    }
    // What every conversion gives, whatever the answer: one member "contacts" holding records, each with a text
    // "displayName", a 16-digit "checksum" and no integer "contactId", whose entries have a non-empty text "type"
    // and text "uri" and "entryId". The number of records, or -1 when the bytes are not of that form.
    static int32_t recordsIn(const qor::array<unsigned char>& bytes)
    {
        qor::json::value document;
        if (!decode(bytes, document) || document.get_dict().size() != 1)
            return -1;
        const qor::json::value& contacts = document.get_dict().get("contacts");
        if (contacts.kind() != qor::json::value_kind::array)
            return -1;
        for (const qor::json::value& item : contacts.get_array()) {
            const qor::json::dict& contact = item.get_dict();
            if (item.kind() != qor::json::value_kind::dict ||
                contact.get("displayName").kind() != qor::json::value_kind::string ||
                contact.get("checksum").get_string().size() != 16 ||
                contact.get("contactId").kind() == qor::json::value_kind::integer)
                return -1;
            for (const qor::json::value& element : contact.get("contactEntries").get_array()) {
                const qor::json::dict& entry = element.get_dict();
                if (entry.get("type").get_string().empty() ||
                    entry.get("uri").kind() != qor::json::value_kind::string ||
                    entry.get("entryId").kind() != qor::json::value_kind::string)
                    return -1;
            }
        }
        return contacts.get_array().size();
    }

protected:
    qor::auto_ptr<NumberRewriting::Rewriter> makeNumberRewriter() const override
    {
        ++rewritersMade;
        return WebService::makeNumberRewriter();
    }
};
} // namespace Softphone::Contacts::test

// The contact source "ws": a provisioned web service's contact list, and the conversion of its answers, JSON or
// XML, into contact records and the BSON bytes of the cache file.
#pragma once

#include "Contacts/Contacts_Source.h"
#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_pair.h"
#include "core/qor_stable_string.h"
#include "core/qor_string.h"
#include "text/qor_json.h"
#include "text/qor_xml_tree.h"

namespace NumberRewriting
{
class Rewriter;
}

namespace Softphone::Contacts::Source
{
// The web-service contact source, made and owned by the contact store, on the loop thread. Its conversion of an
// answer never fails: what cannot be read as contacts gives none.
class WebService : public Base
{
public:
    // What steers the download and the conversion of its answer. A value.
    struct Settings
    {
        // The path of the contacts' parent in an XML answer, "/"-separated below the document element.
        qor::string xPath;
        // The element name of one contact in an XML answer.
        qor::string nodeName = "contact";
        // Response key to contact key, each response key once, in insertion order; applied to the keys of
        // contacts and of their entries.
        qor::array<qor::pair<qor::stable_string, qor::stable_string>> keywordMapping;
        // Writes the "[WSCONTACT_DEBUG]" lines.
        bool debugLogging = false;
    };

    explicit WebService(const qor::string& name);
    ~WebService() override;

    const Settings& settings() const noexcept { return mSettings; }

    // The BSON bytes of {"contacts": [records]} for a JSON answer, whose "contacts" array holds them.
    qor::array<unsigned char> bsonFromResponse(const qor::json::dict& root) const;
    // The same for an XML answer, the contacts found by `xPath` and `nodeName`.
    qor::array<unsigned char> bsonFromResponse(const qor::xml::tree& root) const;
    // Appends the contacts of an XML answer to output's "contacts" array, made one when it is not.
    void contactsFromResponse(qor::json::dict& output, const qor::xml::tree& root) const;
    // One contact, its keys mapped, before its numbers are rewritten and it is normalized.
    qor::json::dict contactFromJson(const qor::json::dict& object) const;
    qor::json::dict contactFromXml(const qor::xml::tree& element) const;
    // The "contactEntries" of one contact: entries without a "uri" dropped, "type" "tel" by default, and an
    // "entryId" where none came.
    qor::json::array contactEntriesFromJson(const qor::json::array& entries) const;
    qor::json::array contactEntriesFromXml(const qor::xml::tree& entries) const;
    // "displayName" from the first and last names or the company when it is empty, an integer "contactId" as text,
    // and the checksum.
    static void normalizeContact(qor::json::dict& contact);

protected:
    void setSettings(Settings settings) { mSettings = std::move(settings); }
    // The rewriter of one conversion, loaded with the source's rules; called once per converted answer.
    virtual qor::auto_ptr<NumberRewriting::Rewriter> makeNumberRewriter() const;

private:
    // The contact key of a response key: its mapping, else itself.
    qor::array_const_ref<char> mappedKey(qor::array_const_ref<char> key) const noexcept;

    Settings mSettings;
};
} // namespace Softphone::Contacts::Source

/*
 * Downloads Office 365 contacts folder by folder and turns them into the contact records of the
 * repository. refresh() first learns the default folder's id, then hands over to the base
 * communicator's pass, which gets its addresses and delta links from the account manager through
 * the overrides here. The processor works on the results: process() builds a new list,
 * processDiff() applies changes to a stored one. Both convert contacts through Converter, so
 * cloned and pulled contacts are treated alike.
 */
#include "Contacts/Contacts_Office365Communicator.h"

#include "Contacts/Contacts_Block.h"
#include "Contacts/Contacts_SourceShared.h"
#include "Logging/Logging_Facility.h"
#include "NumberRewriting/NumberRewriting_Rewriter.h"
#include "OAuth/OAuth_Office365AccountManager.h"
#include "PreferenceKeys/PreferenceKeys_KeysBase.h"
#include "Softphone/Softphone_Engine.h"
#include "WebService/WebService_Agent.h"
#include "WebService/WebService_Response.h"
#include "core/qor_format.h"
#include "core/qor_incident.h"

#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Softphone::Contacts
{
namespace
{
using text = qor::array_const_ref<char>;
using qor::json::value_kind;

// The ids count up within one contact: the first entry gets "0", the third "2".
void addEntry(qor::json::dict& contact, text type, text uri, text label)
{
    qor::json::array& entries = contact["contactEntries"].as_array();
    qor::json::dict added;
    added["entryId"] = qor::formatted("%{}", entries.size());
    added["type"] = qor::string(type);
    added["uri"] = qor::string(uri);
    if (!label.empty())
        added["label"] = qor::string(label);
    entries.push_back(std::move(added));
}

// The view points into the string's own characters, so the string must stay unchanged as long as
// the view serves as a map key.
std::string_view viewOf(const qor::string& s)
{
    return {s.data(), size_t(s.size())};
}

// Converts, rewrites and completes one Graph contact; false when completion gave it no display name.
class Converter
{
public:
    // Loads the rules once, so that one Converter serves a whole result. It keeps references to
    // the processor and the rewriting context, and both must outlive it.
    Converter(const Office365ContactProcessor& processor, const qor::xml::tree& rules)
        : mProcessor(processor), mContext(currentNumberRewritingContext())
    {
        mRewriter.load(rules);
    }
    bool operator()(const qor::json::dict& item, qor::json::dict& contact) const
    {
        contact = mProcessor.convertContact(item);
        // Rewriting needs the entries that convertContact() has just made, and completion comes
        // last so that it sees the rewritten numbers.
        rewriteContactNumbers(mRewriter, mContext, contact);
        Source::completeContact(contact);
        return contact.get("displayName").kind() == value_kind::string;
    }

private:
    const Office365ContactProcessor& mProcessor;
    NumberRewriting::Rewriter mRewriter;
    const NumberRewriting::Context& mContext;
};
} // namespace

Office365ContactsCommunicator::Office365ContactsCommunicator(OAuth::Office365AccountManager& accountManager,
                                                             CallbackReceiver& receiver, AgentFactory agents)
    : Office365Communicator(accountManager, receiver), mAgents(std::move(agents))
{
}

Office365ContactsCommunicator::~Office365ContactsCommunicator()
{
    // The agents may come from the factory's owner, which may go right after.
    stopAll();
}

qor::auto_ptr<WebService::Agent> Office365ContactsCommunicator::createAgent(const WebService::Request& request,
                                                                            text accountId)
{
    return mAgents ? mAgents(request, accountId) : Office365Communicator::createAgent(request, accountId);
}

qor::string Office365ContactsCommunicator::getInitialLink(text folderId) const
{
    return accountManager().getContactsLink(folderId);
}

qor::string Office365ContactsCommunicator::getNodesLink() const
{
    return accountManager().getContactFoldersLink();
}

Office365ContactsCommunicator::DeltaLinks Office365ContactsCommunicator::getDeltaLinks() const
{
    return accountManager().getContactsDeltaLinks();
}

void Office365ContactsCommunicator::storeDeltaLink(text folderId, text link)
{
    accountManager().storeContactsDeltaLink(folderId, link);
}

void Office365ContactsCommunicator::resetDeltaLinks()
{
    accountManager().resetContactsDeltaLinks();
}

bool Office365ContactsCommunicator::refresh(Completion callback)
{
    // The base's pass starts from the answer and not here, because getExtraNodeId() must give the
    // default folder's id by then.
    start(makeRequest(
        {}, accountManager().getContactsParentFolderLink(),
        [this, callback](const ResponseMessage& message) { onDefaultFolder(message, callback); }, false));
    return true;
}

// Takes the id from the first item that has a "parentFolderId". If none has, mDefaultFolderId
// keeps its former value, the miss is logged and the pass runs all the same.
void Office365ContactsCommunicator::onDefaultFolder(const ResponseMessage& message, const Completion& callback)
{
    bool found = false;
    for (const qor::json::value& item : message.data.get("value").get_array())
        if (const qor::json::value* parent = item.get_dict().find("parentFolderId")) {
            mDefaultFolderId = parent->get_string();
            found = true;
            break;
        }
    if (!found)
        if (qor::incident::hidden::log log = qor::incident::log_error(QOR_LOCATION); log.entry)
            log.message("Could not find parent folder id!").attribute("Communicator", getName());
    Office365Communicator::refresh(callback);
}

void Office365ContactsCommunicator::onUnsuccessfulResponse(WebService::Response& response)
{
    // The links are gone with a rejected one: a pull from the initial addresses would merge the present contacts
    // and never report those deleted meanwhile, so the next download is a clone.
    const qor::string& status = response.getStatusCode();
    // Other status codes, such as 503, leave the flag as it is.
    if (status == text("400") || status == text("410"))
        if (PreferenceKeys::Keys* keys = accountManager().engine().getPreferenceKeys())
            keys->office365.office365IsCloned.set(false);
    Office365Communicator::onUnsuccessfulResponse(response);
}

Office365ContactProcessor::Office365ContactProcessor(const qor::small_string_map<>& fieldMap) : mFieldMap(fieldMap) {}

// Translates each key with the field map before choosing how to convert it. Phones, emails, postal
// addresses and the birthday are handled by name, with or without a map entry; other keys are
// copied only if mapped, so unknown Graph fields do not reach the record.
qor::json::dict Office365ContactProcessor::convertContact(const qor::json::dict& item) const
{
    qor::json::dict contact;
    for (const qor::json::dict::entry& entry : item) {
        const text key = entry.key;
        const qor::json::value& value = entry.value;
        // An index equal to the map's size means that the key has no entry.
        const int32_t mapped = mFieldMap.find_index(key);
        const bool inMap = mapped < mFieldMap.size();
        const text name = inMap ? text(mFieldMap.at(mapped).value.view()) : key;
        if (name == text("homePhones") || name == text("businessPhones")) {
            // Three numbers, one of them empty, give two "tel" entries without a label.
            for (const qor::json::value& number : value.get_array())
                if (number.kind() == value_kind::string && !number.get_string().empty())
                    addEntry(contact, "tel", number.get_string(), {});
        } else if (name == text("mobilePhone")) {
            if (value.kind() == value_kind::string && !value.get_string().empty())
                addEntry(contact, "tel", value.get_string(), "mobile");
        } else if (name == text("emailAddresses")) {
            for (const qor::json::value& address : value.get_array())
                addEntry(contact, "email", address.get_dict().get("address").get_string(), {});
        } else if (name == text("homeAddress") || name == text("businessAddress") || name == text("otherAddress")) {
            const qor::json::dict& a = value.get_dict();
            // Tested before the array is asked for, so a contact with only empty addresses gets no
            // "contactAddresses" at all.
            if (a.size() == 0)
                continue;
            qor::json::array& addresses = contact["contactAddresses"].as_array();
            qor::json::dict added;
            added["addressId"] = qor::formatted("%{}", addresses.size());
            added["street"] = a.get("street").get_string();
            added["city"] = a.get("city").get_string();
            added["country"] = a.get("countryOrRegion").get_string();
            added["zip"] = a.get("postalCode").get_string();
            added["label"] = qor::string(name == text("homeAddress")       ? "home"
                                         : name == text("businessAddress") ? "business"
                                                                           : "other");
            addresses.push_back(std::move(added));
        } else if (name == text("birthday")) {
            // A value that yields no date leaves "birthday" unset rather than empty.
            if (qor::string date = Source::dateOfDateTime(value.get_string()); !date.empty())
                contact["birthday"] = std::move(date);
        } else if (inMap && value.kind() != value_kind::null) {
            // A null is not copied, so the field stays absent from the record.
            contact[name] = value;
        }
    }
    return contact;
}

qor::json::dict Office365ContactProcessor::process(const qor::json::dict& result, const qor::xml::tree& rules) const
{
    const qor::json::array& items = result.get("value").get_array();
    Logging::log(qor::formatted("Office365ContactProcessor::process - processing %{} contacts\n", items.size()));
    qor::json::dict output;
    qor::json::array& contacts = output["contacts"].as_array();
    contacts.reserve(items.size());
    const Converter convert(*this, rules);
    for (const qor::json::value& item : items) {
        if (item.kind() != value_kind::dict)
            continue;
        qor::json::dict contact;
        // A contact left without a display name is dropped, so the output can be shorter than the
        // result.
        if (convert(item.get_dict(), contact))
            contacts.push_back(std::move(contact));
    }
    return output;
}

// Applies the changes in their order, so that a later change of an id acts on what an earlier one
// left. True means that the result had items, not that a record differs: removing an unknown id
// still gives true.
bool Office365ContactProcessor::processDiff(const qor::json::dict& result, qor::json::dict& list,
                                            const qor::xml::tree& rules) const
{
    const qor::json::array& items = result.get("value").get_array();
    if (items.empty())
        return false;
    Logging::log(qor::formatted("Office365ContactProcessor::processDiff - processing %{} changes\n", items.size()));
    qor::json::array& contacts = list["contacts"].as_array();
    const Converter convert(*this, rules);

    // The places of each changed id in the list, found in one pass rather than one search per change; a removal
    // leaves a gap filled at the end, so the indices stay valid and the order is the one removals in turn give.
    std::unordered_map<std::string_view, std::vector<int32_t>> places;
    // The keys are views into the id strings of result, which stays unchanged during the call.
    // Only changed ids become keys, so the map grows with the changes and not with the list.
    for (const qor::json::value& item : items)
        if (const qor::json::value* id = item.get_dict().find("id"); id && id->kind() == value_kind::string)
            places.try_emplace(viewOf(id->get_string()));
    for (int32_t i = 0; i < contacts.size(); ++i) {
        const qor::json::value* id = contacts[i].get_dict().find("contactId");
        if (!id || id->kind() != value_kind::string)
            continue;
        // The indices are collected in rising order, so back() is the last record of an id.
        if (auto found = places.find(viewOf(id->get_string())); found != places.end())
            found->second.push_back(i);
    }
    std::vector<bool> removed(size_t(contacts.size()), false);
    for (const qor::json::value& item : items) {
        if (item.kind() != value_kind::dict)
            continue;
        const qor::json::dict& change = item.get_dict();
        const qor::json::value* id = change.find("id");
        // Stays null for a change without a string id: a removal then does nothing, and a contact
        // is appended without being tracked.
        std::vector<int32_t>* at = nullptr;
        if (id && id->kind() == value_kind::string)
            at = &places[viewOf(id->get_string())];
        // With one id at places 2 and 5, a first removal takes 5 and a second takes 2; a contact
        // coming between them would replace the record at 2.
        const int32_t last = at && !at->empty() ? at->back() : -1;
        if (change.find("@removed")) {
            if (last >= 0) {
                removed[size_t(last)] = true;
                at->pop_back();
            }
            continue;
        }
        qor::json::dict contact;
        // If the change yields no display name, a stored record of that id stays as it was.
        if (!convert(change, contact))
            continue;
        if (last >= 0) {
            contacts[last] = std::move(contact);
        } else {
            // A later change in the same result must find the new record. The removed flags grow
            // along with contacts, because the two are read by the same index.
            if (at)
                at->push_back(contacts.size());
            contacts.push_back(std::move(contact));
            removed.push_back(false);
        }
    }
    // Moves the kept records down over the gaps: with A, B, C, D and B removed, C goes to place 1,
    // D to place 2, and the one place left at the end is erased.
    int32_t kept = 0;
    for (int32_t i = 0; i < contacts.size(); ++i)
        if (!removed[size_t(i)]) {
            if (kept != i)
                contacts[kept] = std::move(contacts[i]);
            ++kept;
        }
    if (kept < contacts.size())
        contacts.erase(kept, contacts.size() - kept);
    return true;
}

// The list is moved into the encoder, so the caller must not use its contents afterwards.
qor::array<unsigned char> Office365ContactProcessor::serialize(qor::json::dict&& list)
{
    return Source::bsonOf(std::move(list));
}
} // namespace Softphone::Contacts

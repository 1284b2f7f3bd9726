// The Office 365 contacts over Microsoft Graph: the communicator that downloads every contact folder (the default
// one found first) with per-folder delta links, and the processor that turns Graph contacts into contact records.
#pragma once

#include "Communication/Communication_Office365Communicator.h"
#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_small_string_map.h"
#include "core/qor_string.h"
#include "text/qor_json.h"
#include "text/qor_xml_tree.h"

namespace Softphone::Contacts
{
// The Graph communicator of the contact folders: addresses and delta links through the Office 365 account manager,
// the default folder (which Graph does not list) found before each pass. A pull that Graph rejects with 400 or 410
// leaves the source not cloned, so that the next download replaces the repository. Owned by the Office 365
// source; on the engine's main thread.
class Office365ContactsCommunicator : public Communication::Office365Communicator
{
public:
    using AgentFactory =
        qor::callback<qor::auto_ptr<WebService::Agent>(const WebService::Request&, qor::array_const_ref<char>)>;

    // An empty factory makes the engine's agents.
    Office365ContactsCommunicator(OAuth::Office365AccountManager& accountManager, CallbackReceiver& receiver,
                                  AgentFactory agents = {});
    ~Office365ContactsCommunicator() override;

    // Asks for the default folder, then runs the base's pass over the listed folders and that one.
    bool refresh(Completion callback) override;
    const qor::string& defaultFolderId() const noexcept { return mDefaultFolderId; }

protected:
    qor::string getInitialLink(qor::array_const_ref<char> folderId) const override;
    qor::string getNodesLink() const override;
    DeltaLinks getDeltaLinks() const override;
    void storeDeltaLink(qor::array_const_ref<char> folderId, qor::array_const_ref<char> link) override;
    void resetDeltaLinks() override;
    qor::string getExtraNodeId() const override { return mDefaultFolderId; }
    void onUnsuccessfulResponse(WebService::Response& response) override;
    qor::string getName() const override { return "Contacts"; }
    qor::auto_ptr<WebService::Agent> createAgent(const WebService::Request& request,
                                                 qor::array_const_ref<char> accountId) override;

private:
    void onDefaultFolder(const ResponseMessage& message, const Completion& callback);

    AgentFactory mAgents;
    qor::string mDefaultFolderId;
};

// Graph contacts to contact records: a whole list after a clone, changes applied to a stored list after a pull.
// Stateless past its field map; one per source, on the main thread.
class Office365ContactProcessor
{
public:
    // Graph key to contact key.
    explicit Office365ContactProcessor(const qor::small_string_map<>& fieldMap);

    // {"contacts": [records]} of the result's "value" dictionaries.
    qor::json::dict process(const qor::json::dict& result, const qor::xml::tree& rules) const;
    // The result's changes applied to list's "contacts": "@removed" removes the last record of the id, another
    // item replaces it or is appended. False, the list unchanged, when the result has no items.
    bool processDiff(const qor::json::dict& result, qor::json::dict& list, const qor::xml::tree& rules) const;
    qor::json::dict convertContact(const qor::json::dict& item) const;
    static qor::array<unsigned char> serialize(qor::json::dict&& list);

private:
    qor::small_string_map<> mFieldMap;
};
} // namespace Softphone::Contacts

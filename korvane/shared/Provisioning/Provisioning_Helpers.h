// The parts of a provisioning document that are no settings: its files and property lists saved below the data
// folder, its network keys, and small questions about a document.
#pragma once

#include "WebService/WebService_Request.h"
#include "core/qor_array_map.h"
#include "core/qor_array_ref.h"
#include "core/qor_rb_tree_map.h"
#include "core/qor_string.h"
#include "net/qor_net_communicator2.h"
#include "text/qor_xml_tree.h"

#include <cstdint>

namespace Softphone::Provisioning
{
// The network access that a document's network keys reach at once: the downloader's at first provisioning. Owned by
// the caller of processDocument; main thread.
class NetworkSettings
{
public:
    virtual ~NetworkSettings() = default;
    // The text of "trustedRootCerts".
    virtual void setTrustedRootCertificates(qor::array_const_ref<char> certificates) = 0;
    // The text of "customDnsServers".
    virtual void setCustomDnsServers(qor::array_const_ref<char> servers) = 0;
    // Peers' certificates are no longer checked.
    virtual void clearCertificateVerifier() = 0;
};

// The communicator's DNS servers from a list ("system", "root", addresses with an optional port, "," between them),
// set only when it differs from the current one.
void applyCustomDnsServers(qor::network::communicator2& communicator, qor::array_const_ref<char> servers);
// The communicator's trusted roots: the "CERTIFICATE" and "TRUSTED CERTIFICATE" blocks of the text.
void applyTrustedRootCertificates(qor::network::communicator2& communicator, qor::array_const_ref<char> certificates);

// A document's network keys applied straight to a communicator, as no engine context runs: its verifier cleared
// accepts every chain. Main thread; its maker owns it, and the communicator outlives it.
class CommunicatorNetworkSettings : public NetworkSettings
{
public:
    explicit CommunicatorNetworkSettings(qor::network::communicator2& communicator) : mCommunicator(communicator) {}
    void setTrustedRootCertificates(qor::array_const_ref<char> certificates) override;
    void setCustomDnsServers(qor::array_const_ref<char> servers) override;
    void clearCertificateVerifier() override;

private:
    qor::network::communicator2& mCommunicator;
};

// How a provisioning document locks the application out.
enum class LockState : int32_t
{
    Unlocked = 0,
    // The root's "versionLockState" is neither missing, empty nor "UNLOCKED".
    Locked = 1,
    // The preference key "desktopEnabled" is missing or not "1".
    PlatformLocked = 2,
};

// The initial-provisioning configuration of a first start. A value.
struct InitialProvisioning
{
    bool isBsft = false;
    WebService::Request initialProvisioning;
    WebService::Request initialGlobalProvisioning;
    qor::string bsftDeviceProfile;
    qor::string bsftConfigFileName;
};

// Every function runs on the main thread and keeps no state.

// Hands the network keys to the network access when there is one ("verifyCerts" "0" clears its verifier, with a
// Warning incident), adds the defaults as "prop"s of the first "prefKeys" in key order, then saves the files and the
// property lists; true when both saved everything.
bool processDocument(const qor::rb_tree_map<qor::string, qor::string>& prefKeyDefaults, qor::xml::tree& document,
                     NetworkSettings* network);
// Replaces the folder "provisioned" of the data folder by the document's "file" children, which leave the document;
// a file whose path leaves the folder is not written. False when some file was not saved.
bool saveProvisionedFiles(qor::xml::tree& document);
// Replaces the folder "plists" of the data folder by the document's "plist" children, each "<tag>.plist", which leave
// the document; a tag that names no plain file there ("/", "\", NUL, "." or "..") is not saved. False when some
// list was not saved, or at once when the folder cannot be made.
bool savePlists(qor::xml::tree& document);
// The text of "modifications"/"prefKeys"/<name>, else the "default" of the first "prefKeys"/"prop" of that name; false,
// the output untouched, when neither gives one.
bool prefKeyValue(const qor::xml::tree& document, qor::array_const_ref<char> name, qor::string& out);
// The text of "conferencing"/"prefKeys"/<name>.
bool conferencingPrefKeyValue(const qor::xml::tree& document, qor::array_const_ref<char> name, qor::string& out);
LockState lockState(const qor::xml::tree& document);
// The first element named "account", depth first from the root itself; null when none.
const qor::xml::tree* findAccount(const qor::xml::tree& tree);
// Read from the direct children of the tree; a missing key reads as empty.
InitialProvisioning readInitialProvisioning(const qor::xml::tree& tree);
bool hasInitialProvisioning(const InitialProvisioning& initial) noexcept;
bool hasInitialGlobalProvisioning(const InitialProvisioning& initial) noexcept;
} // namespace Softphone::Provisioning

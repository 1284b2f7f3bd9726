#include "Provisioning/Provisioning_Helpers.h"

#include "PreferenceKeys/PreferenceKeys_ProvisionedValue.h"
#include "Softphone/Softphone_Folders.h"
#include "Softphone/Softphone_Incident.h"
#include "Softphone/Softphone_Platform.h"
#include "core/qor_base64.h"
#include "core/qor_format.h"
#include "core/qor_str_utils.h"
#include "crypto/qor_certificate_store.h"
#include "files/qor_filesystem2_common.h"
#include "files/qor_filesystem2_platform.h"
#include "net/qor_net_dns.h"

#include <algorithm>

namespace Softphone::Provisioning
{
namespace
{
using view = qor::array_const_ref<char>;
using qor::incident::level;

qor::filesystem2::path dataFolder(const char16_t* name)
{
    return Folders::data(Platform::applicationId()) / name;
}

// The folder and everything below it; a link standing at its name goes itself, never what it points at. What
// cannot go stays, unreported.
void removeFolder(const qor::filesystem2::path& folder)
{
    qor::filesystem2::folder::remove_recursively(folder, {});
    const qor::string native = folder.to_native();
    qor::filesystem2::remove_folder_result::value folderGone = qor::filesystem2::remove_folder_result::success;
    qor::filesystem2::remove_folder(native, &folderGone);
    qor::filesystem2::remove_file_result::value linkGone = qor::filesystem2::remove_file_result::success;
    qor::filesystem2::remove_file(native, &linkGone);
}

void report(level severity, view pattern, view argument)
{
    Incident::report(QOR_LOCATION, severity, qor::formatted(pattern, argument));
}

// The root's children of the name, each moved out into the callback's work copy; the emptied elements then go.
template <typename Save>
bool takeChildren(qor::xml::tree& document, view name, Save&& save)
{
    bool result = true;
    for (qor::xml::tree& child : document.children) {
        if (child.name != name)
            continue;
        qor::xml::tree work;
        work.swap(child);
        if (!save(work))
            result = false;
    }
    document.children.erase_by_name({});
    return result;
}

// Whether the path, its root dropped, stays inside the folder it is put under.
bool staysInside(const qor::filesystem2::path& relative)
{
    if (!relative.is_valid())
        return false;
    for (const qor::wstring& component : relative.components)
        if (component == qor::array_const_ref<char16_t>(u".."))
            return false;
    return true;
}

bool saveFile(const qor::filesystem2::path& folder, const qor::xml::tree& file)
{
    const view text = file.attributes.get("path").value;
    qor::filesystem2::path relative;
    relative.parse_utf8(text);
    if (relative.root != qor::filesystem2::path::root_kind::none) {
        report(level::warning, "Absolute path for provisioned file %{}, forced to relative", text);
        relative.root = qor::filesystem2::path::root_kind::none;
        relative.root_name.clear();
    }
    if (!staysInside(relative))
        return false;
    qor::filesystem2::path target = folder;
    for (const qor::wstring& component : relative.components)
        target = std::move(target) / component;
    qor::filesystem2::create_folders_result::value made = qor::filesystem2::create_folders_result::success;
    qor::filesystem2::create_parent_folders(target, &made);
    if (made != qor::filesystem2::create_folders_result::success) {
        report(level::error, "Failed to create directory for provisioned file %{}", text);
        return false;
    }
    qor::array<unsigned char> bytes;
    if (view::equals_nocase(file.attributes.get("encoding").value, "base64")) {
        if (qor::base64::append_decoded(bytes, file.text, qor::base64::standard_alphabet) != file.text.size()) {
            report(level::error, "Failed to decode provisioned file %{}", text);
            return false;
        }
    } else {
        bytes.assign(qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(file.text.data()),
                                                         file.text.size()));
    }
    if (!qor::filesystem2::file::save_atomically(target.to_native(), bytes)) {
        report(level::error, "Failed to save provisioned file %{}", text);
        return false;
    }
    return true;
}

// A tag names a plain file inside the folder.
bool isPlainName(view tag)
{
    if (tag == view(".") || tag == view(".."))
        return false;
    for (const char c : tag)
        if (c == '/' || c == '\\' || c == '\0')
            return false;
    return true;
}

// The first child of the name, added at the end when there is none.
qor::xml::tree& firstChild(qor::xml::tree& parent, view name)
{
    const int32_t index = parent.children.find_next(name, -1);
    return index >= 0 ? parent.children[index] : parent.children.add(qor::stable_string::intern(name));
}

// The text of <first>/"prefKeys"/<name>, when each step is there.
bool prefKeysChild(const qor::xml::tree& document, view first, view name, qor::string& out)
{
    const qor::xml::tree* keys = document.children.find_path(first, "prefKeys");
    if (!keys)
        return false;
    const int32_t index = keys->children.find_next(name, -1);
    if (index < 0)
        return false;
    out = keys->children[index].text;
    return true;
}

qor::string childText(const qor::xml::tree& tree, view name)
{
    return qor::string(tree.children.get(name).text);
}
} // namespace

void applyCustomDnsServers(qor::network::communicator2& communicator, qor::array_const_ref<char> list)
{
    qor::array<qor::network::address> servers;
    for (const qor::string& piece : qor::split(list, ",", -1, true)) {
        const view text = view(piece).trim();
        if (text.empty())
            continue;
        if (view::equals_nocase(text, "system")) {
            qor::array<qor::network::address> system;
            communicator.get_system_name_servers(system);
            for (qor::network::address& server : system) {
                if (server.port == 0)
                    server.port = 53;
                servers.push_back(std::move(server));
            }
        } else if (view::equals_nocase(text, "root")) {
            qor::network::dns::append_root_nameservers(servers);
        } else if (qor::network::address parsed = qor::network::address::parse(text, 53); parsed.has_ip()) {
            servers.push_back(std::move(parsed));
        }
    }
    const qor::array<qor::network::address>& current = communicator.current_settings().name_servers;
    if (!std::equal(servers.begin(), servers.end(), current.begin(), current.end()))
        communicator.set_dns_servers(servers);
}

void applyTrustedRootCertificates(qor::network::communicator2& communicator, qor::array_const_ref<char> certificates)
{
    using qor::public_key_cryptography::certificate_store;
    auto store = qor::make_shared<qor::network::communicator2::guarded_store>();
    certificate_store::collection& trusted = store->lock()->collection_for(
        certificate_store::purpose_name(certificate_store::trusted_tls_server_certificates));
    certificate_store::add_pem_bundle(trusted, certificates);
    communicator.set_certificate_store(std::move(store));
}

void CommunicatorNetworkSettings::setTrustedRootCertificates(qor::array_const_ref<char> certificates)
{
    applyTrustedRootCertificates(mCommunicator, certificates);
}

void CommunicatorNetworkSettings::setCustomDnsServers(qor::array_const_ref<char> servers)
{
    applyCustomDnsServers(mCommunicator, servers);
}

void CommunicatorNetworkSettings::clearCertificateVerifier()
{
    mCommunicator.certificate_verifier = qor::network::communicator2::verifier_callback(
        [](const qor::network::address&, const qor::network::communicator2::certificate_chain&) { return true; });
}

bool processDocument(const qor::rb_tree_map<qor::string, qor::string>& prefKeyDefaults, qor::xml::tree& document,
                     NetworkSettings* network)
{
    if (network) {
        qor::string value;
        if (prefKeyValue(document, "trustedRootCerts", value))
            network->setTrustedRootCertificates(value);
        if (prefKeyValue(document, "customDnsServers", value))
            network->setCustomDnsServers(value);
        if (prefKeyValue(document, "verifyCerts", value) && value == view("0")) {
            network->clearCertificateVerifier();
            Incident::report(QOR_LOCATION, level::warning, "Provisioning document turned certificate verification off");
        }
    }
    if (!prefKeyDefaults.empty()) {
        qor::xml::tree& keys = firstChild(document, "prefKeys");
        for (const auto& entry : prefKeyDefaults) {
            qor::xml::tree& prop = keys.children.add(qor::stable_string::intern("prop"));
            prop.attributes.set("name", qor::stable_string::intern(entry.key));
            prop.attributes.set("default", qor::stable_string::intern(entry.value));
        }
    }
    const bool files = saveProvisionedFiles(document);
    const bool plists = savePlists(document);
    return files && plists;
}

bool saveProvisionedFiles(qor::xml::tree& document)
{
    const qor::filesystem2::path folder = dataFolder(u"provisioned");
    removeFolder(folder);
    return takeChildren(document, "file", [&](const qor::xml::tree& file) { return saveFile(folder, file); });
}

bool savePlists(qor::xml::tree& document)
{
    const qor::filesystem2::path folder = dataFolder(u"plists");
    removeFolder(folder);
    if (document.children.find_next("plist", -1) < 0)
        return true;
    qor::filesystem2::create_folders_result::value made = qor::filesystem2::create_folders_result::success;
    qor::filesystem2::create_folders(folder, &made);
    if (made != qor::filesystem2::create_folders_result::success) {
        report(level::error, "Failed to create plist directory %{}", folder.to_native());
        return false;
    }
    return takeChildren(document, "plist", [&](qor::xml::tree& plist) {
        const qor::stable_string tag = plist.attributes["tag"].value;
        if (!isPlainName(tag) || !plist.save_file(folder / qor::wstring::from_utf8(qor::formatted("%{}.plist", tag)))) {
            report(level::error, "Failed to save plist %{}", tag);
            return false;
        }
        return true;
    });
}

bool prefKeyValue(const qor::xml::tree& document, qor::array_const_ref<char> name, qor::string& out)
{
    return PreferenceKeys::readProvisionedValue(document, name, out);
}

bool conferencingPrefKeyValue(const qor::xml::tree& document, qor::array_const_ref<char> name, qor::string& out)
{
    return prefKeysChild(document, "conferencing", name, out);
}

LockState lockState(const qor::xml::tree& document)
{
    const view version = document.attributes.get("versionLockState").value;
    if (!version.empty() && version != view("UNLOCKED"))
        return LockState::Locked;
    qor::string enabled;
    if (!prefKeyValue(document, "desktopEnabled", enabled) || enabled != view("1"))
        return LockState::PlatformLocked;
    return LockState::Unlocked;
}

const qor::xml::tree* findAccount(const qor::xml::tree& tree)
{
    if (tree.name == view("account"))
        return &tree;
    for (const qor::xml::tree& child : tree.children)
        if (const qor::xml::tree* found = findAccount(child))
            return found;
    return nullptr;
}

InitialProvisioning readInitialProvisioning(const qor::xml::tree& tree)
{
    InitialProvisioning out;
    out.isBsft = view::equals_nocase(tree.children.get("initialProvisioningType").text, "bsft");
    out.initialProvisioning = WebService::Request::fromSettings(tree, "initialProvisioning");
    out.initialGlobalProvisioning = WebService::Request::fromSettings(tree, "initialGlobalProvisioning");
    out.bsftDeviceProfile = childText(tree, "initialBsftDeviceProfile");
    out.bsftConfigFileName = childText(tree, "initialBsftConfigFileName");
    return out;
}

bool hasInitialProvisioning(const InitialProvisioning& initial) noexcept
{
    return initial.initialProvisioning.valid;
}

bool hasInitialGlobalProvisioning(const InitialProvisioning& initial) noexcept
{
    return initial.initialGlobalProvisioning.valid;
}
} // namespace Softphone::Provisioning

// Fuzzes the processing of a provisioning document: the input is the document's XML, processed with a default key
// and a network access into a data folder made for the run. Whatever paths, tags and encodings the document gives,
// every file written lies below the data folder's "provisioned" or "plists", and no "file" or "plist" child stays.
#include "qor_fuzz_support.h"
#include "qor_test_folder.h"

#include "Provisioning/Provisioning_Helpers.h"
#include "Softphone/Softphone_Folders.h"
#include "Softphone/Softphone_Platform.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace
{
namespace fs = std::filesystem;

struct IgnoredNetwork final : Softphone::Provisioning::NetworkSettings
{
    void setTrustedRootCertificates(qor::array_const_ref<char>) override {}
    void setCustomDnsServers(qor::array_const_ref<char>) override {}
    void clearCertificateVerifier() override {}
};

qor::filesystem2::path pathOf(const fs::path& folder)
{
    qor::filesystem2::path out;
    out.parse_utf8(folder.string().c_str());
    return out;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    qor::xml::tree document;
    if (!document.parse(qor::array_const_ref<char>(reinterpret_cast<const char*>(data), int32_t(size))))
        return 0;
    const qor::test::temp_folder root;
    Softphone::Folders::overrideUserData(pathOf(root.root() / "user"));
    const fs::path dataFolder = Softphone::Folders::data(Softphone::Platform::applicationId()).to_native().c_str();
    qor::rb_tree_map<qor::string, qor::string> defaults;
    defaults.insert(qor::string("fuzzKey"), qor::string("fuzzValue"));
    IgnoredNetwork network;
    Softphone::Provisioning::processDocument(defaults, document, &network);
    for (const qor::xml::tree& child : document.children)
        QOR_FUZZ_CHECK(child.name != qor::array_const_ref<char>("file") &&
                       child.name != qor::array_const_ref<char>("plist"));
    std::error_code ignored;
    for (fs::recursive_directory_iterator it(root.root(), fs::directory_options::none, ignored), end; it != end;
         it.increment(ignored)) {
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            continue;
        const fs::path relative = fs::relative(it->path(), dataFolder, ignored);
        const std::string first = relative.empty() ? std::string() : relative.begin()->string();
        QOR_FUZZ_CHECK(first == "provisioned" || first == "plists");
    }
    Softphone::Folders::overrideUserData({});
    return 0;
}

/*
 * Runs the provisioning helpers on small XML documents and checks their return value, the files
 * they leave, the log entries they write and what remains of the document. The helpers work on the
 * tree they are given: file and plist elements are taken out once handled, and default preferences
 * are added. The fixture redirects the user data folder and the application identifier, so all
 * writing ends up below a temporary folder. The last test needs none of this, as it only reads
 * values from parsed trees.
 */
#include "Mergeable_TestTrees.h"
#include "PreferenceKeys_TestSettings.h"

#include "Provisioning/Provisioning_Helpers.h"
#include "Softphone/Softphone_Folders.h"
#include "Softphone/Softphone_Platform.h"
#include "core/qor_message_loop.h"

#include "qor_test_folder.h"
#include "qor_test_incidents.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;
namespace Provisioning = Softphone::Provisioning;
using PreferenceKeys::test::text;

qor::xml::tree parsed(const std::string& xml)
{
    return Softphone::Mergeable::test::parsed(xml.c_str());
}

// Direct children only, in document order. The tests use it to see which elements a helper took
// out or added.
std::vector<std::string> childNames(const qor::xml::tree& tree)
{
    std::vector<std::string> out;
    for (const qor::xml::tree& child : tree.children)
        out.push_back(text(child.name));
    return out;
}

// Every file below the folder, as paths relative to it.
std::vector<std::string> filesBelow(const fs::path& folder)
{
    std::vector<std::string> out;
    // With an error code, a missing folder gives an empty list instead of an exception, so a test
    // may ask about a folder that was never made.
    std::error_code ignored;
    for (fs::recursive_directory_iterator it(folder, ignored), end; it != end; it.increment(ignored))
        if (!it->is_directory())
            out.push_back(fs::relative(it->path(), folder).generic_string());
    // The order of a directory walk is unspecified, so the list is sorted to be comparable.
    std::sort(out.begin(), out.end());
    return out;
}

// Notes each network call as text in one common list, so a test can check the order of the calls
// as well as their values.
struct RecordingNetwork : Provisioning::NetworkSettings
{
    std::vector<std::string> calls;
    void setTrustedRootCertificates(qor::array_const_ref<char> value) override
    {
        calls.push_back("roots " + text(value));
    }
    void setCustomDnsServers(qor::array_const_ref<char> value) override { calls.push_back("dns " + text(value)); }
    void clearCertificateVerifier() override { calls.push_back("no verifier"); }
};

// The application's identifier names the data folder; a test sets its own and puts back what it found.
struct ApplicationIdentifier
{
    // Initialised before the constructor's body runs, so it holds the former identifier and not
    // the test's.
    qor::string saved = Softphone::Platform::applicationId();
    ApplicationIdentifier() { Softphone::Platform::setApplicationId("test.app"); }
    ~ApplicationIdentifier() { Softphone::Platform::setApplicationId(saved); }
};

// The order of the members matters. The identifier and the user data folder are set up first,
// because the data path is worked out from both; the reverse order of destruction puts the
// identifier back last.
class ProvisioningHelpers : public ::testing::Test
{
protected:
    ApplicationIdentifier identifier;
    qor::message_loop loop;
    qor::test::temp_folder user;
    PreferenceKeys::test::UserDataFolder placed{user};
    // Worked out once, when the fixture is built. Moved above the two members it depends on, it
    // would point at the real data folder.
    fs::path data = text(Softphone::Folders::data(Softphone::Platform::applicationId()).to_native());
    qor_test::incident_recorder incidents;

    // Counts only entries of the application's own domain, so log lines of other parts do not
    // disturb the numbers.
    int count(qor::incident::level level) const
    {
        int n = 0;
        for (const qor_test::logged_entry& entry : incidents.entries())
            n += entry.level == level && entry.domain == "SoftphoneIncident";
        return n;
    }
    bool logged(const std::string& message) const { return incidents.count(message) > 0; }
};

TEST_F(ProvisioningHelpers, FilesLandBelowTheFolderAndNothingLeavesIt)
{
    // Good and bad entries are mixed on purpose: last.txt comes after several failures and shows
    // that one bad file does not stop the rest. The entry named blocker has to come before the one
    // that needs a folder of that name.
    qor::xml::tree document = parsed("<doc><first/>"
                                     "<file path='C:\\dir\\f.txt'>drive</file>"
                                     "<file path='\\\\srv\\share\\f'>server</file>"
                                     "<file path='a/../../x'>outside</file>"
                                     "<file path='/etc/abs.txt'>rooted</file>"
                                     "<file path='sub/b64.bin' encoding='BASE64'>aGVsbG8=</file>"
                                     "<file path='bad.bin' encoding='base64'>!!not base64!!</file>"
                                     "<file path='plain.txt' encoding='utf-16'>as it stands</file>"
                                     "<middle/>"
                                     "<file path='blocker'>a file</file>"
                                     "<file path='blocker/inside.txt'>under a file</file>"
                                     "<file path='last.txt'>written</file>"
                                     "<last/></doc>");
    const fs::path provisioned = data / "provisioned";
    // False because some entries failed, although the others were written.
    EXPECT_FALSE(Provisioning::saveProvisionedFiles(document));

    // Rooted paths lose their root and land below the folder: the drive path becomes dir/f.txt,
    // the server path share/f and /etc/abs.txt becomes etc/abs.txt. The path a/../../x climbs out
    // and is not written. The encoding name matches in either case, and an unknown one stores the
    // text unchanged.
    const std::vector<std::string> expected = {"blocker",   "dir/f.txt", "etc/abs.txt", "last.txt",
                                               "plain.txt", "share/f",   "sub/b64.bin"};
    EXPECT_EQ(filesBelow(provisioned), expected);
    EXPECT_EQ(qor::test::read_file(provisioned / "dir/f.txt"), "drive");
    EXPECT_EQ(qor::test::read_file(provisioned / "share/f"), "server");
    EXPECT_EQ(qor::test::read_file(provisioned / "sub/b64.bin"), "hello");
    EXPECT_EQ(qor::test::read_file(provisioned / "plain.txt"), "as it stands");
    // The two places where the climbing path could have ended up, one and two levels above the
    // provisioned folder.
    EXPECT_FALSE(fs::exists(data.parent_path() / "x"));
    EXPECT_FALSE(fs::exists(data / "x"));
    EXPECT_EQ(count(qor::incident::level::warning), 3) << "one per rooted path";
    EXPECT_TRUE(logged("Failed to decode provisioned file bad.bin"));
    // Under a file standing at a folder's name nothing is written, whichever step finds it.
    EXPECT_TRUE(logged("Failed to create directory for provisioned file blocker/inside.txt") ||
                logged("Failed to save provisioned file blocker/inside.txt"));
    // Provisioned files may hold credentials, so neither the file nor its folder gives rights to
    // group or others.
    EXPECT_EQ(fs::status(provisioned / "dir/f.txt").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(provisioned / "dir").permissions() & fs::perms::all, fs::perms::owner_all);
    // Every file element is taken out, the failed ones too, and the remaining elements keep their
    // order.
    EXPECT_EQ(childNames(document), (std::vector<std::string>{"first", "middle", "last"}));

    // The folder is emptied before the new files are written, so it mirrors the latest document
    // only.
    qor::xml::tree next = parsed("<doc><file path='only.txt'>new</file></doc>");
    EXPECT_TRUE(Provisioning::saveProvisionedFiles(next));
    EXPECT_EQ(filesBelow(provisioned), std::vector<std::string>{"only.txt"}) << "an earlier document's files are gone";
}

TEST_F(ProvisioningHelpers, PropertyListsAreNamedByTheirTagsInsideTheirFolder)
{
    const fs::path plists = data / "plists";
    fs::create_directories(plists);
    // Left from an earlier run; it has to be gone after the next save.
    qor::test::write_file(plists / "old.plist", "earlier");
    // A plist without a tag is stored as .plist. Tags holding a slash, a backslash or just two
    // dots are refused, and the valid one after them is still saved.
    qor::xml::tree document = parsed("<doc><plist tag='main'><dict><key>a</key></dict></plist><keep/>"
                                     "<plist><array/></plist>"
                                     "<plist tag='../../settings'><evil/></plist>"
                                     "<plist tag='/abs'/><plist tag='..'/><plist tag='a\\b'/>"
                                     "<plist tag='second'/></doc>");
    EXPECT_FALSE(Provisioning::savePlists(document));
    EXPECT_EQ(filesBelow(plists), (std::vector<std::string>{".plist", "main.plist", "second.plist"}));
    // Listed from one level higher, to show that nothing was written beside the plists folder.
    EXPECT_EQ(filesBelow(data),
              (std::vector<std::string>{"plists/.plist", "plists/main.plist", "plists/second.plist"}));
    qor::xml::tree saved;
    ASSERT_TRUE(saved.load_file(PreferenceKeys::test::pathOf(plists / "main.plist")));
    // The plist element itself is the root of the saved file, with its content unchanged below it.
    EXPECT_EQ(text(saved.name), "plist");
    EXPECT_EQ(text(saved.children.get("dict").children.get("key").text), "a");
    EXPECT_TRUE(logged("Failed to save plist ../../settings"));
    EXPECT_TRUE(logged("Failed to save plist /abs"));
    EXPECT_TRUE(logged("Failed to save plist .."));
    EXPECT_EQ(childNames(document), std::vector<std::string>{"keep"});

    // A document without property lists counts as success and removes the folder with all earlier
    // lists.
    qor::xml::tree none = parsed("<doc/>");
    EXPECT_TRUE(Provisioning::savePlists(none));
    EXPECT_FALSE(fs::exists(plists));
}

TEST_F(ProvisioningHelpers, ADocumentHandsItsNetworkKeysOverOnlyWithANetwork)
{
    // The network keys are spread over both notations: DNS servers and the certificate switch
    // stand in the modifications, the root certificates in a prop. All of them have to be found.
    const std::string xml = "<doc><modifications><prefKeys><customDnsServers>root</customDnsServers>"
                            "<verifyCerts>0</verifyCerts></prefKeys></modifications>"
                            "<prefKeys><prop name='trustedRootCerts' default='PEM'/><prop name='z' default='1'/>"
                            "</prefKeys><file path='f.txt'>x</file></doc>";
    qor::xml::tree document = parsed(xml);
    RecordingNetwork network;
    EXPECT_TRUE(Provisioning::processDocument({}, document, &network));
    // The list fixes the order too: roots first, then DNS servers, then the verifier.
    EXPECT_EQ(network.calls, (std::vector<std::string>{"roots PEM", "dns root", "no verifier"}));
    EXPECT_TRUE(logged("Provisioning document turned certificate verification off"));
    EXPECT_TRUE(fs::exists(data / "provisioned/f.txt"));

    // Emptied so that the check below sees only the second run's entries.
    incidents.clear();
    // Parsed afresh, because processing changes the tree it is given.
    qor::xml::tree again = parsed(xml);
    EXPECT_TRUE(Provisioning::processDocument({}, again, nullptr));
    EXPECT_FALSE(logged("Provisioning document turned certificate verification off"));

    // The value 00 is not taken as 0, so verification stays on and the network is not called at
    // all.
    qor::xml::tree kept = parsed("<doc><modifications><prefKeys><verifyCerts>00</verifyCerts></prefKeys>"
                                 "</modifications></doc>");
    RecordingNetwork other;
    EXPECT_TRUE(Provisioning::processDocument({}, kept, &other));
    EXPECT_TRUE(other.calls.empty());
}

TEST_F(ProvisioningHelpers, DefaultsFollowTheExistingPropsInKeyOrder)
{
    // Inserted in reverse on purpose. The map walks its keys in order, so alpha is appended before
    // zeta.
    qor::rb_tree_map<qor::string, qor::string> defaults;
    defaults.insert(qor::string("zeta"), qor::string("26"));
    defaults.insert(qor::string("alpha"), qor::string("1"));
    qor::xml::tree document = parsed("<doc><prefKeys><prop name='zeta' default='own'/></prefKeys></doc>");
    EXPECT_TRUE(Provisioning::processDocument(defaults, document, nullptr));
    const qor::xml::tree& keys = document.children.get("prefKeys");
    // The document's own zeta, then alpha and zeta from the defaults. The default is appended
    // although the name exists already, and lookup still gives the document's value because it
    // comes first.
    ASSERT_EQ(keys.children.size(), 3);
    EXPECT_EQ(text(keys.children[1].attributes.get("name").value), "alpha");
    EXPECT_EQ(text(keys.children[2].attributes.get("name").value), "zeta");
    qor::string value;
    ASSERT_TRUE(Provisioning::prefKeyValue(document, "zeta", value));
    EXPECT_EQ(text(value), "own") << "the first prop of a name stands";

    // Without a prefKeys element one is created at the end, but only if there are defaults to put
    // in it.
    qor::xml::tree bare = parsed("<doc><other/></doc>");
    EXPECT_TRUE(Provisioning::processDocument(defaults, bare, nullptr));
    EXPECT_EQ(childNames(bare), (std::vector<std::string>{"other", "prefKeys"}));
    qor::xml::tree untouched = parsed("<doc><other/></doc>");
    EXPECT_TRUE(Provisioning::processDocument({}, untouched, nullptr));
    EXPECT_EQ(childNames(untouched), std::vector<std::string>{"other"});
}

TEST(ProvisioningDocument, PrefKeyValuesAccountsAndInitialProvisioning)
{
    // The key named both has a value in each notation, and the modification wins over the prop.
    // For bare the first prop decides: it has no default, so the key counts as not found even
    // though a second prop has one.
    const qor::xml::tree document =
        parsed("<doc><prefKeys><prop name='both' default='prop'/><prop name='bare'/><prop name='bare' default='x'/>"
               "<prop name='only' default='d'/></prefKeys>"
               "<modifications><prefKeys><both>modified</both></prefKeys></modifications>"
               "<conferencing><prefKeys><room>42</room></prefKeys></conferencing></doc>");
    const struct
    {
        const char* name;
        bool found;
        const char* value;
    } rows[] = {
        {"both", true, "modified"}, {"only", true, "d"}, {"bare", false, "unchanged"}, {"none", false, "unchanged"}};
    for (const auto& row : rows) {
        // Starts with a marker text, to show that a failed lookup leaves the caller's value
        // untouched.
        qor::string value("unchanged");
        EXPECT_EQ(Provisioning::prefKeyValue(document, row.name, value), row.found) << row.name;
        EXPECT_EQ(text(value), row.value) << row.name;
    }
    qor::string room;
    EXPECT_TRUE(Provisioning::conferencingPrefKeyValue(document, "room", room));
    EXPECT_EQ(text(room), "42");
    // Keys outside the conferencing element are not seen by this lookup.
    EXPECT_FALSE(Provisioning::conferencingPrefKeyValue(document, "both", room));

    // The root is tested before its children, so an account at the top is returned rather than the
    // one inside it.
    const qor::xml::tree root = parsed("<account id='root'><account id='inner'/></account>");
    EXPECT_EQ(Provisioning::findAccount(root), &root);
    // The search goes depth first in document order: the account inside d is found before the one
    // that follows d, although that one lies a level higher.
    const qor::xml::tree nested =
        parsed("<doc><a><b/></a><c><d><account id='deep'/></d><account id='later'/></c></doc>");
    const qor::xml::tree* found = Provisioning::findAccount(nested);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(text(found->attributes.get("id").value), "deep");
    EXPECT_EQ(Provisioning::findAccount(parsed("<doc><a/></doc>")), nullptr);

    // The type BSFT sets the flag. The document holds only the plain initial keys, so the global
    // provisioning has to be reported as absent.
    const Provisioning::InitialProvisioning initial = Provisioning::readInitialProvisioning(
        parsed("<init><initialProvisioningType>BSFT</initialProvisioningType>"
               "<initialProvisioningUrl>https://example.com/p</initialProvisioningUrl>"
               "<initialBsftDeviceProfile>profile</initialBsftDeviceProfile>"
               "<initialBsftConfigFileName>config.xml</initialBsftConfigFileName></init>"));
    EXPECT_TRUE(initial.isBsft);
    EXPECT_TRUE(Provisioning::hasInitialProvisioning(initial));
    EXPECT_FALSE(Provisioning::hasInitialGlobalProvisioning(initial));
    EXPECT_EQ(text(initial.initialProvisioning.url), "https://example.com/p");
    EXPECT_EQ(text(initial.bsftDeviceProfile), "profile");
    EXPECT_EQ(text(initial.bsftConfigFileName), "config.xml");
    EXPECT_FALSE(Provisioning::readInitialProvisioning(parsed("<init/>")).isBsft);
}
} // namespace

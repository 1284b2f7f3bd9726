// Loading the encrypted settings document (read, decrypt, parse, fill the defaults, build the account list)
// beside reading the same file into libxml2 after decrypting it with OpenSSL's AES-128-ECB, and encoding it for a
// save beside libxml2's serialisation and the same encryption.
#include "Storage_BenchXmlAes.h"
#include "qor_bench_pair.h"

#include "PreferenceKeys/PreferenceKeys_Key.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "core/qor_format.h"
#include "files/qor_filesystem2_common.h"
#include "qor_test_folder.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace
{
qor::filesystem2::path pathOf(const qor::test::temp_folder& folder)
{
    qor::filesystem2::path out;
    out.parse_utf8(folder.root().string().c_str());
    return out;
}

// About 1 MB: 20 accounts of many values and module subtrees, without the preferences, which the load fills.
qor::xml::tree largeDocument()
{
    // The accounts hold 20 times 400, or 8000, value elements, and "specific" adds 12 000 small
    // ones, so the document has both varied and repetitive parts.
    qor::xml::tree document(qor::stable_string::intern("settings"));
    qor::xml::tree& accounts = document["accounts"];
    for (int account = 0; account < 20; ++account) {
        qor::xml::tree& element = accounts.children.add(qor::stable_string::intern("account"));
        element.attributes["id"] = qor::array_const_ref<char>(qor::formatted("account%{}", account));
        // The element names repeat from one account to the next, while each text carries both
        // numbers and so occurs once.
        for (int value = 0; value < 400; ++value)
            element.children.add(
                qor::stable_string::intern(qor::formatted("value%{}", value)),
                qor::stable_string::intern(qor::formatted("text of value %{} in %{}", value, account)));
    }
    qor::xml::tree& specific = document["specific"];
    // These items are all alike, so they weigh on the handling of elements rather than of text.
    for (int item = 0; item < 12000; ++item)
        specific.children.add(qor::stable_string::intern("item"), qor::stable_string::intern("portrait"));
    return document;
}

void SettingsLoad_vs_libxml2_and_evp(benchmark::State& state)
{
    qor::test::temp_folder folder;
    PreferenceKeys::PlatformSettings settings(pathOf(folder), qor::stable_string::intern("bench.app"));
    // The keys refer to the settings, so they are declared after them and destroyed first. Held by
    // pointer, a key keeps its address when the vector grows.
    std::vector<std::unique_ptr<PreferenceKeys::Key<qor::string>>> keys;
    for (int i = 0; i < 347; ++i)
        keys.push_back(std::make_unique<PreferenceKeys::Key<qor::string>>(
            settings, qor::formatted("preferenceKey%{}", i), qor::string("default text")));
    // The keys exist before the document is put in and saved, so the loads below run with all 347
    // registered.
    settings.replaceDocument(largeDocument());
    // The saved file is the input of both sides, so without it there is nothing to measure.
    if (!settings.save()) {
        state.SkipWithError("the document could not be saved");
        return;
    }
    const std::string file = folder.path("settings.sxml");
    // The anchor gets the settings' own key, since it has to decrypt the very file they saved.
    Storage::bench::XmlAes anchor(settings.key());
    qor_bench::compare_with_anchor(
        state, [&] { benchmark::DoNotOptimize(settings.load()); },
        [&] {
            qor::array<unsigned char> bytes;
            // The file is read again on each call, because load() on our side also starts from the
            // file.
            qor::file::read_all(file.c_str(), bytes);
            xmlDocPtr document = anchor.read(bytes.data(), bytes.size());
            benchmark::DoNotOptimize(document);
            // The parsed document belongs to the caller and is freed within the timed work, or
            // memory would grow with each iteration.
            xmlFreeDoc(document);
        },
        0.5);
    // This is the size of the encrypted file on disk; the save benchmark reports the length of the
    // plain XML text instead.
    state.counters["bytes"] = double(std::filesystem::file_size(file));
}
BENCHMARK(SettingsLoad_vs_libxml2_and_evp);

void SettingsSave_vs_libxml2_and_evp(benchmark::State& state)
{
    qor::test::temp_folder folder;
    PreferenceKeys::PlatformSettings settings(pathOf(folder), qor::stable_string::intern("bench.app"));
    std::vector<std::unique_ptr<PreferenceKeys::Key<qor::string>>> keys;
    for (int i = 0; i < 347; ++i)
        keys.push_back(std::make_unique<PreferenceKeys::Key<qor::string>>(
            settings, qor::formatted("preferenceKey%{}", i), qor::string("default text")));
    settings.replaceDocument(largeDocument());
    // No file is loaded here, so this step is called directly on the replaced document. It comes
    // before the text is taken, so that libxml2 receives the tree as it stands afterwards.
    settings.onLoaded(true);
    const qor::string text = settings.getTree().to_string(true);
    // libxml2 parses our own text, which gives both sides the same content to write. It happens
    // once, outside the timing, so the anchor is measured on serialising and encrypting alone.
    xmlDocPtr document = xmlReadMemory(text.data(), text.size(), nullptr, nullptr, XML_PARSE_NONET);
    Storage::bench::XmlAes anchor(settings.key());
    qor_bench::compare_with_anchor(
        state, [&] { benchmark::DoNotOptimize(settings.encodeDocument()); },
        [&] { benchmark::DoNotOptimize(anchor.write(document).data()); }, 0.5);
    // Freed only now, as the anchor writes this same tree on every call.
    xmlFreeDoc(document);
    state.counters["bytes"] = double(text.size());
}
BENCHMARK(SettingsSave_vs_libxml2_and_evp);
} // namespace

// Fuzzes downloaded content: an HTTP server's answer, in reads of sizes drawn from the input, to the engine's
// downloader fetching a file, or to the quick-dial portrait downloader fetching the picture of a record whose
// portrait name, extension and URL path come from the input. The first byte picks the fetch, whether a copy is
// at hand and whether the body bound is small. Every fetch ends with one completion; only a success replaces
// the destination, no longer than the bound; nothing is left of the partial file; every file written lies in
// the destination's folder or the portraits' folder, and none stays in the temporary folder.
#include "PreferenceKeys_TestSettings.h"
#include "qor_fuzz_support.h"
#include "qor_test_dispatcher.h"
#include "qor_test_folder.h"
#include "qor_test_sockets.h"

#include "Download/Downloader_Base.h"
#include "PreferenceKeys/PreferenceKeys_KeysBase.h"
#include "QuickDial/QuickDial_PortraitStorage.h"
#include "QuickDial/QuickDial_Storage.h"
#include "core/qor_format.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace
{
using view = qor::array_const_ref<char>;
namespace fs = std::filesystem;

struct World
{
    World()
    {
        factory->initial_flags = 0;
        settings = data.make();
        keys = qor::auto_ptr<PreferenceKeys::Keys>(new PreferenceKeys::Keys(*settings));
        settings->load();
        portraits = qor::auto_ptr<Softphone::QuickDial::PortraitStorage>(
            new Softphone::QuickDial::PortraitStorage(PreferenceKeys::test::pathOf(data.folder.root())));
        storage = qor::auto_ptr<Softphone::QuickDial::Storage>(
            new Softphone::QuickDial::Storage(*settings, comm, *portraits, nullptr));
        // The settings document exists from the start: what a download adds is only pictures.
        storage->save();
    }

    qor::test::manual_clock clock;
    qor::shared_ptr<qor::test::test_dispatcher> dispatcher = qor::make_shared<qor::test::test_dispatcher>();
    qor::shared_ptr<qor::test::scripted_communicator> factory = qor::make_shared<qor::test::scripted_communicator>();
    qor::network::communicator2 comm{{factory, {}, {}}, dispatcher};
    PreferenceKeys::test::SettingsFolder data;
    qor::test::temp_folder files;
    // The engine's temporary folder, where bodies arrive, lies apart from both.
    qor::test::temp_folder user;
    PreferenceKeys::test::UserDataFolder userData{user};
    qor::auto_ptr<PreferenceKeys::Settings> settings;
    qor::auto_ptr<PreferenceKeys::Keys> keys;
    qor::auto_ptr<Softphone::QuickDial::PortraitStorage> portraits;
    qor::auto_ptr<Softphone::QuickDial::Storage> storage;
};

std::string contents(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every file below the folder, and none with the partial files' ending.
void checkFolder(const fs::path& folder, const fs::path& within)
{
    std::error_code error;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder, error)) {
        const std::string name = entry.path().string();
        QOR_FUZZ_CHECK(name.size() < 5 || name.compare(name.size() - 5, 5, ".part") != 0);
        if (entry.is_regular_file())
            QOR_FUZZ_CHECK(name.compare(0, within.string().size(), within.string()) == 0);
    }
}

// The answer in pieces into the connection the fetch made, then the loop until nothing moves.
void answer(World& w, const std::string& bytes, uint32_t seed)
{
    if (w.factory->made.empty())
        return;
    qor::test::scripted_platform& socket = w.factory->last();
    for (size_t at = 0; at < bytes.size();) {
        seed = seed * 1103515245u + 12345u;
        const size_t piece = std::min<size_t>(1 + (seed >> 16) % 900, bytes.size() - at);
        socket.incoming.push_back(bytes.substr(at, piece));
        at += piece;
    }
    socket.data_ends_stream = true;
    if (bytes.empty())
        socket.incoming.push_back(std::string());
    socket.change(0);
    for (int round = 0; round < 64; ++round)
        qor::test::run_ready();
}

std::set<std::string> filesBelow(const fs::path& folder)
{
    std::set<std::string> out;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder, error))
        if (entry.is_regular_file())
            out.insert(entry.path().string());
    return out;
}

void fetchFile(World& w, uint8_t choice, const std::string& response, uint32_t seed)
{
    const fs::path folder = w.files.root() / "downloads";
    const fs::path target = folder / "picture.png";
    fs::create_directories(folder);
    const std::string old = "the copy at hand";
    if (choice & 2)
        std::ofstream(target, std::ios::binary | std::ios::trunc) << old;
    else
        fs::remove(target);
    int completions = 0;
    Softphone::Downloader::Response outcome;
    {
        Softphone::Downloader::Base downloader(w.comm);
        if (choice & 4)
            downloader.mMaxBodySize = 4096;
        if (!downloader.startSimple("http://192.0.2.1:8080/picture.png", PreferenceKeys::test::pathOf(target),
                                    [&](Softphone::Downloader::Base&, const Softphone::Downloader::Response& r) {
                                        ++completions;
                                        outcome = r;
                                    }))
            return;
        qor::test::run_ready();
        answer(w, response, seed);
        QOR_FUZZ_CHECK(completions == 1);
        QOR_FUZZ_CHECK(!downloader.isBusy());
    }
    qor::test::run_ready();
    const bool replaced = outcome.result == Softphone::Downloader::Response::Result::Success && outcome.status != 304;
    if (!replaced) {
        QOR_FUZZ_CHECK(fs::exists(target) == bool(choice & 2));
        if (choice & 2)
            QOR_FUZZ_CHECK(contents(target) == old);
    } else {
        QOR_FUZZ_CHECK(fs::exists(target));
        QOR_FUZZ_CHECK(!(choice & 4) || fs::file_size(target) <= 4096);
    }
    checkFolder(w.files.root(), folder);
    // Nothing of the body stays on its way in.
    QOR_FUZZ_CHECK(filesBelow(w.user.root()).empty());
}

void fetchPortrait(World& w, view name, view extension, view path, const std::string& response, uint32_t seed)
{
    const fs::path root = w.data.folder.root();
    const std::string pictures = (root / "qdimages").string();
    const std::set<std::string> before = filesBelow(root);
    // A URL of its own at each input, so that the portrait is due whatever came before; a few ids in turn.
    static int32_t count = 0;
    ++count;
    const qor::string id = qor::formatted("p%{}", count % 8);
    qor::xml::tree record(qor::stable_string::intern("item"));
    record.attributes["id"] = qor::stable_string::intern(id);
    record.children.add(qor::stable_string::intern("portraitUrl"),
                        qor::stable_string::intern(qor::formatted("http://192.0.2.1:8080/%{}?n=%{}", path, count)));
    record.children.add(qor::stable_string::intern("portrait"), qor::stable_string::intern(name));
    record.children.add(qor::stable_string::intern("portraitExt"), qor::stable_string::intern(extension));
    if (w.storage->applyRecord(record)) {
        w.storage->downloadPortraits();
        qor::test::run_ready();
        if (w.storage->portraitDownloader().isBusy())
            answer(w, response, seed);
        QOR_FUZZ_CHECK(!w.storage->portraitDownloader().isBusy());
    }
    checkFolder(root, root);
    // What the download wrote lies among the portraits.
    for (const std::string& file : filesBelow(root))
        if (!before.count(file))
            QOR_FUZZ_CHECK(file.compare(0, pictures.size(), pictures) == 0);
    w.storage->removeRecord(id);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 16384)
        return 0;
    static World* world = new World;
    qor_fuzz::input_cursor in(data, size);
    const uint8_t choice = in.take_byte();
    const uint32_t seed = uint32_t(in.take_byte()) | 1u;
    if (choice & 1) {
        const view name = in.take_until('\n', 128);
        const view extension = in.take_until('\n', 16);
        const view path = in.take_until('\n', 128);
        const view rest = in.rest_text();
        fetchPortrait(*world, name, extension, path, std::string(rest.data(), size_t(rest.size())), seed);
    } else {
        const view rest = in.rest_text();
        fetchFile(*world, choice, std::string(rest.data(), size_t(rest.size())), seed);
    }
    world->factory->made.clear();
    return 0;
}

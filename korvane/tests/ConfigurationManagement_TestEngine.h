// The stores a backup reads and a restore writes, made for real in a storage tree of a temporary folder, with the
// host that hands them to the backup facility.
#pragma once

#include "ConfigurationManagement/ConfigurationManagement_Default.h"
#include "EventHistory/EventHistory_SqlStorage.h"
#include "EventHistory_TestDatabase.h"
#include "NumberRewriting/NumberRewriting_PersistentRewriter.h"
#include "PreferenceKeys/PreferenceKeys_KeysBase.h"
#include "PreferenceKeys/PreferenceKeys_Settings.h"
#include "QuickDial/QuickDial_PortraitStorage.h"
#include "QuickDial/QuickDial_Storage.h"
#include "Softphone/Softphone_PathTemplate.h"
#include "core/qor_message_loop.h"
#include "crypto/qor_sqlite_encrypted_vfs.h"
#include "net/qor_net_communicator2.h"

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ConfigurationManagement::test
{
using Softphone::EventHistory::test::pathOf;

// Settings, the three rule sets, quick dial and the history of one storage tree ("<root>/Data"). The history is
// encrypted under `historyKey` when it is not empty. Main thread of the test, which runs a message loop.
struct Engine
{
    Engine(const std::filesystem::path& storageRoot, const std::string& historyKey = {})
        : root(storageRoot), data(storageRoot / "Data"), key(historyKey)
    {
        std::filesystem::create_directories(data / "Shared");
        open();
    }

    // Everything made again from the files, as at the next start.
    void open()
    {
        quickDial.reset();
        history.reset();
        keys.reset();
        settings = qor::auto_ptr<PreferenceKeys::Settings>(
            new PreferenceKeys::PlatformSettings(pathOf(data), qor::stable_string::intern("test.app")));
        settings->load();
        keys = qor::auto_ptr<PreferenceKeys::Keys>(new PreferenceKeys::Keys(*settings));
        for (int i = 0; i < 3; ++i) {
            rewriters[i] = qor::auto_ptr<NumberRewriting::PersistentRewriter>(new NumberRewriting::PersistentRewriter(
                pathOf(data / ruleFiles[i]), pathOf(data / (std::string("defaults-") + ruleFiles[i]))));
            rewriters[i]->reload();
        }
        portraits = qor::auto_ptr<Softphone::QuickDial::PortraitStorage>(
            new Softphone::QuickDial::PortraitStorage(pathOf(data)));
        quickDial = qor::auto_ptr<Softphone::QuickDial::Storage>(
            new Softphone::QuickDial::Storage(*settings, communicator, *portraits, nullptr));
        history = qor::auto_ptr<Softphone::EventHistory::SqlStorage>(new Softphone::EventHistory::SqlStorage(
            pathOf(historyFile()), false, true, qor::array_const_ref<char>(key.data(), int32_t(key.size()))));
    }

    std::filesystem::path historyFile() const { return data / (key.empty() ? "eventHistory.db" : "eventHistory.sdb"); }

    // "%data%", "%downloads%", "%previews%" and "%recording(name)%" as the engine context expands them.
    std::string expand(qor::array_const_ref<char> value) const
    {
        qor::string out;
        Softphone::expandPlaceholders(
            value,
            Softphone::PlaceholderFolders(
                [this](qor::array_const_ref<char> name, const qor::array<qor::string>& arguments, qor::string& folder) {
                    const std::string word(name.data(), size_t(name.size()));
                    std::filesystem::path place;
                    if (word == "data")
                        place = data;
                    else if (word == "downloads")
                        place = data / "Attachments";
                    else if (word == "previews")
                        place = data / "previews";
                    else if (word == "recording")
                        place = arguments.empty() ? data / "Shared"
                                                  : data / "Shared" / (std::string(arguments[0].c_str()) + ".wav");
                    else
                        return false;
                    folder.append(place.string().c_str());
                    return true;
                }),
            out);
        return std::string(out.data(), size_t(out.size()));
    }

    // The host over these stores, for a backup facility to own.
    qor::auto_ptr<Host> host();

    static constexpr const char* ruleFiles[3] = {"rewriting.xml", "ccmatching.xml", "incomingCallRewriting.xml"};

    std::filesystem::path root;
    std::filesystem::path data;
    std::string key;
    qor::network::communicator2 communicator{{}, {}};
    qor::auto_ptr<PreferenceKeys::Settings> settings;
    qor::auto_ptr<PreferenceKeys::Keys> keys;
    qor::auto_ptr<NumberRewriting::PersistentRewriter> rewriters[3];
    qor::auto_ptr<Softphone::QuickDial::PortraitStorage> portraits;
    qor::auto_ptr<Softphone::QuickDial::Storage> quickDial;
    qor::auto_ptr<Softphone::EventHistory::SqlStorage> history;
};

// Hands the engine's stores over as they are at each call.
class EngineHost final : public Host
{
public:
    explicit EngineHost(Engine& engine) noexcept : mEngine(engine) {}

    PreferenceKeys::Settings* settings() override { return mEngine.settings.get(); }
    NumberRewriting::PersistentRewriter& rewriter(Rules rules) override { return *mEngine.rewriters[int(rules)]; }
    Softphone::QuickDial::Storage* quickDial() override { return mEngine.quickDial.get(); }
    Softphone::EventHistory::Storage* history() override { return mEngine.history.get(); }
    bool takeHistoryImage(qor::array<unsigned char>& out) override { return mEngine.history->takeImage(out); }
    bool replaceHistoryImage(qor::array_const_ref<unsigned char> image) override
    {
        return mEngine.history->replaceWithImage(image);
    }
    qor::filesystem2::path portraitFolder() override { return mEngine.portraits->folder(); }
    qor::filesystem2::path recordingsFolder() override { return pathOf(mEngine.data / "Shared"); }
    qor::filesystem2::path storageRoot() override { return pathOf(mEngine.root); }
    qor::string expandPath(qor::array_const_ref<char> value) override
    {
        return qor::string(mEngine.expand(value).c_str());
    }

private:
    Engine& mEngine;
};

// A backup file opened as the facility writes it: through an encrypting layer of its own under the password.
class BackupFile
{
public:
    BackupFile(const std::filesystem::path& file, const std::string& password)
        : mName("test-backup:" + std::to_string(++count())),
          mLayer(
              qor::sqlite::encrypted_vfs::create(qor::array_const_ref<char>(password.data(), int32_t(password.size())),
                                                 qor::array_const_ref<char>(mName.data(), int32_t(mName.size())))),
          mRegistered(mLayer.register_vfs() == SQLITE_OK),
          mDatabase(file, mName.c_str())
    {
    }
    bool registered() const noexcept { return mRegistered; }
    Softphone::EventHistory::test::Database& db() noexcept { return mDatabase; }

private:
    static std::atomic<int>& count()
    {
        static std::atomic<int> made{0};
        return made;
    }
    std::string mName;
    qor::sqlite::encrypted_vfs mLayer;
    bool mRegistered;
    Softphone::EventHistory::test::Database mDatabase;
};

// Runs the loop until one of the operation's callbacks came: true for success, false for failure, none when neither
// came within the time.
inline std::optional<bool> awaitOutcome(std::optional<bool>& outcome, int32_t milliseconds = 60000)
{
    qor::message_loop::run_until(qor::callback<bool()>([&outcome] { return outcome.has_value(); }), milliseconds);
    return outcome;
}

inline qor::auto_ptr<Host> Engine::host()
{
    return qor::auto_ptr<Host>(new EngineHost(*this));
}
} // namespace ConfigurationManagement::test

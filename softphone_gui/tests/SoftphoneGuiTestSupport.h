// What the application's tests share: a session of their own for the program (its folders and display settings),
// and the runs of the program, or of this test program's probes, as children.
#pragma once

#include "PreferenceKeys_TestSettings.h"
#include "TestPaths.h"
#include "qor_test_child.h"
#include "qor_test_folder.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace softphone_test
{
// The per-user folders, the runtime folder (mode 0700) and the offscreen platform in a fresh folder, set in this
// process's environment, which children inherit; the earlier values come back at the end.
class Session
{
public:
    Session()
    {
        EXPECT_TRUE(m_folder.valid());
        std::filesystem::create_directory(m_folder / "run");
        ::chmod((m_folder / "run").c_str(), 0700);
        for (const char* variable : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
            set(variable, m_folder.root().string());
        set("XDG_RUNTIME_DIR", (m_folder / "run").string());
        set("QT_QPA_PLATFORM", "offscreen");
        set("DISPLAY", std::nullopt);
        set("WAYLAND_DISPLAY", std::nullopt);
        set("SOFTPHONE_LOG", "info");
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session()
    {
        for (const auto& [variable, value] : m_saved)
            if (value)
                ::setenv(variable.c_str(), value->c_str(), 1);
            else
                ::unsetenv(variable.c_str());
    }

    // Sets a variable for the rest of the session; no value removes it.
    void set(const std::string& variable, const std::optional<std::string>& value)
    {
        if (!m_saved.count(variable)) {
            const char* old = std::getenv(variable.c_str());
            m_saved[variable] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            ::setenv(variable.c_str(), value->c_str(), 1);
        else
            ::unsetenv(variable.c_str());
    }

    const qor::test::temp_folder& folder() const { return m_folder; }
    // "<data home>/zorpa.morvik.winx.storage", the program's per-user storage.
    std::filesystem::path storage() const { return m_folder / "zorpa.morvik.winx.storage"; }
    std::filesystem::path data() const { return storage() / "Data"; }
    // Makes the data folder and puts a provisioning document there, with a settings file that opens under the
    // current key.
    void provision() const
    {
        std::filesystem::create_directories(data());
        qor::test::write_file(data() / "provisioning.xml", "<settings><accounts/></settings>\n");
        PreferenceKeys::PlatformSettings settings(PreferenceKeys::test::pathOf(data()),
                                                  qor::stable_string::intern("zorpa.morvik.winx"));
        EXPECT_TRUE(settings.load() && settings.save());
    }

private:
    qor::test::temp_folder m_folder;
    std::map<std::string, std::optional<std::string>> m_saved;
};

// A session and the application object of this process over it, for the tests that run real widgets offscreen.
class OffscreenApplication
{
public:
    Session session;

private:
    int m_argc = 1;
    char m_name[8] = "test";
    char* m_argv[2] = {m_name, nullptr};

public:
    QApplication application{m_argc, m_argv};
};

// The web engine in the session's children: without a GPU, and under the sanitizers without their reports of the
// engine's own blocks, which it keeps to the end, and of its deletes of a type other than the one it made.
inline void useWebEngine(Session& session)
{
    session.set("QTWEBENGINE_CHROMIUM_FLAGS", std::string("--disable-gpu"));
    const char* asan = std::getenv("ASAN_OPTIONS");
    session.set("ASAN_OPTIONS", std::string(asan ? asan : "") + ":new_delete_type_mismatch=0");
    session.set("LSAN_OPTIONS", std::string("suppressions=") + softphone_test::lsanSuppressions());
}

// This test program, which runs its probes as children.
inline std::string self()
{
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

// Runs the probe test of this program in a child with the variable naming its case.
inline qor::test::child_result runProbe(const std::string& probe, const std::string& variable, const std::string& value,
                                        const qor::test::temp_folder& folder)
{
    ::setenv(variable.c_str(), value.c_str(), 1);
    const qor::test::child_result result = qor::test::run_child({self(), "--gtest_filter=" + probe + ".Run"}, folder);
    ::unsetenv(variable.c_str());
    return result;
}

// Runs the Qt events until the condition holds or the time is up; whether it holds.
inline bool waitFor(const std::function<bool()>& done, int milliseconds = 20000)
{
    return QTest::qWaitFor(done, milliseconds);
}

// A child's line for the parent that reads its output, written at once (its standard output is a pipe).
inline void say(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// The lines of a text.
inline std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
}

// The lines of a text that begin with one of the starts, in their order.
inline std::vector<std::string> linesStartingWith(const std::string& text, std::initializer_list<const char*> starts)
{
    std::vector<std::string> out;
    for (const std::string& line : lines(text))
        for (const char* start : starts)
            if (line.rfind(start, 0) == 0) {
                out.push_back(line);
                break;
            }
    return out;
}

// Waits up to the time for the file to hold something.
inline std::string awaitFile(const std::filesystem::path& file, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    std::string content;
    while ((content = qor::test::read_file(file)).empty() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return content;
}
} // namespace softphone_test

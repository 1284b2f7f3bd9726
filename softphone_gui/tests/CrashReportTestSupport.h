// What the crash-report tests share: a session whose probe crashes on purpose, answers the next start's question and
// records the uploader's starts, and the pending folder's record read back.
#pragma once

#include "SoftphoneGuiTestSupport.h"
#include "TestPaths.h"
#include "qor_test_child.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace softphone_test
{
// The record the crash handler left: its labels and files in order.
struct CrashReport
{
    bool valid = false;
    std::string record;
    std::vector<std::string> labels;
    std::vector<std::filesystem::path> files;
};

// Whether the line is the trace's header: "Thread(<id>[:main]) faulted with exception code: <code> at: @0x<16
// upper-case hexadecimal digits> in module <name>.".
inline bool isTraceHeader(const std::string& line, bool mainThread, const std::string& code)
{
    const std::string start = "Thread(";
    if (!line.starts_with(start))
        return false;
    size_t at = start.size();
    const size_t digits = line.find_first_not_of("0123456789", at);
    if (digits == at || digits == std::string::npos)
        return false;
    at = digits;
    const std::string middle =
        std::string(mainThread ? ":main" : "") + ") faulted with exception code: " + code + " at: @0x";
    if (line.compare(at, middle.size(), middle) != 0)
        return false;
    at += middle.size();
    if (line.size() < at + 16 || line.find_first_not_of("0123456789ABCDEF", at) != at + 16)
        return false;
    at += 16;
    const std::string module = " in module ";
    return line.compare(at, module.size(), module) == 0 && line.size() > at + module.size() + 1 && line.ends_with(".");
}

// A session for the crash probe: the sanitizers leave the fatal signals to the handler, and the probe's uploader
// records its arguments in the session's folder.
class CrashSession : public Session
{
public:
    CrashSession()
    {
        const char* asan = std::getenv("ASAN_OPTIONS");
        set("ASAN_OPTIONS", std::string(asan ? asan : "") +
                                ":handle_segv=0:handle_abort=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0");
        set("LSAN_OPTIONS", std::string("suppressions=") + softphone_test::lsanSuppressions());
        set("CRASH_PROBE_RECORD", uploaderRecord().string());
    }

    std::filesystem::path pending() const { return storage() / "Troubleshoot" / "pending"; }
    std::filesystem::path recordFile() const { return pending() / "pendingReport"; }
    std::filesystem::path uploaderRecord() const { return folder() / "uploader.txt"; }
    std::string errors() const { return folder().read("probe.err"); }
    std::string output() const { return folder().read("probe.out"); }

    // The probe's exit status after the crash of the kind.
    int crash(const std::string& kind) const { return runProbe({"crash", kind}); }
    // The probe's next start, answering the box so.
    int start(const std::string& answer) const { return runProbe({"start", answer}); }
    int runProbe(std::vector<std::string> arguments) const
    {
        arguments.insert(arguments.begin(), softphone_test::crashProbePath());
        return qor::test::run_program(arguments, folder() / "probe.out", folder() / "probe.err");
    }

    CrashReport report() const
    {
        CrashReport out;
        out.record = qor::test::read_file(recordFile());
        const std::string prefix = "/SubmitProblemReport";
        if (!out.record.starts_with(prefix) || !out.record.ends_with("\n"))
            return out;
        size_t at = prefix.size();
        while (at < out.record.size() && out.record[at] == ' ') {
            const size_t open = at + 1;
            if (open >= out.record.size() || out.record[open] != '"')
                return out;
            const size_t close = out.record.find('"', open + 1);
            const size_t bar = out.record.find('|', open + 1);
            if (close == std::string::npos || bar == std::string::npos || bar > close)
                return out;
            out.labels.push_back(out.record.substr(open + 1, bar - open - 1));
            out.files.emplace_back(out.record.substr(bar + 1, close - bar - 1));
            at = close + 1;
        }
        out.valid = at + 1 == out.record.size() && out.files.size() == 3;
        return out;
    }

    // The names in the pending folder.
    std::vector<std::string> pendingFiles() const
    {
        std::vector<std::string> names;
        std::error_code failure;
        for (const auto& entry : std::filesystem::directory_iterator(pending(), failure))
            names.push_back(entry.path().filename().string());
        return names;
    }

    // "name\n" for each entry of a report archive, as tar lists them, and the text of the one named.
    std::string archiveListing(const std::filesystem::path& archive) const
    {
        qor::test::run_program({"tar", "-tzf", archive.string()}, folder() / "tar.out");
        return folder().read("tar.out");
    }
    std::string archiveEntry(const std::filesystem::path& archive, const std::string& name) const
    {
        qor::test::run_program({"tar", "-xzOf", archive.string(), name}, folder() / "entry.out");
        return folder().read("entry.out");
    }

    // A record as the handler leaves it, with three small files.
    CrashReport fakeReport() const
    {
        std::filesystem::create_directories(pending());
        std::string record = "/SubmitProblemReport";
        const char* labels[] = {"Core.dmp", "StackTrace.txt", "TrafficLog.txt"};
        for (int i = 0; i < 3; ++i) {
            const std::filesystem::path file = pending() / ("tvq1-0000000" + std::to_string(i) + ".tmp");
            qor::test::write_file(file, std::string(labels[i]) + " content");
            record += std::string(" \"") + labels[i] + "|" + file.string() + "\"";
        }
        qor::test::write_file(recordFile(), record + "\n");
        return report();
    }
};
} // namespace softphone_test

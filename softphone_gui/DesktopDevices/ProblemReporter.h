// The problem report: an archive of the files that describe a failure and of the build and system, and its upload.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_error.h"
#include "core/qor_message.h"
#include "core/qor_string.h"
#include "files/qor_file_archive.h"
#include "files/qor_filesystem2_path.h"

#include <cstdint>

class PreEngineNetworkEnvironment;
namespace qor::network::http
{
class client;
}

// Builds a gzip-compressed tar of the inputs and "Description.txt" in its output folder, or takes an existing archive,
// and uploads it by HTTP POST to the built-in upload URL. Before any text file leaves the machine, the inputs whose
// entry name begins with "TrafficLog" are stored with their credentials masked. Runs on the main thread, whose message
// loop carries its upload; the problem-report mode owns it.
class ProblemReporter
{
public:
    enum State : int32_t
    {
        Idle = 0,
        Creating = 1,
        Created = 2,
        Submitting = 3,
        Submitted = 4,
        Failed = 5,
    };

    ProblemReporter();
    ProblemReporter(const ProblemReporter&) = delete;
    ProblemReporter& operator=(const ProblemReporter&) = delete;
    ~ProblemReporter();

    State state() const noexcept { return m_state; }
    // Posts the message placed in it when the state changes, one message per change.
    qor::message::notifier notifier;

    // Where `start` puts the archive, made when missing; empty: the temporary folder.
    void setOutputFolder(const qor::filesystem2::path& folder) { m_outputFolder = folder; }
    const qor::filesystem2::path& archivePath() const noexcept { return m_archivePath; }
    // An existing archive to upload as it is: an idle reporter becomes ready to upload.
    void useArchive(const qor::filesystem2::path& archive);
    // The file, in the archive under the entry name (read as UTF-8). Only while idle.
    void addInput(qor::array_const_ref<char> entryName, const qor::filesystem2::path& file);
    // Idle only: writes "VQDAPR-<version>~<revision>-T<seconds>-R<8 hex digits>.tar.gz" with the inputs in their order
    // and "Description.txt" last; ends in Created or Failed.
    void start();
    // Created only: the POST of the archive as "application/gzip"; ends in Submitted on a 2xx answer, else Failed.
    void startUpload();
    // Why the reporter failed, oldest first.
    const qor::error_stack& errors() const noexcept { return m_errors; }

    // The built-in upload URL, a build setting whose path is "/upload"; tests put another in its place, and an empty
    // text restores it. Main thread.
    static qor::string uploadUrl();
    static void overrideUploadUrl(qor::array_const_ref<char> url);
    // The text with the value of every "Authorization:" and "Proxy-Authorization:" header line (the name in any case,
    // blanks before it allowed) and of the continuation lines that follow it replaced by "*****".
    static qor::string maskCredentials(qor::array_const_ref<char> text);

    // The build and the system: the report's first block and the login log's, lines ending in LF.
    static qor::string systemDetails();

private:
    void setState(State next);
    // Appends the failure, when there is one, and "Failed to submit problem report.", unless already failed.
    void fail(qor::array<qor::error_stack::entry> failure = {});
    bool createArchiveFile();
    qor::string description() const;
    void onUploaded(qor::network::http::client& client);

    State m_state = Idle;
    qor::filesystem2::path m_outputFolder;
    qor::filesystem2::path m_archivePath;
    qor::file_archive::tar::writer m_writer;
    qor::error_stack m_errors;
    qor::auto_ptr<PreEngineNetworkEnvironment> m_network;
    qor::auto_ptr<qor::network::http::client> m_client;
};

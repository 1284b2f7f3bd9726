#include "DesktopDevices/ProblemReporter.h"

#include "BuildIdentity.h"
#include "DesktopApplication/PreEngineNetworkEnvironment.h"
#include "Utils/QtText.h"
#include "core/qor_system_random.h"
#include "files/qor_filesystem2_common.h"
#include "files/qor_filesystem2_platform.h"
#include "net/qor_http_client.h"

#include <QByteArray>
#include <QDir>

#include <cerrno>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace
{
qor::string& uploadUrlOverride()
{
    static qor::string url;
    return url;
}

std::string nativeText(const qor::filesystem2::path& path)
{
    const qor::string native = path.to_native();
    return std::string(native.data(), size_t(native.size()));
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Whether the line is an "Authorization:" or "Proxy-Authorization:" header line; `colon` is then where its value
// begins.
bool isCredentialHeader(qor::array_const_ref<char> line, int32_t& colon)
{
    int32_t at = 0;
    while (at < line.size() && isBlank(line[at]))
        ++at;
    for (const std::string_view name : {std::string_view("authorization"), std::string_view("proxy-authorization")}) {
        const int32_t end = at + int32_t(name.size());
        if (end > line.size())
            continue;
        bool same = true;
        for (int32_t i = 0; i < int32_t(name.size()) && same; ++i) {
            const char c = line[at + i];
            same = (c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c) == name[size_t(i)];
        }
        int32_t after = end;
        while (same && after < line.size() && isBlank(line[after]))
            ++after;
        if (same && after < line.size() && line[after] == ':') {
            colon = after + 1;
            return true;
        }
    }
    return false;
}

qor::error_stack::entry failure(qor::location where, qor::array_const_ref<char> text)
{
    return qor::error_stack::entry{qor::generic_error::make(qor::generic_error::subcomponent_failure), where,
                                   qor::string(text)};
}
} // namespace

ProblemReporter::ProblemReporter() = default;

ProblemReporter::~ProblemReporter() = default;

qor::string ProblemReporter::uploadUrl()
{
    return uploadUrlOverride().empty() ? qor::string(SOFTPHONE_PROBLEM_REPORT_URL) : uploadUrlOverride();
}

void ProblemReporter::overrideUploadUrl(qor::array_const_ref<char> url)
{
    uploadUrlOverride() = qor::string(url);
}

qor::string ProblemReporter::maskCredentials(qor::array_const_ref<char> text)
{
    qor::string out;
    out.reserve(text.size());
    bool masking = false;
    for (int32_t start = 0; start < text.size();) {
        int32_t end = start;
        while (end < text.size() && text[end] != '\n')
            ++end;
        qor::array_const_ref<char> line = text.slice(start, end - start);
        const bool carriageReturn = !line.empty() && line[line.size() - 1] == '\r';
        if (carriageReturn)
            line = line.slice(0, line.size() - 1);
        int32_t colon = 0;
        if (masking && !line.empty() && isBlank(line[0])) {
            // A continuation line of the masked value: its blanks stay, its text goes.
            int32_t blanks = 0;
            while (blanks < line.size() && isBlank(line[blanks]))
                ++blanks;
            out.append(line.slice(0, blanks));
            out.append(blanks < line.size() ? "*****" : "");
        } else if (isCredentialHeader(line, colon)) {
            masking = true;
            out.append(line.slice(0, colon));
            out.append(" *****");
        } else {
            masking = false;
            out.append(line);
        }
        if (carriageReturn)
            out.append("\r");
        if (end < text.size())
            out.append("\n");
        start = end + 1;
    }
    return out;
}

void ProblemReporter::setState(State next)
{
    if (next == m_state)
        return;
    m_state = next;
    notifier.notify();
}

void ProblemReporter::fail(qor::array<qor::error_stack::entry> why)
{
    if (m_state == Failed)
        return;
    for (qor::error_stack::entry& entry : why)
        m_errors.entries.push_back(std::move(entry));
    m_errors.entries.push_back(failure(QOR_LOCATION, "Failed to submit problem report."));
    setState(Failed);
}

void ProblemReporter::useArchive(const qor::filesystem2::path& archive)
{
    m_archivePath = archive;
    if (m_state == Idle)
        setState(Created);
}

void ProblemReporter::addInput(qor::array_const_ref<char> entryName, const qor::filesystem2::path& file)
{
    if (m_state != Idle)
        return;
    qor::filesystem2::path name;
    name.parse_utf8(entryName);
    const std::string_view label(entryName.data(), size_t(entryName.size()));
    if (!label.starts_with("TrafficLog")) {
        m_writer.add_entry(std::move(name), qor::file_archive::tar::writer_input(file));
        return;
    }
    // The log goes in masked: its unmasked text never reaches the archive.
    qor::string content;
    qor::file::read_all(file.to_native(), content);
    m_writer.add_entry(std::move(name), qor::file_archive::tar::writer_input(maskCredentials(content)));
}

bool ProblemReporter::createArchiveFile()
{
    qor::filesystem2::path folder = m_outputFolder;
    if (folder.empty()) {
        const QByteArray temporary = QDir::tempPath().toUtf8();
        folder.parse_utf8(QtText::viewOf(temporary));
    }
    qor::filesystem2::create_folders(folder);
    const qor::string stem = qor::formatted("VQDAPR-%{}~%{}-T%{}", QtText::fromStd(BuildIdentity::version()),
                                            QtText::fromStd(BuildIdentity::revision()), int64_t(::time(nullptr)));
    for (;;) {
        unsigned char random[4];
        qor::random::system_source().fill(qor::array_ref<unsigned char>(random, 4));
        const uint32_t value =
            uint32_t(random[0]) << 24 | uint32_t(random[1]) << 16 | uint32_t(random[2]) << 8 | uint32_t(random[3]);
        qor::string name = stem;
        name.append(qor::formatted("-R%{08X}.tar.gz", value));
        const std::string native = nativeText(folder) + "/" + std::string(name.data(), size_t(name.size()));
        const int descriptor = ::open(native.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (descriptor >= 0) {
            ::close(descriptor);
            m_archivePath.parse_utf8(qor::array_const_ref<char>(native.data(), int32_t(native.size())));
            return true;
        }
        if (errno != EEXIST) {
            qor::string text("Failed to create problem report file:\n");
            text.append(qor::array_const_ref<char>(native.data(), int32_t(native.size())));
            fail({failure(QOR_LOCATION, text)});
            return false;
        }
    }
}

qor::string ProblemReporter::systemDetails()
{
    utsname system{};
    ::uname(&system);
    char reportTime[32] = {};
    const time_t now = ::time(nullptr);
    tm parts{};
    ::gmtime_r(&now, &parts);
    ::strftime(reportTime, sizeof reportTime, "%Y-%m-%dT%H:%M:%S.000Z", &parts);
    return qor::formatted(
        "%{} Desktop Application\n    Version: %{}\n     App Id: %{}\n      Build: %{}~%{}\nReport Time: %{}\n OS "
        "Version: %{} %{}\n",
        QtText::fromStd(BuildIdentity::applicationName()), QtText::fromStd(BuildIdentity::version()),
        QtText::fromStd(BuildIdentity::applicationId()), QtText::fromStd(BuildIdentity::buildNumber()),
        QtText::fromStd(BuildIdentity::revision()), qor::array_const_ref<char>(reportTime),
        qor::array_const_ref<char>(system.sysname), qor::array_const_ref<char>(system.release));
}

qor::string ProblemReporter::description() const
{
    const qor::string header = systemDetails();
    qor::string text = header;
    text.append("\n\n");
    text.append(
        qor::formatted("%{} Desktop Application Problem Report", QtText::fromStd(BuildIdentity::applicationName())));
    text.append("\n\nNo description.");
    // CR LF throughout.
    qor::string out;
    for (int32_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n')
            out.append('\r', 1);
        out.append(text[i], 1);
    }
    return out;
}

void ProblemReporter::start()
{
    if (m_state != Idle)
        return;
    setState(Creating);
    if (!createArchiveFile())
        return;
    qor::filesystem2::path name;
    name.parse_utf8("Description.txt");
    m_writer.add_entry(std::move(name), qor::file_archive::tar::writer_input(description()));
    m_writer.write(m_archivePath, 1);
    if (m_writer.state() == qor::file_archive::tar::writer::done) {
        setState(Created);
        return;
    }
    qor::array<qor::error_stack::entry> why;
    m_writer.append_errors(why);
    fail(std::move(why));
}

void ProblemReporter::startUpload()
{
    if (m_state != Created)
        return;
    setState(Submitting);
    qor::array<unsigned char> body;
    qor::error_code readFailure;
    if (!qor::file::read_all(m_archivePath.to_native(), body, readFailure)) {
        fail({qor::error_stack::entry{readFailure, QOR_LOCATION, m_archivePath.to_native()}});
        return;
    }
    if (!m_network)
        m_network.reset(new PreEngineNetworkEnvironment());
    if (!m_client)
        m_client.reset(new qor::network::http::client(m_network->communicator(), "ProblemReporter"));
    qor::network::http::headers fields;
    fields.set("Content-Type", "application/gzip");
    const qor::string url = uploadUrl();
    if (!m_client->post(
            url, std::move(body),
            qor::network::http::client::completion([this](qor::network::http::client& client) { onUploaded(client); }),
            std::move(fields)))
        fail({failure(QOR_LOCATION, "Failed to initiate HTTP request")});
}

void ProblemReporter::onUploaded(qor::network::http::client& client)
{
    if (client.succeeded()) {
        setState(Submitted);
        return;
    }
    qor::error_stack why;
    client.append_error(why);
    if (why.entries.empty()) {
        qor::string text("The server answered ");
        text.append(client.status_code());
        why.entries.push_back(failure(QOR_LOCATION, text));
    }
    fail(std::move(why.entries));
}

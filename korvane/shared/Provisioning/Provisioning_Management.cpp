#include "Provisioning/Provisioning_Management.h"

#include "Provisioning/SipinfoManagement.h"
#include "Softphone/Softphone_Engine.h"
#include "WebService/WebService_Request.h"
#include "files/qor_filesystem2_common.h"
#include "files/qor_filesystem2_platform.h"

namespace ProvlinkManagement
{
namespace
{
using text = qor::array_const_ref<char>;
} // namespace

bool linkAddress(qor::array_const_ref<char> link, bool secure, qor::string& out)
{
    const int32_t colon = text::index_of_char_nocase(link, ':');
    if (colon >= link.size())
        return false;
    text rest = link.slice(colon + 1);
    if (rest.size() > 1 && rest.slice(0, 2) == text("//"))
        rest = rest.slice(2);
    out = secure ? text("https://") : text("http://");
    out.append(rest);
    return true;
}

bool Default::start(qor::array_const_ref<char> link, bool secure)
{
    Softphone::Engine* engine = Softphone::Engine::current();
    Softphone::WebService::Request request;
    if (!engine || !linkAddress(link, secure, request.url))
        return false;
    request.method = Softphone::WebService::Method::Get;
    request.valid = true;
    // The engine's web agent sends the engine's User-Agent.
    mDownloader =
        qor::auto_ptr<Softphone::Downloader::Base>(new Softphone::Downloader::Base(engine->getAgentContext()));
    if (mDownloader->start(request, qor::filesystem2::path(u"extprov.xml"),
                           Softphone::Downloader::Base::Completion(this, &Default::onDownloaded)))
        return true;
    mDownloader.reset();
    return false;
}

bool Default::isBusy() const
{
    return mDownloader && mDownloader->isBusy();
}

void Default::onDownloaded(Softphone::Downloader::Base& downloader, const Softphone::Downloader::Response& response)
{
    if (Softphone::Engine* engine = Softphone::Engine::current())
        finishDownload(*engine, downloader.mDestination,
                       response.result == Softphone::Downloader::Response::Result::Success, accountProvisioned);
    else
        downloader.removeDestination();
}

void finishDownload(Softphone::Engine& engine, const qor::filesystem2::path& file, bool downloaded,
                    const qor::callback<void(qor::array_const_ref<char>)>& accountProvisioned)
{
    const qor::string native = file.to_native();
    qor::string record;
    const bool read = downloaded && qor::file::read_all(native, record);
    qor::filesystem2::remove_file_result::value removed{};
    qor::filesystem2::remove_file(native, &removed);
    if (read) {
        SipinfoManagement::Default::applyAccountRecord(engine, record, false);
        return;
    }
    engine.showMessage("Provisioning", "Failed to download the provisioning data");
    if (accountProvisioned)
        accountProvisioned({});
}
} // namespace ProvlinkManagement

namespace Softphone::Provisioning
{
qor::array_const_ref<char> downloaderStateName(int32_t state) noexcept
{
    static const char* const names[] = {"Initial", "Pending",           "Failure",      "NotModified", "Success",
                                        "Applied", "AppliedWithErrors", "NotAvailable", "Busy",        "NotYet"};
    return state >= 0 && state < int32_t(sizeof names / sizeof names[0]) ? qor::array_const_ref<char>(names[state])
                                                                         : qor::array_const_ref<char>("!!!");
}

qor::array_const_ref<char> resultName(Result result) noexcept
{
    // The state table's row of that name.
    switch (result) {
    case Result::Initial:
        return downloaderStateName(0);
    case Result::Pending:
        return downloaderStateName(1);
    case Result::Failure:
        return downloaderStateName(2);
    case Result::NotModified:
        return downloaderStateName(3);
    case Result::Success:
        return downloaderStateName(4);
    case Result::Applied:
        return downloaderStateName(5);
    case Result::AppliedWithErrors:
        return downloaderStateName(6);
    case Result::NotAvailable:
        return downloaderStateName(7);
    case Result::Busy:
        return downloaderStateName(8);
    case Result::NotYet:
        return downloaderStateName(9);
    }
    return "!!!";
}

qor::json::dict resultsToJson(const qor::array_map<qor::string, Result>& results)
{
    qor::json::dict out;
    for (const auto& entry : results)
        out[entry.key] = qor::json::value(resultName(entry.value));
    return out;
}

qor::json::dict resultsToJson(const qor::array_map<qor::string, int32_t>& results)
{
    qor::json::dict out;
    for (const auto& entry : results)
        out[entry.key] = qor::json::value(downloaderStateName(entry.value));
    return out;
}
} // namespace Softphone::Provisioning

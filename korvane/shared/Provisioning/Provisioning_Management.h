// Provisioning links made into a downloaded account (account records are SipinfoManagement's), and the names of the
// states that the provisioning downloaders report.
#pragma once

#include "Download/Downloader_Base.h"
#include "Provisioning/Provisioning_Result.h"
#include "core/qor_array_map.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_string.h"
#include "text/qor_json.h"

#include <cstdint>

namespace Softphone
{
class Engine;
}

namespace ProvlinkManagement
{
// A provisioning link ("scheme:address") downloaded and handed to the SIP-info provisioning.
class Interface
{
public:
    virtual ~Interface() = default;
    // True when a download of the link's address started; a running one is replaced.
    virtual bool start(qor::array_const_ref<char> link, bool secure) = 0;
    // While a download runs.
    virtual bool isBusy() const = 0;
};

// Downloads the link's address into "extprov.xml" of the data folder, which is deleted once read or failed. A
// failed download or an unreadable file shows the user "Failed to download the provisioning data" and tells the
// owner that no account was provisioned. Made once by the engine context's createProvlinkManagement and owned by
// it; works over the living engine, on its loop thread.
class Default : public Interface
{
public:
    bool start(qor::array_const_ref<char> link, bool secure) override;
    bool isBusy() const override;

    // Hears of a link that provisioned no account (an empty id); the engine context's own hearing is empty, so it
    // sets none.
    qor::callback<void(qor::array_const_ref<char>)> accountProvisioned;

private:
    void onDownloaded(Softphone::Downloader::Base& downloader, const Softphone::Downloader::Response& response);

    qor::auto_ptr<Softphone::Downloader::Base> mDownloader;
};

// What a finished download of a link comes to: the record read from the file, the file deleted (it holds the
// account's credentials), and the record handed to the SIP-info provisioning without validation. A failed download,
// or a file that cannot be read, shows the user "Failed to download the provisioning data" and is heard by
// `accountProvisioned` as an empty id.
void finishDownload(Softphone::Engine& engine, const qor::filesystem2::path& file, bool downloaded,
                    const qor::callback<void(qor::array_const_ref<char>)>& accountProvisioned);

// The address a link names: "https://" (secure) or "http://", then what follows its first ":" without a leading
// "//"; false for a text without ":".
bool linkAddress(qor::array_const_ref<char> link, bool secure, qor::string& out);
} // namespace ProvlinkManagement

namespace Softphone::Provisioning
{
// The name of a state that the product's provisioning and theme downloaders report: 0 "Initial", 1 "Pending",
// 2 "Failure", 3 "NotModified", 4 "Success", 5 "Applied", 6 "AppliedWithErrors", 7 "NotAvailable", 8 "Busy",
// 9 "NotYet"; "!!!" for other values.
qor::array_const_ref<char> downloaderStateName(int32_t state) noexcept;
// Each component's state name as a JSON string, under the component's name.
qor::json::dict resultsToJson(const qor::array_map<qor::string, int32_t>& results);
// The name of a result by its enumerator, whatever number the enumeration gives it.
qor::array_const_ref<char> resultName(Result result) noexcept;
// Each component's result name as a JSON string, under the component's name.
qor::json::dict resultsToJson(const qor::array_map<qor::string, Result>& results);
} // namespace Softphone::Provisioning

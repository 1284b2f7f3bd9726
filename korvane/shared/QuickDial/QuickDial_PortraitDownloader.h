// Downloads the quick-dial portraits named by the records' "portraitUrl", one at a time, into "qdimages".
#pragma once

#include "Download/Downloader_Base.h"
#include "Download/Downloader_Pictures.h"
#include "core/qor_array.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_noncopyable.h"
#include "core/qor_stable_string.h"
#include "core/qor_string.h"
#include "net/qor_net_communicator2.h"
#include "text/qor_xml_tree.h"

#include <cstdint>

namespace Softphone::QuickDial
{
class Storage;

// Downloads the records' portraits one at a time into the portrait folder. Runs on the engine's loop thread; the
// quick-dial storage owns it.
class PortraitDownloader : qor::noncopyable
{
public:
    // What one download carries to its completion. A value, kept by the download under way.
    struct Item
    {
        qor::xml::tree record;
        // Of the file written.
        qor::string extension;
        qor::wstring fileName;
    };

    // A downloaded picture is refreshed after a day; a failed one waits as PictureRetries says.
    static constexpr int32_t refreshSeconds = 86400;
    static constexpr int64_t maxPortraitBytes = int64_t(5) << 20;

    PortraitDownloader(Storage& storage, qor::network::communicator2& agentContext);
    ~PortraitDownloader();

    // Starts the download of the first record that is due, unless a download runs.
    void downloadNext();
    // Starts the download of that record's portrait.
    void download(const qor::xml::tree& record);
    bool isBusy() const noexcept { return mDownloader && mDownloader->isBusy(); }

private:
    bool isDue(const qor::xml::tree& record, int32_t now) const;
    void completed(const Item& item, const Downloader::Response& response);
    // After an attempt: a record left without its picture waits before the next one.
    void noteAttempt(qor::array_const_ref<char> id, int32_t now);

    Storage& mStorage;
    qor::network::communicator2& mAgentContext;
    qor::auto_ptr<Downloader::Base> mDownloader;
    Downloader::PictureRetries mRetries;
};
} // namespace Softphone::QuickDial

// The provisioned action buttons kept in the settings document, merged by id and source priority, with their
// pictures downloaded into the portrait folder.
#pragma once

#include "Download/Downloader_Base.h"
#include "Download/Downloader_Pictures.h"
#include "Mergeable/Mergeable_Source.h"
#include "PreferenceKeys/PreferenceKeys_SettingsProxy.h"
#include "Softphone/Softphone_ActionButtons.h"
#include "core/qor_array.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_callback.h"
#include "core/qor_message.h"
#include "core/qor_noncopyable.h"
#include "core/qor_pair.h"
#include "core/qor_stable_string.h"
#include "core/qor_string.h"
#include "files/qor_filesystem2_path.h"
#include "net/qor_net_communicator2.h"
#include "text/qor_xml_tree.h"

#include <cstdint>

namespace Storage
{
class Base;
}

namespace Softphone::ActionButtons
{
class ProvisionedStorage;

// The item's "portraitUrl" and "downloadedPortraitUrl"; empty when missing.
qor::stable_string portraitUrl(const qor::xml::tree& item);
qor::stable_string downloadedPortraitUrl(const qor::xml::tree& item);
// A new empty "item" tagged with the source.
qor::xml::tree makeItem(const Mergeable::Source& source);

// Downloads the items' pictures one at a time into the portrait folder; a failed one waits before it is tried again,
// and the later items go on meanwhile. Runs on the engine's loop thread; the storage owns it.
class ActionButtonDownloader : qor::noncopyable
{
public:
    ActionButtonDownloader(ProvisionedStorage& storage, qor::network::communicator2& agentContext,
                           const ::Storage::Base& portraits);
    ~ActionButtonDownloader();

    // Starts the download of the first item whose picture is missing and does not wait, unless a download runs.
    void downloadNext();
    // Starts the download of that item's picture; a URL that does not parse or is not http(s) is recorded as done.
    void download(const qor::xml::tree& item);
    bool isBusy() const noexcept { return mDownloader && mDownloader->isBusy(); }

private:
    void completed(const qor::xml::tree& item, const qor::string& extension, const qor::string& target,
                   const Downloader::Response& response);

    ProvisionedStorage& mStorage;
    qor::network::communicator2& mAgentContext;
    const ::Storage::Base& mPortraits;
    qor::auto_ptr<Downloader::Base> mDownloader;
    Downloader::PictureRetries mRetries;
};

// The action buttons under "proxy"/"actionButtons"/"items" of the settings document: items read there at the start
// count as "legacy" unless they carry their own source. Made by the engine context's createActionButtonsStorage and
// owned by it; main thread. The settings document and the portrait folder outlive it.
class ProvisionedStorage final : public Storage, public PreferenceKeys::SettingsProxy
{
public:
    ProvisionedStorage(PreferenceKeys::Settings& settings, qor::network::communicator2& agentContext,
                       const ::Storage::Base& portraits);
    ~ProvisionedStorage() override;

    // Adds, merges or removes the item of the element's id; false when refused (see SettingsProxy::applyItem).
    bool update(const qor::xml::tree& item) { return applyItem(item); }
    bool apply(const qor::xml::tree& item) override { return update(item); }
    // The housekeeping timer's turn: the next picture download.
    void refreshExpired() override { downloadPortraits(); }
    void downloadPortraits() { mDownloader.downloadNext(); }
    const ActionButtonDownloader& downloader() const noexcept { return mDownloader; }

    // One message that, on the loop, calls every observer in the order of their owners.
    void postChangeNotifications();
    // Replaces the owner's observer.
    void addObserver(const void* owner, qor::callback<void()> observer);
    void removeObserver(const void* owner) noexcept;

private:
    void notifyObservers();

    qor::message::sender mSender;
    qor::array<qor::pair<const void*, qor::callback<void()>>> mObservers;
    ActionButtonDownloader mDownloader;
};
} // namespace Softphone::ActionButtons

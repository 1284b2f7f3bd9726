#include "Provisioning/Provisioning_ActionButtonsStorage.h"

#include "Mergeable/Mergeable_Merge.h"
#include "Softphone/Softphone_UniqueId.h"
#include "Storage/Storage_Base.h"
#include "core/qor_convert_platform.h"
#include "core/qor_time.h"
#include "text/qor_uri.h"

#include <functional>
#include <utility>

namespace Softphone::ActionButtons
{
namespace
{
int32_t nowSeconds()
{
    return qor::time::unix_timestamp::now().value();
}

// Whether the downloader's client fetches the URL at all.
bool isFetchable(const qor::uri& url)
{
    return !url.host.empty() && (qor::array_const_ref<char>::equals_nocase(url.scheme, "http") ||
                                 qor::array_const_ref<char>::equals_nocase(url.scheme, "https"));
}
} // namespace

qor::stable_string portraitUrl(const qor::xml::tree& item)
{
    return item.children.get("portraitUrl").text;
}

qor::stable_string downloadedPortraitUrl(const qor::xml::tree& item)
{
    return item.children.get("downloadedPortraitUrl").text;
}

qor::xml::tree makeItem(const Mergeable::Source& source)
{
    qor::xml::tree item(qor::stable_string::intern("item"));
    PreferenceKeys::SettingsProxy::tagItem(item, source);
    return item;
}

ActionButtonDownloader::ActionButtonDownloader(ProvisionedStorage& storage, qor::network::communicator2& agentContext,
                                               const ::Storage::Base& portraits)
    : mStorage(storage), mAgentContext(agentContext), mPortraits(portraits)
{
}

ActionButtonDownloader::~ActionButtonDownloader() = default;

void ActionButtonDownloader::downloadNext()
{
    if (isBusy())
        return;
    const int32_t now = nowSeconds();
    const ProvisionedStorage& items = mStorage;
    for (int32_t i = 0; i < items.size(); ++i) {
        const qor::xml::tree& item = *items.at(i);
        const qor::stable_string url = portraitUrl(item);
        if (url.empty() || url == downloadedPortraitUrl(item) ||
            mRetries.isWaiting(item.attributes.get("id").value, url, now))
            continue;
        download(qor::xml::tree(item));
        return;
    }
}

void ActionButtonDownloader::download(const qor::xml::tree& item)
{
    const qor::stable_string id = item.attributes.get("id").value;
    const qor::stable_string urlText = portraitUrl(item);
    qor::uri url;
    if (!url.try_parse(urlText) || !isFetchable(url)) {
        qor::xml::tree done = item;
        done.attributes.remove("action");
        Mergeable::mergeSharedValue(done, "downloadedPortraitUrl", urlText, Mergeable::Source::byDefault(),
                                    Mergeable::Filter::AllAllowed());
        mStorage.update(done);
        mStorage.save();
        mRetries.forget(id);
        return;
    }
    const qor::string extension = Downloader::pictureExtension(url);
    qor::string name;
    qor::convert::append_utf16_as_utf8(name, makeRandomFileName());
    const qor::string target = mPortraits.pathFor(name, extension).to_native();
    if (!mDownloader) {
        mDownloader = qor::auto_ptr<Downloader::Base>(new Downloader::Base(mAgentContext));
        mDownloader->mResetClientAfterRequest = false;
        mDownloader->mAutoResetTimeout = 10;
    }
    qor::filesystem2::path destination;
    destination.parse_utf8(target);
    if (!mDownloader->startSimple(urlText, destination,
                                  [this, item, extension, target](Downloader::Base&, const Downloader::Response& r) {
                                      completed(item, extension, target, r);
                                  })) {
        mDownloader.reset();
        mRetries.failed(id, urlText, nowSeconds());
    }
}

void ActionButtonDownloader::completed(const qor::xml::tree& item, const qor::string& extension,
                                       const qor::string& target, const Downloader::Response& response)
{
    const qor::stable_string id = item.attributes.get("id").value;
    if (response.result != Downloader::Response::Result::Success) {
        mRetries.failed(id, portraitUrl(item), nowSeconds());
        return;
    }
    mRetries.forget(id);
    qor::xml::tree copy = item;
    copy.attributes.remove("action");
    const Mergeable::Filter::AllAllowed all;
    Mergeable::mergeValue(copy, "portraitExt", extension, Mergeable::Source::extProv(), all);
    Mergeable::mergeValue(copy, "portrait", target, Mergeable::Source::extProv(), all);
    Mergeable::mergeValue(copy, "downloadedPortrait", target, Mergeable::Source::system(), all);
    Mergeable::mergeSharedValue(copy, "downloadedPortraitUrl", portraitUrl(item), Mergeable::Source::system(), all);
    Mergeable::mergeValue(copy, "downloadedPortraitExt", extension, Mergeable::Source::system(), all);
    mStorage.update(copy);
    mStorage.save();
    mStorage.postChangeNotifications();
}

ProvisionedStorage::ProvisionedStorage(PreferenceKeys::Settings& settings, qor::network::communicator2& agentContext,
                                       const ::Storage::Base& portraits)
    : SettingsProxy(settings, qor::stable_string::intern("actionButtons")), mDownloader(*this, agentContext, portraits)
{
    for (const qor::xml::tree& child : itemsElement().children)
        mItems.add(copyItem(child, Mergeable::Source::legacy()));
}

ProvisionedStorage::~ProvisionedStorage() = default;

void ProvisionedStorage::postChangeNotifications()
{
    mSender.post(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this] { notifyObservers(); })));
}

void ProvisionedStorage::addObserver(const void* owner, qor::callback<void()> observer)
{
    removeObserver(owner);
    int32_t at = 0;
    while (at < mObservers.size() && std::less<const void*>()(mObservers[at].first, owner))
        ++at;
    mObservers.insert(at, qor::pair<const void*, qor::callback<void()>>{owner, std::move(observer)});
}

void ProvisionedStorage::removeObserver(const void* owner) noexcept
{
    for (int32_t i = 0; i < mObservers.size(); ++i)
        if (mObservers[i].first == owner) {
            mObservers.erase(i);
            return;
        }
}

void ProvisionedStorage::notifyObservers()
{
    // An observer may add or remove observers: each is called from a copy.
    const qor::array<qor::pair<const void*, qor::callback<void()>>> observers = mObservers;
    for (const auto& [owner, observer] : observers)
        observer();
}
} // namespace Softphone::ActionButtons

#include "Contacts/Contacts_CardDavSource.h"

#include "Contacts/Contacts_SourceShared.h"
#include "Contacts/Contacts_VCardReader.h"
#include "NumberRewriting/NumberRewriting_Rewriter.h"
#include "core/qor_location.h"
#include "core/qor_message_loop.h"
#include "core/qor_time.h"
#include "net/qor_http_client.h"
#include "text/qor_xml_namespaces.h"
#include "text/qor_xml_tree_carving.h"
#include "text/qor_xml_writer.h"

#include <utility>

namespace Softphone::Contacts::Source
{
namespace
{
using text = qor::array_const_ref<char>;

constexpr char propfind[] = "<?xml version='1.0' encoding='utf-8'?><d:propfind xmlns:d='DAV:'><d:prop><d:displayname />"
                            "<d:sync-token /></d:prop></d:propfind>";
constexpr char etagQuery[] =
    "<?xml version='1.0' encoding='utf-8'?><card:addressbook-query xmlns:d='DAV:' "
    "xmlns:card='urn:ietf:params:xml:ns:carddav'>    <d:prop>        <d:getetag />          <card:address-data>"
    "              <card:prop name='UID'/>          </card:address-data>    </d:prop>    <card:filter/>"
    "</card:addressbook-query>";
constexpr char multiget[] = "<?xml version='1.0' encoding='utf-8'?><card:addressbook-multiget xmlns:d='DAV:' "
                            "xmlns:card='urn:ietf:params:xml:ns:carddav'>    <d:prop>        <d:getetag />        "
                            "<card:address-data content-type='text/vcard' />    </d:prop>\n";

// A larger answer is no address book this source can hold; the exchange fails instead.
constexpr int64_t maxResponseBytes = int64_t(64) << 20;

text viewOf(qor::array_const_ref<unsigned char> bytes)
{
    return text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The first 16 upper-case hexadecimal digits of the etag's SHA-1, the key of its block.
qor::string etagKey(text etag)
{
    return sha1HexKey(etag, 8);
}

const qor::xml::tree& firstChild(const qor::xml::tree& parent, text name)
{
    return parent.children.get(name);
}

qor::array_map<qor::string, qor::string> davPrefixes(bool withCard)
{
    qor::array_map<qor::string, qor::string> prefixes;
    prefixes[qor::string("DAV:")] = qor::string("D");
    if (withCard)
        prefixes[qor::string("urn:ietf:params:xml:ns:carddav")] = qor::string("CARD");
    return prefixes;
}
} // namespace

CardDav::CardDav(qor::network::communicator2& network, SettingsProvider settingsProvider)
    : Base("dav"),
      mNetwork(network),
      mSettingsProvider(std::move(settingsProvider)),
      mSettings(mSettingsProvider ? mSettingsProvider() : Settings()),
      mRefreshTimer([this] { onRefreshTimer(); }, mSettings.refreshSeconds)
{
}

CardDav::~CardDav()
{
    mSender.cancel_all();
    mRefreshTimer.pause();
    mParseWork.reset();
    mParseDone = {};
    mCountCallback = {};
    mChecksumsCallback = {};
    mBlocksCallback = {};
    mAvatarCallback = {};
    mReportClient.reset();
    mPropfindClient.reset();
    mFinishedClient.reset();
}

text CardDav::propfindBody() noexcept
{
    return text(propfind, int32_t(sizeof propfind - 1));
}

text CardDav::etagQueryBody() noexcept
{
    return text(etagQuery, int32_t(sizeof etagQuery - 1));
}

text CardDav::multigetHead() noexcept
{
    return text(multiget, int32_t(sizeof multiget - 1));
}

qor::string CardDav::multigetBody(const qor::array<qor::string>& hrefs)
{
    qor::string body(multigetHead());
    qor::string scratch;
    for (const qor::string& href : hrefs) {
        // An href is a URL path, where "&" and "<" are legal: escaped, it reads back the same and adds no element.
        body.append("<d:href>").append(qor::xml::escape(href, scratch)).append("</d:href>\n");
    }
    body.append("</card:addressbook-multiget>");
    return body;
}

bool CardDav::sendRequest(qor::auto_ptr<Client>& slot, text method, text body, void (CardDav::*completion)(Client&))
{
    qor::network::http::client_options options;
    options.user_name = mSettings.username;
    options.password = mSettings.password;
    // Digest anywhere, Basic only where the password travels encrypted.
    options.authentication_methods = 2 | 4;
    options.max_redirects = maxRedirects;
    options.expect_continue = false;
    options.max_body_size = maxResponseBytes;
    slot.reset(new Client(mNetwork, options, "CardDav"));
    qor::network::http::headers headers;
    headers.add("Depth", "infinity");
    headers.add("Content-Type", "text/xml; charset='UTF-8'");
    headers.add("User-Agent", "korvane");
    qor::network::http::request_body request;
    request.buffer = qor::array<unsigned char>(
        qor::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(body.data()), body.size()));
    const bool started =
        slot->start(method, mSettings.principalUrl, std::move(headers), std::move(request), {},
                    Client::completion([this, completion](Client& client) { (this->*completion)(client); }));
    if (!started)
        slot.reset();
    setState(started ? fetching : failed);
    return started;
}

bool CardDav::isRequestPending() const
{
    return bool(mCountCallback) || bool(mChecksumsCallback) || bool(mBlocksCallback);
}

bool CardDav::isAvatarRequestPending() const
{
    return bool(mAvatarCallback);
}

bool CardDav::isContactListFresh() const noexcept
{
    return mLastParseTime != 0 && qor::time::absolute_time::now() - mLastParseTime < freshSeconds;
}

int32_t CardDav::requestedBits() const noexcept
{
    return mRequestedBlockIds.empty() ? 0 : mRequestedBlockIds[0].bits;
}

void CardDav::postCall(qor::callback<void()> work)
{
    mSender.post(qor::make_fun_message(QOR_LOCATION, std::move(work)));
}

void CardDav::onRefreshTimer()
{
    if (mSettings.principalUrl.empty() || isRequestPending())
        return;
    const double now = qor::time::absolute_time::now();
    for (AvatarCache::iterator it = mAvatarCache.begin(); it != mAvatarCache.end();)
        it = now - it->second.createdAt > avatarLifetimeSeconds ? mAvatarCache.erase(it) : std::next(it);
    sendRequest(mPropfindClient, "PROPFIND", propfindBody(), &CardDav::onSyncTokenRequestComplete);
}

void CardDav::onSyncTokenRequestComplete(Client& client)
{
    if (&client != mPropfindClient.get())
        return;
    mFinishedClient = std::move(mPropfindClient);
    if (client.state() != Client::done) {
        failPendingQuery(RequestResult::failure);
        return;
    }
    setState(done);
    if (!(client.status_code() == text("207")))
        return;
    qor::string token = parseSyncToken(viewOf(client.response_body()));
    if (!mSyncToken.empty() && !(text(mSyncToken) == text(token))) {
        mLastParseTime = 0;
        notifyContactsChanged(true);
    }
    mSyncToken = std::move(token);
}

qor::string CardDav::parseSyncToken(text body)
{
    qor::xml::tree document;
    if (!document.parse(body))
        return {};
    document.normalize_namespaces(davPrefixes(false));
    const qor::xml::tree* token = document.children.find_path("D:response", "D:propstat", "D:prop");
    if (!token)
        return {};
    return qor::string(text(firstChild(*token, "D:sync-token").text));
}

bool CardDav::requestEtags()
{
    if (mSettings.principalUrl.empty())
        return false;
    mContactList.clear();
    mLastParseTime = 0;
    return sendRequest(mReportClient, "REPORT", etagQueryBody(), &CardDav::onEtagRequestComplete);
}

bool CardDav::takeReportAnswer(Client& client)
{
    if (&client != mReportClient.get())
        return false;
    mFinishedClient = std::move(mReportClient);
    const text status = client.status_code();
    if (client.state() == Client::done && status == text("207"))
        return true;
    failPendingQuery(client.state() == Client::done && status == text("401") ? RequestResult::unauthorized
                                                                             : RequestResult::failure);
    return false;
}

void CardDav::onEtagRequestComplete(Client& client)
{
    if (!takeReportAnswer(client))
        return;
    processMultiResponse(client.response_body(), [this](qor::auto_ptr<MultiResponseData> result) {
        if (!result)
            return failPendingQuery(RequestResult::failure);
        for (ContactListEntry& entry : result->entries)
            mContactList.push_back(std::move(entry));
        mLastParseTime = qor::time::absolute_time::now();
        setState(done);
        if (mCountCallback)
            finishCountQuery(false);
        else if (mChecksumsCallback)
            finishChecksumsQuery(false);
    });
}

bool CardDav::queryContactBlocks(const ContactBlockIds& ids, BlocksCallback callback)
{
    if (mSettings.principalUrl.empty() || isRequestPending())
        return false;
    mBlocksCallback = std::move(callback);
    mRequestedBlockIds = ids;
    qor::array<qor::string> hrefs;
    if (!ids.empty()) {
        const int32_t bits = ids[0].bits;
        for (const ContactListEntry& entry : mContactList)
            if (ids.contains(ContactBlockId::fromHexKey(etagKey(entry.etag), bits)))
                hrefs.push_back(entry.href);
    }
    // Nothing to download: the empty set, as a download of no cards would give.
    if (hrefs.empty()) {
        finishBlocksQuery(true, qor::auto_ptr<ContactBlockSet>(new ContactBlockSet));
        return true;
    }
    if (!sendRequest(mReportClient, "REPORT", multigetBody(hrefs), &CardDav::onVcardRequestComplete)) {
        // Refused at once: the callback goes, so that the source takes the next query.
        mBlocksCallback = {};
        return false;
    }
    return true;
}

void CardDav::onVcardRequestComplete(Client& client)
{
    if (!takeReportAnswer(client))
        return;
    // The downloaded cards answer the blocks query only: the listing stays whole for the store's next questions.
    processMultiResponse(client.response_body(), [this](qor::auto_ptr<MultiResponseData> result) {
        if (!result)
            return failPendingQuery(RequestResult::failure);
        setState(done);
        finishBlocksQuery(false, qor::auto_ptr<ContactBlockSet>(
                                     new ContactBlockSet(buildBlockSet(result->entries, requestedBits()))));
    });
}

bool CardDav::queryTotalContactCount(const ContactBlockChecksums&, CountCallback callback)
{
    if (mSettings.principalUrl.empty() || isRequestPending())
        return false;
    mCountCallback = std::move(callback);
    if (isContactListFresh()) {
        finishCountQuery(true);
        return true;
    }
    if (requestEtags())
        return true;
    mCountCallback = {};
    return false;
}

bool CardDav::queryContactChecksums(const ContactBlockChecksums&, const ContactBlockIds& ids,
                                    ChecksumsCallback callback)
{
    if (mSettings.principalUrl.empty() || isRequestPending())
        return false;
    mChecksumsCallback = std::move(callback);
    mRequestedBlockIds = ids;
    if (ids.empty() || isContactListFresh()) {
        finishChecksumsQuery(true);
        return true;
    }
    if (requestEtags())
        return true;
    mChecksumsCallback = {};
    return false;
}

void CardDav::finishCountQuery(bool posted)
{
    if (!mCountCallback)
        return;
    const CountCallback callback = std::move(mCountCallback);
    mCountCallback = {};
    const int32_t count = mContactList.size();
    if (!posted)
        return callback(this, {RequestResult::success}, count);
    postCall([this, callback, count] { callback(this, {RequestResult::success}, count); });
}

void CardDav::finishChecksumsQuery(bool posted)
{
    if (!mChecksumsCallback)
        return;
    const ChecksumsCallback callback = std::move(mChecksumsCallback);
    mChecksumsCallback = {};
    qor::shared_ptr<ContactBlockChecksums> checksums = qor::make_shared<ContactBlockChecksums>(
        mRequestedBlockIds.empty() ? ContactBlockChecksums()
                                   : buildBlockSet(mContactList, requestedBits()).checksums());
    const auto answer = [this, callback, checksums] {
        callback(this, {RequestResult::success},
                 qor::auto_ptr<ContactBlockChecksums>(new ContactBlockChecksums(std::move(*checksums))));
    };
    if (!posted)
        return answer();
    postCall(answer);
}

void CardDav::finishBlocksQuery(bool posted, qor::auto_ptr<ContactBlockSet> set)
{
    if (!mBlocksCallback)
        return;
    const BlocksCallback callback = std::move(mBlocksCallback);
    mBlocksCallback = {};
    if (!posted)
        return callback(this, {RequestResult::success}, std::move(set));
    qor::shared_ptr<ContactBlockSet> held = qor::make_shared<ContactBlockSet>(std::move(*set));
    postCall([this, callback, held] {
        callback(this, {RequestResult::success}, qor::auto_ptr<ContactBlockSet>(new ContactBlockSet(std::move(*held))));
    });
}

void CardDav::failPendingQuery(RequestResult::Code result)
{
    setState(failed);
    const RequestResult answer{result};
    if (mCountCallback) {
        const CountCallback callback = std::move(mCountCallback);
        mCountCallback = {};
        postCall([this, callback, answer] { callback(this, answer, 0); });
    } else if (mChecksumsCallback) {
        const ChecksumsCallback callback = std::move(mChecksumsCallback);
        mChecksumsCallback = {};
        postCall([this, callback, answer] {
            callback(this, answer, qor::auto_ptr<ContactBlockChecksums>(new ContactBlockChecksums));
        });
    } else if (mBlocksCallback) {
        const BlocksCallback callback = std::move(mBlocksCallback);
        mBlocksCallback = {};
        postCall(
            [this, callback, answer] { callback(this, answer, qor::auto_ptr<ContactBlockSet>(new ContactBlockSet)); });
    }
}

ContactBlockSet CardDav::buildBlockSet(const qor::array<ContactListEntry>& entries, int32_t bits)
{
    ContactBlockSet set;
    for (const ContactListEntry& entry : entries) {
        qor::auto_ptr<ContactBlock>& block = set[ContactBlockId::fromHexKey(etagKey(entry.etag), bits)];
        if (!block)
            block.reset(new ContactBlock);
        block->contacts.push_back(entry.contact);
    }
    set.updateChecksums(false);
    return set;
}

void CardDav::processMultiResponse(qor::array_const_ref<unsigned char> body, ParseDone done)
{
    mParseWork.reset();
    mParseDone = std::move(done);
    const NumberRewriting::Context* context = &currentNumberRewritingContext();
    mParseWork = qor::hidden::background_work_launcher::launch(
        QOR_LOCATION, [name = qor::string(this->name()), text = qor::string(viewOf(body)), rules = rewritingRules(),
                       context]() { return parseMultiResponse(name, text, rules, *context); });
    mParseWork->set_continuation(
        qor::make_fun_message(QOR_LOCATION, qor::callback<void()>(this, &CardDav::onParseComplete)));
}

void CardDav::onParseComplete()
{
    qor::auto_ptr<MultiResponseData> result =
        mParseWork ? mParseWork->take_result() : qor::auto_ptr<MultiResponseData>();
    mParseWork.reset();
    const ParseDone done = std::move(mParseDone);
    mParseDone = {};
    if (result && !result->avatarCache.empty())
        mAvatarCache = std::move(result->avatarCache);
    if (done)
        done(std::move(result));
}

qor::auto_ptr<CardDav::MultiResponseData> CardDav::parseMultiResponse(text sourceName, text body,
                                                                      const qor::xml::tree& rules,
                                                                      const NumberRewriting::Context& context)
{
    qor::xml::tree document;
    {
        // The tree is dropped whole when the records are built, so its elements, lists and texts are carved from
        // slabs of its own, which nothing of the records shares. Its thousands of responses repeat a few names,
        // which the normalizer makes once.
        const qor::xml::tree_carving carving;
        if (!document.parse(body))
            return {};
        const qor::array_map<qor::string, qor::string> prefixes = davPrefixes(true);
        qor::xml::namespace_normalizer(prefixes, qor::xml::namespace_normalizer::stream_slots).normalize(document);
    }
    if (!text::equals_nocase(document.name, "D:multistatus"))
        return {};
    NumberRewriting::Rewriter rewriter;
    rewriter.load(rules);
    qor::auto_ptr<MultiResponseData> result(new MultiResponseData);
    result->entries.reserve(document.children.size());
    const double now = qor::time::absolute_time::now();
    // The listing's texts and records take their blocks from slabs shared by the cards of the answer.
    qor::block_carver carver;
    for (const qor::xml::tree& response : document.children) {
        if (!text::equals_nocase(response.name, "D:response"))
            continue;
        const qor::xml::tree* prop = response.children.find_path("D:propstat", "D:prop");
        if (!prop)
            continue;
        const text addressData = firstChild(*prop, "CARD:address-data").text;
        const text href = firstChild(response, "D:href").text;
        const text checksum = firstChild(*prop, "D:getetag").text;
        if (addressData.empty() || href.empty() || checksum.empty())
            continue;
        VCardPhoto photo;
        // The keys added to every record go in as it is built, with room for "contactEntries", which the rewriting
        // adds when missing.
        const VCardAddedText added[] = {{"checksum", checksum}, {"src", sourceName}};
        qor::json::dict contact = parseVCard(addressData, photo, carver, VCardAdditions{added, true, 1});
        rewriteContactNumbers(rewriter, context, contact);
        // A view of the record's own text: the record is not changed again before it is listed.
        const qor::json::value* idValue = contact.find("contactId");
        const text contactId = idValue ? text(idValue->get_string()) : text();
        if (contactId.empty())
            continue;
        const qor::json::value& avatar = contact.get("avatar");
        text etagText = checksum;
        if (etagText.size() > 2 && (etagText[0] == '"' || etagText[0] == '\'') &&
            etagText[etagText.size() - 1] == etagText[0])
            etagText = etagText.slice(1, etagText.size() - 2);
        qor::string etag;
        etag.assign_carved(etagText, carver);
        qor::string hrefText;
        hrefText.assign_carved(href, carver);
        if (avatar.kind() == qor::json::value_kind::string && !avatar.get_string().empty()) {
            AvatarCacheEntry cached;
            if (photo.image.type != AvatarImage::unknown) {
                cached.image.reset(new AvatarImage(std::move(photo.image)));
                cached.contactId = contactId;
            }
            cached.photoText = std::move(photo.photoText);
            cached.createdAt = now;
            result->avatarCache[std::string(contactId.data(), size_t(contactId.size()))] = std::move(cached);
        }
        result->entries.push_back({std::move(etag), std::move(hrefText), std::move(contact)});
    }
    return result;
}

bool CardDav::queryAvatar(const qor::json::dict& contact, AvatarCallback callback)
{
    const qor::string contactId = contact.get("contactId").get_string();
    mAvatarCallback = std::move(callback);
    qor::shared_ptr<qor::auto_ptr<AvatarImage>> image = qor::make_shared<qor::auto_ptr<AvatarImage>>();
    if (AvatarCache::iterator it = mAvatarCache.find(std::string(contactId.data(), size_t(contactId.size())));
        it != mAvatarCache.end()) {
        *image = std::move(it->second.image);
        mAvatarCache.erase(it);
    }
    mAvatarReplyId = mSender.post(qor::make_fun_message(QOR_LOCATION, qor::callback<void()>([this, contactId, image] {
                                                            deliverAvatar(contactId, std::move(*image));
                                                        })));
    return true;
}

void CardDav::deliverAvatar(const qor::string& contactId, qor::auto_ptr<AvatarImage> image)
{
    mAvatarReplyId = 0;
    const AvatarCallback callback = std::move(mAvatarCallback);
    mAvatarCallback = {};
    if (!callback)
        return;
    const RequestResult result{image ? RequestResult::success : RequestResult::failure};
    callback(this, result, contactId, std::move(image), qor::auto_ptr<AvatarImage>());
}

void CardDav::cancelRequest()
{
    mReportClient.reset();
    mParseWork.reset();
    mParseDone = {};
    mCountCallback = {};
    mChecksumsCallback = {};
    mBlocksCallback = {};
}

void CardDav::cancelAvatarRequests()
{
    if (mAvatarReplyId != 0) {
        qor::message_loop::cancel(mAvatarReplyId);
        mAvatarReplyId = 0;
    }
    mAvatarCallback = {};
}

void CardDav::setActive(bool active)
{
    if (active)
        mRefreshTimer.resume();
    else
        mRefreshTimer.pause();
}

void CardDav::settingsChanged()
{
    Settings next = mSettingsProvider ? mSettingsProvider() : Settings();
    if (text(next.username) == text(mSettings.username) && text(next.password) == text(mSettings.password) &&
        text(next.principalUrl) == text(mSettings.principalUrl) && next.refreshSeconds == mSettings.refreshSeconds)
        return;
    mSettings = std::move(next);
    mRefreshTimer.setInterval(mSettings.refreshSeconds);
    notifyContactsChanged(false);
}
} // namespace Softphone::Contacts::Source

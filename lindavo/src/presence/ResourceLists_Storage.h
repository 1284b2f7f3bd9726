// One account's resource lists, rls services and presence rules, kept in a local file and on an XCAP server.
#pragma once

#include "core/qor_array.h"
#include "core/qor_array_map.h"
#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"
#include "core/qor_incident.h"
#include "core/qor_message.h"
#include "core/qor_string.h"
#include "files/qor_filesystem2_path.h"
#include "net/qor_http_headers.h"
#include "presence/Presence.h"
#include "text/qor_xml_tree.h"

#include <cstdint>

namespace qor::network
{
class communicator2;
} // namespace qor::network

namespace ResourceLists
{
// One account's resource lists, rls services and presence rules, kept in a local file and on an XCAP server. Runs on
// the engine's loop thread; the account's presence part makes it for each set-up of its user agent and owns it.
class Storage
{
public:
    enum Source : int32_t
    {
        SourceVolatileMemory = 0,
        SourceLocalStorage = 1,
        SourceXcapStorage = 2,
    };
    static qor::array_const_ref<char> sourceText(int32_t source) noexcept;

    // One document's server; the password is never logged (strings are wiped when freed). A value of the configuration.
    struct XcapSettings
    {
        qor::string userName;
        qor::string password;
        qor::string root;
        qor::string auid;
        qor::string xui;
        qor::string documentName;
        qor::string userAgent;
    };

    // Where the storage keeps its documents. A value, handed to the storage.
    struct Config
    {
        Config() = default;
        Config(Config&& other) noexcept = default;
        Config& operator=(Config&& other) noexcept = default;
        ~Config();

        qor::string accountId;
        // 1 the RCS layout, anything else the generic one.
        int32_t variantKind = 0;
        // Empty: no local storage.
        qor::filesystem2::path localFile;
        qor::string rlsUri;
        qor::string buddyListName;
        // Null: the document is not synchronised (no resource-lists settings: no XCAP storage at all).
        qor::auto_ptr<XcapSettings> resourceListsXcap;
        qor::auto_ptr<XcapSettings> presenceRulesXcap;
        qor::auto_ptr<XcapSettings> rlsServicesXcap;
    };

    // What one XCAP request sends; the node selector is already percent-encoded. A value, queued on its channel.
    struct XcapRequest
    {
        enum Kind : int32_t
        {
            Get = 0,
            Put = 1,
            Delete = 2,
        };
        static qor::auto_ptr<XcapRequest> get();
        static qor::auto_ptr<XcapRequest> put(qor::string nodeSelector, qor::string contentType, qor::string body,
                                              qor::string query);
        static qor::auto_ptr<XcapRequest> remove(qor::string nodeSelector, qor::string query);

        int32_t kind = Get;
        qor::string nodeSelector;
        qor::string contentType;
        qor::string body;
        qor::string query;
    };

    // Version, status code, reason phrase, headers and body.
    using XcapResponse = qor::network::http::response;

    class XcapStorage;

    // The list layout of the service in use. The storage owns it.
    class Variant
    {
    public:
        virtual ~Variant() = default;
        virtual void completeResourceLists(qor::xml::tree& resourceLists) = 0;
        virtual void makePresenceResourceLists(qor::auto_ptr<qor::xml::tree>& out) = 0;
        virtual void makeDefaultPresenceRules(qor::auto_ptr<qor::xml::tree>& out) = 0;
        virtual void makeDefaultRlsServices(qor::auto_ptr<qor::xml::tree>& out) = 0;
        virtual void doPresenceListEntryCreated(const Presence::ListEntry::Path& path,
                                                const Presence::ListEntry& entry) = 0;
        virtual void doPresenceListEntryChanged(const Presence::ListEntry::Path& path,
                                                const Presence::ListEntry& entry) = 0;
        virtual void doPresenceListEntryDeleted(const Presence::ListEntry::Path& path) = 0;
        virtual void doPresenceWatcherChanged(const Presence::Watcher* watcher) = 0;
    };
    class VariantGeneric;
    class VariantRcs;
    // Makes the variant for a kind; null, or a null result, selects the built-in one of the kind.
    using VariantFactory = qor::auto_ptr<Variant> (*)(Storage& storage, int32_t kind);

    // The local copy. It is replaced as a whole on each save; "<file>.lock" is held open without sharing for the file's
    // life, so that one Storage at a time uses it. The storage owns it.
    class LocalFile
    {
    public:
        explicit LocalFile(const qor::filesystem2::path& path);
        LocalFile(const LocalFile&) = delete;
        LocalFile& operator=(const LocalFile&) = delete;

        void load(qor::xml::tree& data);
        void save(const qor::xml::tree& data);
        bool failed() const noexcept { return mFailed; }
        const qor::filesystem2::path& path() const noexcept { return mPath; }

    private:
        // Takes the lock; false, with the failed flag set unless only the folder is missing yet, when another
        // holder has it or it cannot be made.
        bool lock(bool folderMayBeMissing);

        qor::filesystem2::path mPath;
        qor::auto_generic_handle mLock;
        bool mFailed = false;
        // A file that did not parse is copied aside before it is first written over.
        bool mKeepAside = false;
    };

    // The requests of one document, sent one at a time. Part of the storage.
    struct XcapChannel
    {
        XcapChannel();
        ~XcapChannel();
        int32_t pending() const noexcept { return tail - head; }

        qor::auto_ptr<XcapStorage> client;
        qor::message::sender retry;
        qor::array<qor::auto_ptr<XcapRequest>> queue;
        int32_t head = 0;
        int32_t tail = 0;
        // A 404 to the whole document was already answered by creating it in this run.
        bool created = false;
    };

    // Where a node of the local resource lists sits, and its node selector. A value.
    struct NodeLocation
    {
        qor::xml::tree* node = nullptr;
        qor::xml::tree* parent = nullptr;
        int32_t index = 0;
        qor::string selector;
    };
    using NodeLocations = qor::array<NodeLocation>;

    // The local and the server element of one key of a list level being merged. A value of one merge.
    struct MergeSides
    {
        qor::xml::tree* local = nullptr;
        qor::xml::tree* xcap = nullptr;
        // The name a clashing local list takes.
        qor::string freshName;
    };
    using MergeMap = qor::array_map<qor::string, MergeSides, qor::nocase_comparator>;

    Storage(qor::network::communicator2* agentContext, qor::auto_ptr<Config>& config,
            qor::array_const_ref<char> logOriginPrefix, VariantFactory variantFactory = nullptr);
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;
    ~Storage();

    void setPresence(Presence* presence);
    void save();
    void updatePresenceResourceLists();
    void scheduleSave();
    void scheduleUpdatePresenceResourceLists();
    qor::xml::tree& resourceListsDocument();
    qor::xml::tree& rlsServicesDocument();
    qor::xml::tree& presenceRulesDocument() noexcept { return mPresenceRules; }

    // Queues on the resource-lists channel, starting the request when the queue was empty.
    void queueResourceListsRequest(qor::auto_ptr<XcapRequest> request);
    void startNextResourceListsRequest();

    const Config& config() const noexcept { return *mConfig; }
    const qor::string& logOrigin() const noexcept { return mLogOrigin; }
    int32_t resourceListsSource() const noexcept { return mResourceListsSource; }
    int32_t rlsServicesSource() const noexcept { return mRlsServicesSource; }
    const qor::xml::tree& data() const noexcept { return mData; }
    const qor::xml::tree& presenceRules() const noexcept { return mPresenceRules; }
    const XcapChannel& resourceListsChannel() const noexcept { return mResourceListsXcap; }
    const XcapChannel& presenceRulesChannel() const noexcept { return mPresenceRulesXcap; }
    const XcapChannel& rlsServicesChannel() const noexcept { return mRlsServicesXcap; }
    bool localStorageUsable() const noexcept;
    bool consistent() const noexcept { return mResourceListsSource == mRlsServicesSource; }

    // Fills an entry as every entry here reads: "Account Id" first, then the operation, a line break and the message.
    static void beginEntry(qor::incident::hidden::log& log, const qor::string& accountId,
                           qor::array_const_ref<char> operation, qor::array_const_ref<char> message = {});

    // The local file name of an account id: "<id>.xml" for plain ids, "rl_<sha-1 hex>.xml" for the rest.
    static qor::string localFileName(qor::array_const_ref<char> accountId);

    // The three synchronisations.
    void xcapResourceListsStateChanged();
    void xcapPresenceRulesStateChanged();
    void xcapRlsServicesStateChanged();
    void xcapResourceListsDone();
    void xcapPresenceRulesDone();
    void xcapRlsServicesDone();
    void xcapResourceListsShutdown();
    void xcapPresenceRulesShutdown();
    void xcapRlsServicesShutdown();
    void processResourceListsFromXcapStorage(qor::array_const_ref<char> body);
    void processPresenceRulesFromXcapStorage(qor::array_const_ref<char> body);
    void processRlsServicesFromXcapStorage(qor::array_const_ref<char> body);

    // Merging the server's lists into the local ones; each sends the server what it lacks, and the selector has
    // its former length again on return.
    void mergeInListFromXcapStorage(qor::string& selector, qor::xml::tree& local, qor::xml::tree& xcap);
    void mergeInDisplayNameFromXcapStorage(qor::string& selector, qor::xml::tree& local, qor::xml::tree& xcap);
    void copyInEntryFromXcapStorage(qor::string& selector, qor::xml::tree& localParent, qor::xml::tree& xcap);
    void sanitizeListFromXcapStorage(qor::string& selector, qor::xml::tree& list);
    // The server's list at the position under the selector's node takes the fresh name, logged and PUT.
    void renameServerList(qor::string& selector, qor::xml::tree& list, int32_t index, const qor::string& fresh,
                          qor::array_const_ref<char> operation, qor::array_const_ref<char> text);

    // Node-selector steps, percent-encoded. A predicate value is written as an XML attribute value first, so
    // that a quote in a key cannot end the predicate on the server.
    static void appendResourceListsStep(qor::string& selector, const qor::xml::tree& element);
    static void appendPresenceRulesStep(qor::string& selector, const qor::xml::tree& element);
    static void appendPositionalStep(qor::string& selector, int32_t position);
    static void appendSelectorValue(qor::string& selector, qor::array_const_ref<char> value);
    // The selector as the server reads it, for the log.
    static qor::string decodedSelector(qor::array_const_ref<char> selector);

    // Finding nodes of the local resource lists; the path's first component is the account id.
    NodeLocation findNode(const Presence::ListEntry::Path& path, int32_t depth);
    static int32_t findListIndex(const qor::xml::tree& element, qor::array_const_ref<char> name);
    // The list name that a resource-list reference ends with, or empty.
    static qor::string listNameFromReference(qor::array_const_ref<char> text);
    static bool hasDisplayName(const qor::xml::tree& element) noexcept;
    static bool isDisplayName(const qor::xml::tree& element) noexcept;
    static bool isExternal(const qor::xml::tree& element) noexcept;

    // The XCAP URL of a list of the resource-lists document: the document's URL and the list's node selector.
    static qor::string listReference(const XcapSettings& settings, qor::array_const_ref<char> listName);

    // The first child of the name, appended when missing.
    static qor::xml::tree& childOf(qor::xml::tree& parent, qor::array_const_ref<char> name);

    // Presence-rules edits, each sent on the presence-rules channel.
    static qor::xml::tree& actionsOf(qor::xml::tree& rule);
    static qor::xml::tree& conditionsOf(qor::xml::tree& rule);
    static qor::xml::tree& addOne(qor::xml::tree& element);
    void addWatcherToRules(const NodeLocations& locations, qor::array_const_ref<char> identity);
    // From the last location to the first, so that the earlier indexes stay valid.
    void removePresenceRulesNodes(NodeLocations& locations);
    void putPresenceRulesElement(const qor::string& selector, const qor::xml::tree& element);

    // Resource-lists edits; sent only while the lists came from the server, the next merge sends the rest.
    void putResourceListsElement(const qor::string& selector, const qor::xml::tree& element);
    void putResourceListsAttribute(const qor::string& selector, qor::array_const_ref<char> value);
    void deleteResourceListsNode(const qor::string& selector);

private:
    struct Document;
    static const Document& resourceListsKind() noexcept;
    static const Document& presenceRulesKind() noexcept;
    static const Document& rlsServicesKind() noexcept;
    XcapChannel& channel(const Document& document) noexcept;
    const XcapSettings* settings(const Document& document) const noexcept;

    void presenceMyPresenceChanged();
    void presenceListEntryCreated(const Presence::ListEntry::Path& path);
    void presenceListEntryChanged(const Presence::ListEntry::Path& path);
    void presenceListEntryDeleted(const Presence::ListEntry::Path& path);
    void presenceWatcherChanged(const qor::string& account, const qor::string& entity);
    bool ownsPath(const Presence::ListEntry::Path& path) const noexcept;
    void listEntryNotified(const Presence::ListEntry::Path& path, bool created, qor::location where);
    void giveResourceLists(Presence& presence);

    void startChannel(const Document& document);
    void queueRequest(const Document& document, qor::auto_ptr<XcapRequest> request);
    void dropQueue(XcapChannel& channel) noexcept;
    void stateChanged(const Document& document);
    void done(const Document& document);
    void shutdown(const Document& document);
    bool parseReceived(const Document& document, qor::array_const_ref<char> body, qor::xml::tree& out);
    // False, logged, for a selector whose keys hold control characters: no server would address them alike.
    bool sendable(const qor::string& selector);

    qor::network::communicator2* mAgentContext;
    qor::string mLogOrigin;
    qor::auto_ptr<Config> mConfig;
    qor::auto_ptr<Variant> mVariant;
    Presence::List mPresenceList;
    qor::xml::tree mData;
    int32_t mResourceListsSource = SourceVolatileMemory;
    int32_t mRlsServicesSource = SourceVolatileMemory;
    qor::xml::tree mPresenceRules;
    LocalFile mLocalFile;
    XcapChannel mResourceListsXcap;
    XcapChannel mPresenceRulesXcap;
    XcapChannel mRlsServicesXcap;
    qor::message::notifier mSaveNotifier;
    qor::message::notifier mUpdateNotifier;
    int32_t mServiceStatus = 1;
};
} // namespace ResourceLists

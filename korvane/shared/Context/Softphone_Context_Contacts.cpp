// The engine context's contact store: made over the configured sources, and driven by the application's state, the
// settings and provisioning.
#include "Context/Softphone_Context.h"

#include "Contacts/Contacts_PersistentStorage.h"
#include "EventHistory/EventHistory_ContactMatcher.h"
#include "Index/Index_ContactIndex.h"
#include "Softphone/Softphone_Folders.h"

#include <utility>

namespace Softphone
{
namespace
{
using view = qor::array_const_ref<char>;

// The trimmed pieces of a comma-separated list, empty ones left out.
qor::array<qor::string> sourceTypes(view list)
{
    qor::array<qor::string> ids;
    int32_t start = 0;
    for (int32_t i = 0; i <= list.size(); ++i) {
        if (i < list.size() && list[i] != ',')
            continue;
        const view piece = list.slice(start, i - start).trim();
        if (!piece.empty())
            ids.push_back(qor::string(piece));
        start = i + 1;
    }
    return ids;
}

bool contains(const qor::array<qor::string>& ids, view id)
{
    for (const qor::string& known : ids)
        if (view(known) == id)
            return true;
    return false;
}
} // namespace

void Context::createContactsStorage()
{
    if (!mPreferenceKeys)
        return;
    Contacts::Storage::Sources sources;
    for (const qor::string& id : sourceTypes(mPreferenceKeys->contactSourceType.get()))
        if (qor::auto_ptr<Contacts::Source::Base> source = createContactSource(id))
            sources.push_back(std::move(source));
    // The contact sync listens to the store: it goes first and is made again over the new one.
    const bool syncing = dropContactSync();
    // The index reads the store from its jobs: it goes before it, and is made again over the new one.
    const bool indexed = mContactIndex != nullptr;
    mContactIndex = {};
    // The old store and its sources go first, so that the new one opens the block files alone.
    mContactsStorage = {};
    auto* store = new Contacts::PersistentStorage(std::move(sources), Folders::data(mApplicationId) / u"contacts",
                                                  mPreferenceKeys->contactSortOrder,
                                                  mPreferenceKeys->contactStorageLocale, getCountryCodeDetector(), 25);
    store->setApplicationActiveCheck([this] { return isActive(); });
    mContactsStorage = qor::auto_ptr<Contacts::Storage>(store);
    if (indexed)
        createContactIndex();
    if (syncing)
        createContactSync();
}

void Context::createContactIndex()
{
    if (!mContactsStorage || !mPreferenceKeys)
        return;
    // The old index goes first: its writer and its lock on the folder are released before the new one opens it.
    mContactIndex = {};
    mContactIndex = qor::auto_ptr<Contacts::ContactIndex>(new Index::ContactIndex(
        Folders::data(mApplicationId) / u"contactIndex", *mContactsStorage, mPreferenceKeys->contactIndexChecksum,
        mPreferenceKeys->reqContactIndexVersion, mPreferenceKeys->curContactIndexVersion,
        mPreferenceKeys->lastKnownContactSources, &mPreferenceKeys->enableContactIndexLogging));
    // The matcher's change listener was on the old index.
    if (mContactMatcher)
        mContactMatcher->sourcesReplaced();
}

void Context::updateContactSources()
{
    if (!mContactsStorage || !mPreferenceKeys)
        return;
    const qor::array<qor::string> wanted = sourceTypes(mPreferenceKeys->contactSourceType.get());
    const qor::array<qor::string>& current = mContactsStorage->sourceIds();
    Contacts::Storage::Sources added;
    qor::array<qor::string> removed;
    for (const qor::string& id : current)
        if (!contains(wanted, id))
            removed.push_back(id);
    for (const qor::string& id : wanted)
        if (!contains(current, id))
            if (qor::auto_ptr<Contacts::Source::Base> source = createContactSource(id))
                added.push_back(std::move(source));
    if (!added.empty())
        trackPreferenceChange("contactSourceType", mPreferenceKeys->contactSourceType.get(), false);
    if (!added.empty() || !removed.empty())
        mContactsStorage->updateSources(std::move(added), removed);
    mContactsStorage->settingsChanged();
}

void Context::applyContactNumberRewriters(const qor::xml::tree& document)
{
    if (!mContactsStorage)
        return;
    for (const qor::xml::tree& element : document.children) {
        if (!(view(element.name) == view("contactNumberRewriter")))
            continue;
        const qor::string id(element.attributes.get("source").value);
        if (mContactsStorage->setContactNumberRewriter(id, element))
            mContactsStorage->refreshSource(id);
    }
}
} // namespace Softphone

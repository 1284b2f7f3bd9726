#include "Contacts/Contacts_PersistentStorage.h"

#include "core/qor_thread_check.h"
#include "core/qor_utf8.h"
#include "text/qor_unicode.h"

#include <algorithm>
#include <utility>

namespace Softphone::Contacts
{
namespace
{
using view = qor::array_const_ref<char>;

const qor::json::dict& emptyRecord()
{
    static const qor::json::dict empty;
    return empty;
}

// The end of `count` positions from `start` among `total` (-1: all the rest); false for a negative start, a count
// below -1 or a start past the end, which give empty ranges rather than negative sizes.
bool rangeEnd(int32_t total, int32_t start, int32_t count, int32_t& end) noexcept
{
    if (start < 0 || count < -1 || start > total)
        return false;
    const int32_t rest = total - start;
    end = start + (count == -1 ? rest : std::min(rest, count));
    return true;
}

// The upper-cased first letter of the key, else "#".
uint32_t sectionLetter(view sortKey) noexcept
{
    if (sortKey.empty())
        return '#';
    // ASCII as the tables and the mapping have it, without their look-ups.
    const auto first = static_cast<unsigned char>(sortKey[0]);
    if (first < 0x80) {
        if (first >= 'a' && first <= 'z')
            return first - 'a' + 'A';
        return first >= 'A' && first <= 'Z' ? first : '#';
    }
    uint32_t codePoint = 0;
    const int32_t length = qor::utf8::decode(codePoint, sortKey);
    const bool letter = length > 0 && !(codePoint >= 0xD800 && codePoint <= 0xDFFF) && codePoint <= 0x10FFFF &&
                        (qor::unicode::is_alphabetic(codePoint) || qor::unicode::is_ideographic(codePoint));
    return letter ? simpleUpperCase(codePoint) : '#';
}

// One item of a page: the block and place of its contact.
struct PageItem
{
    ContactBlockId block;
    int32_t position;
    int32_t item;
};
} // namespace

IteratorImpl::~IteratorImpl() = default;

PersistentStorage::IndexIterator::IndexIterator(FilesystemStorage& storage, int32_t start, int32_t end, bool filtered,
                                                qor::array<int32_t> accepted, ContactFilter filter)
    : mStorage(&storage),
      mIndex(&storage.alphabeticalIndex()),
      mPosition(start),
      mStart(start),
      mEnd(end),
      mAccepted(std::move(accepted)),
      mFiltered(filtered),
      mFilter(std::move(filter)),
      mGeneration(storage.generation())
{
    if (!loadPage(mPosition))
        mPosition = mEnd;
}

void PersistentStorage::IndexIterator::checkGeneration() const
{
    QOR_ASSERT(mStorage->generation() == mGeneration);
}

bool PersistentStorage::IndexIterator::loadPage(int32_t p)
{
    const int32_t n = std::min(mEnd - p, pageSize);
    mPage.clear();
    if (n <= 0)
        return false;
    mPage.resize(n);
    // Grouped by block, so that each block is read once for the page and copied from before the next read can
    // drop it from the cache.
    PageItem items[pageSize];
    int32_t used = 0;
    for (int32_t k = 0; k < n; ++k) {
        const int32_t entry = mFiltered ? mAccepted[p + k] : p + k;
        if (entry < 0 || entry >= mIndex->size())
            continue;
        const FilesystemStorage::IndexEntry& indexed = (*mIndex)[entry];
        items[used++] = PageItem{indexed.block, indexed.position, k};
    }
    std::sort(items, items + used, [](const PageItem& a, const PageItem& b) {
        return ContactBlockIdOrder::less(a.block, b.block) ||
               (!ContactBlockIdOrder::less(b.block, a.block) && a.item < b.item);
    });
    for (int32_t first = 0; first < used;) {
        int32_t last = first + 1;
        while (last < used && !ContactBlockIdOrder::less(items[first].block, items[last].block))
            ++last;
        if (const ContactBlock* block = mStorage->getBlock(items[first].block))
            for (int32_t i = first; i < last; ++i)
                if (items[i].position < block->contacts.size())
                    mPage[items[i].item] = block->contacts[items[i].position];
        first = last;
    }
    return true;
}

const qor::json::dict& PersistentStorage::IndexIterator::current() const
{
    checkGeneration();
    return mPlaceInPage < mPage.size() ? mPage[mPlaceInPage] : emptyRecord();
}

void PersistentStorage::IndexIterator::next()
{
    checkGeneration();
    ++mPosition;
    if (++mPlaceInPage < mPage.size())
        return;
    mPlaceInPage = 0;
    if (!loadPage(mPosition))
        mPosition = mEnd;
}

bool PersistentStorage::IndexIterator::equals(const IteratorImpl& other) const
{
    const auto* same = dynamic_cast<const IndexIterator*>(&other);
    return same && same->mPosition == mPosition;
}

PersistentStorage::UnorderedIterator::UnorderedIterator(FilesystemStorage& storage, int32_t start, int32_t end)
    : mStorage(&storage), mBits(storage.blockBits()), mStart(start), mEnd(end), mGeneration(storage.generation())
{
    mPosition = mEnd;
    if (start >= end)
        return;
    int32_t passed = 0;
    const int32_t values = int32_t(1) << mBits;
    for (int32_t value = 0; value < values; ++value) {
        const ContactBlock* block = storage.getBlock(ContactBlockId{uint32_t(value), mBits});
        if (!block)
            continue;
        if (passed + block->contacts.size() <= start) {
            passed += block->contacts.size();
            continue;
        }
        mBlock.reset(new ContactBlock(*block));
        mBlockValue = value;
        mPlaceInBlock = start - passed;
        mPosition = start;
        return;
    }
}

void PersistentStorage::UnorderedIterator::checkGeneration() const
{
    QOR_ASSERT(mStorage->generation() == mGeneration);
}

bool PersistentStorage::UnorderedIterator::enterBlock(int32_t value)
{
    const int32_t values = int32_t(1) << mBits;
    for (; value < values; ++value) {
        const ContactBlock* block = mStorage->getBlock(ContactBlockId{uint32_t(value), mBits});
        if (!block || block->contacts.empty())
            continue;
        *mBlock = *block;
        mBlockValue = value;
        mPlaceInBlock = 0;
        return true;
    }
    return false;
}

const qor::json::dict& PersistentStorage::UnorderedIterator::current() const
{
    checkGeneration();
    return mBlock && mPlaceInBlock < mBlock->contacts.size() ? mBlock->contacts[mPlaceInBlock] : emptyRecord();
}

void PersistentStorage::UnorderedIterator::next()
{
    checkGeneration();
    ++mPosition;
    ++mPlaceInBlock;
    // At the end no further block is read; and blocks that run out before it (one became unreadable) end the walk
    // there rather than leave it short of its end for ever.
    if (mPosition >= mEnd || !mBlock || (mPlaceInBlock >= mBlock->contacts.size() && !enterBlock(mBlockValue + 1))) {
        mPosition = mEnd;
        mBlock.reset();
    }
}

bool PersistentStorage::UnorderedIterator::equals(const IteratorImpl& other) const
{
    const auto* same = dynamic_cast<const UnorderedIterator*>(&other);
    return same && same->mPosition == mPosition;
}

ContactRange PersistentStorage::unorderedContacts(view id, int32_t start, int32_t count)
{
    FilesystemStorage& storage = storageOf(id);
    int32_t end = 0;
    if (!rangeEnd(storage.alphabeticalIndex().size(), start, count, end))
        start = end = 0;
    ContactRange range;
    range.begin = Iterator(qor::auto_ptr<IteratorImpl>(new UnorderedIterator(storage, start, end)));
    range.end = Iterator(qor::auto_ptr<IteratorImpl>(new UnorderedIterator(storage, end, end)));
    return range;
}

ContactRange PersistentStorage::sortedContacts(view id, ContactFilter filter, int32_t start, int32_t count)
{
    FilesystemStorage& storage = storageOf(id);
    const qor::array<FilesystemStorage::IndexEntry>& index = storage.alphabeticalIndex();
    const bool filtered = bool(filter);
    int32_t end = 0;
    qor::array<int32_t> accepted;
    if (!rangeEnd(index.size(), start, count, end)) {
        start = end = 0;
    } else if (filtered) {
        filter.forEachAccepted(index, end, [&](int32_t i) { accepted.push_back(i); });
        // Positions count accepted entries; fewer of them than the start leave the range empty.
        end = std::max(start, accepted.size());
    }
    ContactRange range;
    range.begin = Iterator(qor::auto_ptr<IteratorImpl>(
        new IndexIterator(storage, start, end, filtered, std::move(accepted), std::move(filter))));
    range.end = Iterator(qor::auto_ptr<IteratorImpl>(new IndexIterator(storage, end, end, filtered, {}, {})));
    return range;
}

ContactRange PersistentStorage::sortedContacts(view id, int32_t start, int32_t count)
{
    return sortedContacts(id, ContactFilter(), start, count);
}

qor::array<AlphabetSection> PersistentStorage::sections(view id, ContactFilter filter)
{
    FilesystemStorage& storage = storageOf(id);
    const LocaleCompare& collation = storage.collation();
    qor::array<AlphabetSection> out;
    qor::string text;
    uint32_t open = 0;
    int32_t position = 0;
    const qor::array<FilesystemStorage::IndexEntry>& index = storage.alphabeticalIndex();
    // A run at a time, through one loop whether or not there is a filter.
    int32_t accepted[ContactFilter::runLength];
    const bool filtered = bool(filter);
    for (int32_t first = 0; first < index.size(); first += ContactFilter::runLength) {
        const FilesystemStorage::IndexEntry* run = index.data() + first;
        const int32_t count = std::min(ContactFilter::runLength, index.size() - first);
        const int32_t taken = filtered ? filter.select(run, count, accepted) : count;
        for (int32_t k = 0; k < taken; ++k) {
            const FilesystemStorage::IndexEntry& entry = run[filtered ? accepted[k] : k];
            const uint32_t letter = sectionLetter(entry.sortKey);
            bool same = !out.empty() && letter == open;
            if (!same) {
                text.clear();
                if (!qor::utf8::append_code_point(text, letter))
                    text.assign(view("#"));
                same = !out.empty() && collation.compare(out.back().text, text) == 0;
            }
            if (same) {
                ++out.back().count;
            } else {
                AlphabetSection& opened = out.emplace_back();
                opened.text = text;
                opened.first = position;
                opened.count = 1;
            }
            open = letter;
            ++position;
        }
    }
    return out;
}

qor::array<AlphabetSection> PersistentStorage::sections(view id)
{
    return sections(id, ContactFilter());
}
} // namespace Softphone::Contacts

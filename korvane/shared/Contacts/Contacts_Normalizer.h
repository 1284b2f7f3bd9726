// What the contact store needs to prepare the contacts it stores: the sort order, the locale of the block files and
// the country-code detector, and the sort keys they give.
#pragma once

#include "Contacts/Contacts_Block.h"
#include "core/qor_string.h"
#include "text/qor_json.h"

namespace PreferenceKeys
{
template <typename T>
class Key;
} // namespace PreferenceKeys

namespace Softphone::CountryCode
{
class Detector;
} // namespace Softphone::CountryCode

namespace Softphone::Contacts
{
// Borrows the two keys and the detector, which outlive it; held by the contact store, used on the main thread.
class ContactNormalizer
{
public:
    ContactNormalizer(PreferenceKeys::Key<qor::string>& sortOrder, PreferenceKeys::Key<qor::string>& storageLocale,
                      CountryCode::Detector* detector) noexcept
        : mSortOrder(sortOrder), mStorageLocale(storageLocale), mDetector(detector)
    {
    }

    PreferenceKeys::Key<qor::string>& sortOrder() const noexcept { return mSortOrder; }
    PreferenceKeys::Key<qor::string>& storageLocale() const noexcept { return mStorageLocale; }
    CountryCode::Detector* detector() const noexcept { return mDetector; }

    // The "sortKey" of every contact of the block after the sort order read now.
    void computeSortKeys(ContactBlock& block) const;
    // The name parts in the order's sequence and the company, each followed by U+000B; else the "displayName";
    // a leading run of CJK ideographs (or characters beyond U+FFFF) becomes "9~".
    static qor::string sortKey(const qor::json::dict& contact, bool firstNameFirst);

private:
    PreferenceKeys::Key<qor::string>& mSortOrder;
    PreferenceKeys::Key<qor::string>& mStorageLocale;
    CountryCode::Detector* mDetector;
};
} // namespace Softphone::Contacts

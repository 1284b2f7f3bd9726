#include "PreferenceKeys/PreferenceKeys_BasicKey.h"

#include <utility>

namespace PreferenceKeys
{
BasicKey::BasicKey(qor::stable_string type, qor::stable_string name, qor::stable_string defaultText,
                   bool readOnly) noexcept
    : mType(std::move(type)), mName(std::move(name)), mDefault(std::move(defaultText)), mReadOnly(readOnly)
{
}

BasicKey::~BasicKey() = default;

bool BasicKey::isValid(qor::array_const_ref<char>) const
{
    return true;
}

void BasicKey::setDefault(qor::array_const_ref<char> text)
{
    mDefault = text;
}

void BasicKey::resetChanged()
{
    mChanged = false;
}

void BasicKey::notifyChanged()
{
    mChanged = true;
}
} // namespace PreferenceKeys

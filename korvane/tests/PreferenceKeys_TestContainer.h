// An in-memory key container for the tests: values by name, the changes it hears, and faults on request.
#pragma once

#include "PreferenceKeys/PreferenceKeys_BasicKey.h"
#include "PreferenceKeys/PreferenceKeys_Container.h"
#include "core/qor_exception.h"
#include "core/qor_stable_string.h"
#include "core/qor_string.h"

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace PreferenceKeys::test
{
inline std::string text(qor::array_const_ref<char> value)
{
    return std::string(value.data(), size_t(value.size()));
}

// The full description of what the call raises, or "" when it raises nothing.
template <typename F>
std::string failureOf(F&& call)
{
    try {
        call();
    } catch (const qor::exception& e) {
        return text(e.describe());
    }
    return "";
}

class TestContainer final : public Container
{
public:
    qor::stable_string getValue(qor::array_const_ref<char> name) override
    {
        qor::throw_general_exception_if(failReads, "Storage unreadable", QOR_LOCATION);
        const auto found = mValues.find(view(name));
        return found == mValues.end() ? qor::stable_string() : found->second;
    }
    void setValue(qor::array_const_ref<char> name, qor::array_const_ref<char> text) override
    {
        qor::throw_general_exception_if(failWrites, "Storage full", QOR_LOCATION);
        ++writes;
        put(name, text);
    }
    void keyChanged(const BasicKey& key) override
    {
        ++changeCount;
        if (keepChangedNames)
            changes.emplace_back(key.getName().data(), size_t(key.getName().size()));
    }
    bool isReady() const override { return ready; }
    void registerKey(BasicKey& key) override
    {
        ++registrations;
        qor::throw_general_exception_if(registrations == failingRegistration, "Registration refused", QOR_LOCATION);
        Container::registerKey(key);
        registered.push_back(&key);
    }

    // The stored text, as a test puts it in place.
    void store(qor::array_const_ref<char> name, qor::array_const_ref<char> text) { put(name, text); }
    bool has(qor::array_const_ref<char> name) const { return mValues.find(view(name)) != mValues.end(); }

    bool ready = true;
    bool failReads = false;
    bool failWrites = false;
    // The registration (counted from 1) that raises; 0 for none.
    int32_t failingRegistration = 0;
    int32_t registrations = 0;
    // The keys in the order they registered.
    std::vector<const BasicKey*> registered;
    int32_t writes = 0;
    int32_t changeCount = 0;
    // Off where only the count matters (benchmarks), so that recording costs nothing.
    bool keepChangedNames = true;
    std::vector<std::string> changes;

private:
    // Hashed by the name's bytes, so that a lookup by view makes no string.
    struct NameHash
    {
        using is_transparent = void;
        size_t operator()(std::string_view name) const noexcept { return std::hash<std::string_view>()(name); }
    };

    static std::string_view view(qor::array_const_ref<char> text) noexcept
    {
        return std::string_view(text.data(), size_t(text.size()));
    }
    // A value is held by this container alone: it needs no place among the interned texts.
    void put(qor::array_const_ref<char> name, qor::array_const_ref<char> text)
    {
        const auto found = mValues.find(view(name));
        if (found != mValues.end())
            found->second = qor::stable_string::unshared(text);
        else
            mValues.emplace(std::string(view(name)), qor::stable_string::unshared(text));
    }

    std::unordered_map<std::string, qor::stable_string, NameHash, std::equal_to<>> mValues;
};
} // namespace PreferenceKeys::test

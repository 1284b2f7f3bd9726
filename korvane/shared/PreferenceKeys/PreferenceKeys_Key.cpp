#include "PreferenceKeys/PreferenceKeys_Key.h"

#include "core/qor_format.h"

namespace PreferenceKeys::hidden
{
namespace
{
void noteOn(qor::exception& e, qor::array_const_ref<char> pattern, qor::array_const_ref<char> name) noexcept
{
    try {
        qor::exception::context_chain::add(e.context, QOR_LOCATION, qor::formatted(pattern, name));
    } catch (...) {
        // Without memory for the note the exception travels on without it.
    }
}
} // namespace

void addNote(qor::exception& e, qor::array_const_ref<char> pattern, const BasicKey& key) noexcept
{
    noteOn(e, pattern, key.getName());
}

qor::stable_string defaultTextOf(qor::array_const_ref<char> name, qor::string (*write)(const void*), const void* value)
{
    try {
        return qor::stable_string::intern(write(value));
    } catch (qor::exception& e) {
        noteOn(e, "creating key %{}", name);
        throw;
    }
}

void registerWith(Container& container, BasicKey& key)
{
    try {
        container.registerKey(key);
    } catch (qor::exception& e) {
        addNote(e, "creating key %{}", key);
        throw;
    }
}

qor::stable_string readValue(Container& container, const BasicKey& key)
{
    try {
        return container.getValue(key.getName());
    } catch (qor::exception& e) {
        addNote(e, "getting value of key %{}", key);
        throw;
    }
}

bool acceptsText(const KeyValidator* validator, const BasicKey& key, qor::array_const_ref<char> text)
{
    if (!validator)
        return true;
    try {
        return validator->isValid(text);
    } catch (qor::exception& e) {
        addNote(e, "validating new value of key %{}", key);
        throw;
    }
}

qor::string textForSet(const BasicKey& key, qor::string (*write)(const void*), const void* value)
{
    try {
        return write(value);
    } catch (qor::exception& e) {
        addNote(e, "setting value of key %{}", key);
        throw;
    }
}
} // namespace PreferenceKeys::hidden

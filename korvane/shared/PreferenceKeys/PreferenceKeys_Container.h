// The key container's three faces (ring, storage, observer) and the ring that finds keys by name.
#pragma once

#include "core/qor_array_map.h"
#include "core/qor_array_ref.h"
#include "core/qor_callback.h"
#include "core/qor_stable_string.h"

namespace PreferenceKeys
{
class BasicKey;

// Finds the keys of a container by name. Runs on the engine's loop thread; a face of its container.
class KeyRing
{
public:
    virtual ~KeyRing();
    // Null when no key has the name.
    virtual BasicKey* findKey(qor::array_const_ref<char> name) const = 0;
    virtual void registerKey(BasicKey& key) = 0;
    virtual void resetChanged() = 0;
    // Visits every key in name order; the callback is destroyed afterwards.
    virtual void forEachKey(qor::callback<void(BasicKey&)> visit) = 0;
};

// Holds the values of a container's keys as text. Runs on the engine's loop thread; a face of its container, or the
// back end a persistent container owns.
class KeyStorage
{
public:
    virtual ~KeyStorage();
    // The empty text when nothing is stored under the name.
    virtual qor::stable_string getValue(qor::array_const_ref<char> name) = 0;
    virtual void setValue(qor::array_const_ref<char> name, qor::array_const_ref<char> text) = 0;
};

// Hears of the changes of a container's keys. Runs on the engine's loop thread; a face of its container.
class KeyObserver
{
public:
    virtual ~KeyObserver();
    virtual void keyChanged(const BasicKey& key) = 0;
};

// The ring as a map from name to key, in byte order of the names. Keys never unregister: the ring keeps plain pointers,
// so a container must outlive every key registered with it, and must not be searched or visited once its keys are gone.
// Runs on the engine's loop thread.
class ContainerBase : public KeyRing, public KeyStorage, public KeyObserver
{
public:
    BasicKey* findKey(qor::array_const_ref<char> name) const override;
    // A later key of the same name takes the entry; the earlier key is not touched.
    void registerKey(BasicKey& key) override;
    void resetChanged() override;
    void forEachKey(qor::callback<void(BasicKey&)> visit) override;

private:
    qor::array_map<qor::stable_string, BasicKey*> mKeys;
};

// A key container: ring, storage and observer in one, and the settings commit it posts. Runs on the engine's loop
// thread; the engine context owns the settings document, the persistent storage service its own container.
class Container : public ContainerBase
{
public:
    // Whether the values can be read.
    virtual bool isReady() const = 0;

    // What a settings commit runs: the engine context hands in its scheduler.
    void setSettingsCommit(qor::callback<void()> commit) { mSettingsCommit = std::move(commit); }
    // Asks for a settings commit; nothing happens while none is set.
    void scheduleSettingsCommit() const;

private:
    qor::callback<void()> mSettingsCommit;
};
} // namespace PreferenceKeys

// The catalogue of every engine preference: one member per key, built in a fixed order over one container.
#pragma once

#include "PreferenceKeys/PreferenceKeys_Container.h"
#include "PreferenceKeys/PreferenceKeys_Key.h"
#include "PreferenceKeys/PreferenceKeys_TextForm.h"
#include "core/qor_noncopyable.h"

#include <cstdint>

namespace PreferenceKeys
{
// The empty base that lets a group's member list begin with a comma; a part of its group.
struct KeyGroup
{};

#define PREFERENCE_KEY(T, name, value, validator) Key<T> name;
#define PREFERENCE_RO_KEY(T, name, value) ROKey<T> name;
#define PREFERENCE_SECURITY_LIST_KEY(name) Key<qor::string> name;
// Each group: keys of the catalogue built over its container, a member of the catalogue.
#define PREFERENCE_GROUP_BEGIN(Group, member)                                                                          \
    struct Group : KeyGroup                                                                                            \
    {                                                                                                                  \
        explicit Group(Container& container);
#define PREFERENCE_GROUP_END                                                                                           \
    }                                                                                                                  \
    ;
#include "PreferenceKeys/PreferenceKeys_Keys_Groups.inc"
#undef PREFERENCE_GROUP_BEGIN
#undef PREFERENCE_GROUP_END

// The catalogue of every engine preference: one member per key, built in a fixed order over one container. Runs on
// the engine's loop thread; the engine context owns it, after its settings document, which outlives it.
class KeysBase : qor::noncopyable
{
public:
    // Builds and registers every key, then the groups; a refused registration ends the construction with
    // "creating key <name>".
    explicit KeysBase(Container& container);
    virtual ~KeysBase();

    bool isReady() const { return mContainer->isReady(); }
    // The monthly roll of the talk-time counters over this catalogue's keys.
    void rollTalkTimeMonth();
    Container& getContainer() const noexcept { return *mContainer; }

private:
    Container* mContainer;

public:
#include "PreferenceKeys/PreferenceKeys_Keys_Single.inc"

#define PREFERENCE_GROUP_BEGIN(Group, member) Group member;
#define PREFERENCE_GROUP_END
#undef PREFERENCE_KEY
#undef PREFERENCE_RO_KEY
#define PREFERENCE_KEY(T, name, value, validator)
#define PREFERENCE_RO_KEY(T, name, value)
#include "PreferenceKeys/PreferenceKeys_Keys_Groups.inc"
#undef PREFERENCE_GROUP_BEGIN
#undef PREFERENCE_GROUP_END
#undef PREFERENCE_KEY
#undef PREFERENCE_RO_KEY
#undef PREFERENCE_SECURITY_LIST_KEY
};

// The build's catalogue: the shared keys, then the platform's audio keys; the product's key sets derive from it.
// Owned by the engine context.
class Keys : public KeysBase
{
public:
    explicit Keys(Container& container);

#define PREFERENCE_KEY(T, name, value, validator) Key<T> name;
#include "PreferenceKeys/PreferenceKeys_PlatformKeys.inc"
#undef PREFERENCE_KEY
};
} // namespace PreferenceKeys

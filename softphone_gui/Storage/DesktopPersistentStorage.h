// The persistent storage service's back end: the engine's persistent values in the shared INI file.
#pragma once

#include "PreferenceKeys/PreferenceKeys_Container.h"
#include "core/qor_shared_ptr.h"

class QSettingsStorageService;

// One text per key name in "persistentStorage.ini", the shared storage of the service it is given; each write reaches
// the file at once. Main thread; the engine's persistent storage service owns it.
class DesktopPersistentStorage final : public PreferenceKeys::KeyStorage
{
public:
    explicit DesktopPersistentStorage(qor::shared_ptr<QSettingsStorageService> service);
    ~DesktopPersistentStorage() override;

    // The stored text as UTF-8; "" when the name has no value.
    qor::stable_string getValue(qor::array_const_ref<char> name) override;
    // Written to the file at once, so that a value survives a crash.
    void setValue(qor::array_const_ref<char> name, qor::array_const_ref<char> text) override;

private:
    qor::shared_ptr<QSettingsStorageService> m_service;
};

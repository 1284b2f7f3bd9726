// The persistent storage service's back end: one value per key name in the application's QSettings store.
#pragma once

#include "PreferenceKeys/PreferenceKeys_Container.h"

#include <QSettings>
#include <QString>

class DesktopPersistentStorage final : public PreferenceKeys::KeyStorage
{
public:
    // The store in its native format: on Linux "$XDG_CONFIG_HOME/<organisation>/<application>.conf".
    DesktopPersistentStorage(const QString& organisation, const QString& application);

    // The stored text as UTF-8; "" when the name has no value.
    qor::stable_string getValue(qor::array_const_ref<char> name) override;
    // Written to the file at once, so that a value survives a crash.
    void setValue(qor::array_const_ref<char> name, qor::array_const_ref<char> text) override;

    QString fileName() const { return m_settings.fileName(); }

private:
    QSettings m_settings;
};

// The one interface through which screens read and write configuration values, with a form's per-field errors.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_string.h"

#include <QJsonObject>
#include <QString>
#include <QVariant>

// A configuration store as the screens see it, whatever keeps the values; keys are UTF-8. It also collects the
// validation errors of the form that edits through it. Main (GUI) thread; the screen or service that made it owns it.
class DesktopConfigurationStorage
{
public:
    DesktopConfigurationStorage() = default;
    DesktopConfigurationStorage(const DesktopConfigurationStorage&) = delete;
    DesktopConfigurationStorage& operator=(const DesktopConfigurationStorage&) = delete;
    virtual ~DesktopConfigurationStorage();

    virtual bool supportsString(qor::array_const_ref<char> key) = 0;
    virtual bool supportsBool(qor::array_const_ref<char> key) = 0;
    virtual bool supportsInt(qor::array_const_ref<char> key) = 0;
    // An invalid variant when the key holds nothing this storage can give.
    virtual QVariant readValue(qor::array_const_ref<char> key) = 0;
    virtual qor::string readString(qor::array_const_ref<char> key) = 0;
    virtual bool readBool(qor::array_const_ref<char> key) = 0;
    virtual int readInt(qor::array_const_ref<char> key) = 0;
    virtual void writeInt(qor::array_const_ref<char> key, int value) = 0;
    virtual void writeBool(qor::array_const_ref<char> key, bool value) = 0;
    virtual void writeString(qor::array_const_ref<char> key, qor::array_const_ref<char> value) = 0;
    virtual void save() = 0;
    virtual void reset() = 0;

    // A valid field loses its entry; an invalid one keeps its first message until it becomes valid.
    void setFieldError(const QString& key, bool valid, const QString& message);
    // True while no field has an error.
    bool isValid() const { return m_fieldErrors.isEmpty(); }
    // Field key to message, for the form to show.
    const QJsonObject& fieldErrors() const { return m_fieldErrors; }

protected:
    // The value a read found, to the Qt debug log; a secret's value (by its key) reads "*****".
    static void logRead(qor::array_const_ref<char> key, qor::array_const_ref<char> value);

private:
    QJsonObject m_fieldErrors;
};

#include "Storage/PreferenceStorage.h"

#include "PreferenceKeys/PreferenceKeys_KeyAccess.h"
#include "Utils/QtText.h"

namespace
{
bool hasType(qor::array_const_ref<char> name, qor::array_const_ref<char> type)
{
    const PreferenceKeys::BasicKey* key = PreferenceKeys::findKeyByName(name);
    return key && key->getType().view() == type;
}

qor::stable_string textOf(qor::array_const_ref<char> name)
{
    const PreferenceKeys::BasicKey* key = PreferenceKeys::findKeyByName(name);
    const qor::stable_string text = key ? PreferenceKeys::keyValue(*key) : qor::stable_string();
    return text;
}

int numberOf(const qor::stable_string& text)
{
    return QtText::fromUtf8(text).toInt();
}
} // namespace

bool PreferenceStorage::supportsString(qor::array_const_ref<char> key)
{
    return hasType(key, "string");
}

bool PreferenceStorage::supportsBool(qor::array_const_ref<char> key)
{
    return hasType(key, "bool");
}

bool PreferenceStorage::supportsInt(qor::array_const_ref<char> key)
{
    return hasType(key, "int");
}

QVariant PreferenceStorage::readValue(qor::array_const_ref<char> key)
{
    if (supportsString(key))
        return QVariant(QtText::fromUtf8(readString(key)));
    if (supportsBool(key))
        return QVariant(readBool(key));
    if (supportsInt(key))
        return QVariant(readInt(key));
    return QVariant();
}

qor::string PreferenceStorage::readString(qor::array_const_ref<char> key)
{
    const qor::stable_string text = textOf(key);
    logRead(key, text.view());
    return qor::string(text.view());
}

bool PreferenceStorage::readBool(qor::array_const_ref<char> key)
{
    const PreferenceKeys::BasicKey* found = PreferenceKeys::findKeyByName(key);
    logRead(key, textOf(key).view());
    return found && PreferenceKeys::isKeyOn(*found);
}

int PreferenceStorage::readInt(qor::array_const_ref<char> key)
{
    const qor::stable_string text = textOf(key);
    logRead(key, text.view());
    return numberOf(text);
}

void PreferenceStorage::writeInt(qor::array_const_ref<char> key, int value)
{
    const QByteArray text = QByteArray::number(value);
    writeString(key, QtText::viewOf(text));
}

void PreferenceStorage::writeBool(qor::array_const_ref<char> key, bool value)
{
    if (PreferenceKeys::BasicKey* found = PreferenceKeys::findKeyByName(key))
        PreferenceKeys::setKeyOn(*found, value);
}

void PreferenceStorage::writeString(qor::array_const_ref<char> key, qor::array_const_ref<char> value)
{
    if (PreferenceKeys::BasicKey* found = PreferenceKeys::findKeyByName(key))
        PreferenceKeys::setKeyValue(*found, value);
}

void PreferenceStorage::save() {}

void PreferenceStorage::reset() {}

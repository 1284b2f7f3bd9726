#include "Utils/GuiTranslate.h"

#include "Context/Softphone_GuiTranslate.h"

#include <QByteArray>

QString GuiTranslate::translate(const char* key, const QStringList& arguments, int count)
{
    qor::array<qor::string> texts;
    for (const QString& argument : arguments) {
        const QByteArray bytes = argument.toUtf8();
        texts.push_back(qor::string(qor::array_const_ref<char>(bytes.constData(), int32_t(bytes.size()))));
    }
    const qor::string text = Softphone::Gui::translate(qor::array_const_ref<char>(key), texts, count);
    return QString::fromUtf8(text.data(), text.size());
}

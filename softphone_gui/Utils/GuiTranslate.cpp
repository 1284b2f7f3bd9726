/*
 * Converts the arguments to UTF-8 engine strings in their order, lets the engine translate, and
 * converts the result back to a Qt string.
 */
#include "Utils/GuiTranslate.h"

#include "Context/Softphone_GuiTranslate.h"
#include "Utils/QtText.h"

#include <QByteArray>

QString GuiTranslate::translate(const char* key, const QStringList& arguments, int count)
{
    qor::array<qor::string> texts;
    for (const QString& argument : arguments)
        texts.push_back(QtText::toUtf8(argument));
    const qor::string text = Softphone::Gui::translate(qor::array_const_ref<char>(key), texts, count);
    return QtText::fromUtf8(text);
}

// The screens' texts as Qt strings.
#pragma once

#include <QString>
#include <QStringList>

namespace GuiTranslate
{
// The engine's translation of the key for the preferred languages, its placeholders filled with the arguments (a
// count below 0 for none). Main thread.
QString translate(const char* key, const QStringList& arguments = {}, int count = -1);
} // namespace GuiTranslate

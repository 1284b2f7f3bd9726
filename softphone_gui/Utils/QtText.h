// Conversions between Qt's and the standard library's texts and the engine's UTF-8 texts and paths.
#pragma once

#include "core/qor_string.h"
#include "files/qor_filesystem2_path.h"

#include <QByteArray>
#include <QString>

#include <string_view>

// Plain functions on values; any thread.
namespace QtText
{
QString fromUtf8(qor::array_const_ref<char> text);
QString fromView(std::string_view text);
// The path's native form, read as UTF-8.
QString fromPath(const qor::filesystem2::path& path);
// The same as `Utils::toQorString`.
qor::string toUtf8(const QString& text);
qor::filesystem2::path toPath(const QString& text);
// The same bytes, as the engine's view of a text.
qor::array_const_ref<char> fromStd(std::string_view text);
qor::array_const_ref<char> viewOf(const QByteArray& bytes);
} // namespace QtText

namespace Utils
{
// The text's UTF-8 bytes in a new engine string: the application's one way of handing Qt text to the engine.
qor::string toQorString(const QString& text);
} // namespace Utils

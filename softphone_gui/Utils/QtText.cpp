/*
 * Converts between text types by way of UTF-8, always with explicit lengths, so no terminating
 * zero is needed.
 */
#include "Utils/QtText.h"

namespace QtText
{
QString fromUtf8(qor::array_const_ref<char> text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

QString fromView(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

QString fromPath(const qor::filesystem2::path& path)
{
    return fromUtf8(path.to_native());
}

qor::string toUtf8(const QString& text)
{
    return Utils::toQorString(text);
}

qor::filesystem2::path toPath(const QString& text)
{
    qor::filesystem2::path path;
    path.parse_utf8(toUtf8(text));
    return path;
}

qor::array_const_ref<char> fromStd(std::string_view text)
{
    // Points at the caller's characters, which must outlive the view. The length is narrowed to 32
    // bits.
    return qor::array_const_ref<char>(text.data(), int32_t(text.size()));
}

qor::array_const_ref<char> viewOf(const QByteArray& bytes)
{
    return qor::array_const_ref<char>(bytes.constData(), int32_t(bytes.size()));
}
} // namespace QtText

namespace Utils
{
qor::string toQorString(const QString& text)
{
    // Held in a variable because viewOf() only points into it; a temporary would be gone before
    // the string is built.
    const QByteArray bytes = text.toUtf8();
    return qor::string(QtText::viewOf(bytes));
}
} // namespace Utils

#include "Linux/SystemDetails.h"

#include <QDir>
#include <QFile>
#include <QTextStream>

namespace
{
// Small kernel files: a line or a few kilobytes. The kernel reports a size of 4096 or 0 for them, so they are read
// to their end.
QString readText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// The value after the first ":" of the first line that starts with the field name; empty when there is none.
QString fieldValue(const QString& text, const QString& field)
{
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        if (!line.startsWith(field))
            continue;
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon < 0 || line.left(colon).trimmed() != field)
            continue;
        return line.mid(colon + 1).trimmed();
    }
    return {};
}
} // namespace

QStringList SystemDetails::firmwareLines(const QString& folder)
{
    const struct
    {
        const char* line;
        const char* file;
    } rows[] = {{"System Manufacturer: %1", "sys_vendor"}, {"Base Product: %1", "board_name"},
                {"BIOS Vendor: %1", "bios_vendor"},        {"BIOS Release Date: %1", "bios_date"},
                {"Product Name: %1", "product_name"},      {"System SKU: %1", "product_sku"}};
    QStringList out;
    for (const auto& row : rows) {
        const QString value = readText(QDir(folder).filePath(QLatin1String(row.file))).trimmed();
        out.append(QLatin1String(row.line).arg(value.isEmpty() ? QStringLiteral("0") : value));
    }
    return out;
}

QString SystemDetails::processorName(const QString& cpuInfo)
{
    QString name = fieldValue(readText(cpuInfo), QStringLiteral("model name"));
    name.remove(QStringLiteral("Name"), Qt::CaseSensitive);
    name.remove(QLatin1Char('-'), Qt::CaseSensitive);
    return name.simplified();
}

std::optional<int64_t> SystemDetails::memoryKibibytes(const QString& field, const QString& memInfo)
{
    QString value = fieldValue(readText(memInfo), field);
    if (value.endsWith(QLatin1String("kB")))
        value.chop(2);
    bool ok = false;
    const qlonglong kibibytes = value.trimmed().toLongLong(&ok);
    return ok ? std::optional<int64_t>(kibibytes) : std::nullopt;
}

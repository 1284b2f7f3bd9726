// What this machine's kernel tells about its firmware, processor and memory, for the system-details text.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

// Read from text files the kernel provides; the paths are parameters so that a test gives its own. Free functions
// of any thread; they hold nothing.
namespace SystemDetails
{
// The folder of the DMI table's text files.
inline constexpr char dmiFolder[] = "/sys/class/dmi/id";
inline constexpr char cpuInfoFile[] = "/proc/cpuinfo";
inline constexpr char memInfoFile[] = "/proc/meminfo";

// The six firmware lines: "System Manufacturer", "Base Product", "BIOS Vendor", "BIOS Release Date", "Product
// Name" and "System SKU" from "sys_vendor", "board_name", "bios_vendor", "bios_date", "product_name" and
// "product_sku" of the folder, each "0" when missing, unreadable or empty.
QStringList firmwareLines(const QString& folder = QLatin1String(dmiFolder));
// The first "model name" value of the file with every "Name" and "-" removed and its white space simplified; empty
// when the file has none or nothing remains.
QString processorName(const QString& cpuInfo = QLatin1String(cpuInfoFile));
// The kibibytes of a "<field>:" line of the file; none when the line is missing or holds no number.
std::optional<int64_t> memoryKibibytes(const QString& field, const QString& memInfo = QLatin1String(memInfoFile));
} // namespace SystemDetails

/*
 * Turns a fatal signal into a set of report files and then ends the process. Installation runs on
 * the main thread and fills the static state first: the pending folder, the file names and the log
 * handler; the signal actions come last. On a crash, `handleCrash` takes a lock that is not given
 * back, and `writeCrashReport` creates three files, reads the process's mappings, and uses them
 * for the stack trace and for the core. A small record naming the three files is then renamed into
 * place, replacing the record of the previous report, whose files are deleted.
 */
#include "Linux/CrashHandler.h"

#include "Logging/Logging_Facility.h"
#include "Softphone/Softphone_Folders.h"
#include "Utils/DesktopFolders.h"
#include "core/qor_system_random.h"
#include "core/qor_thread.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

// Everything the handler runs is async-signal-safe: no allocation, no lock, no stdio. What it needs is prepared at
// install time in the fixed buffers below, and the files are read and written with the system calls alone.
namespace
{
constexpr int fatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};
// Names prepared for each report file; a name taken at the crash moves on to the next.
constexpr int candidatesPerFile = 4;
constexpr int maxFrames = 128;
constexpr int maxMappings = 8192;

// Set by `installCrashHandler` in the thread that calls it and false in the others. It decides the
// ":main" mark in the trace and whether the log is written.
thread_local bool isMainThread = false;
// 0 while no thread reports, 1 from the first crash on. It also guards the static buffers below,
// which have a single user at a time only because of it.
std::atomic<int32_t> crashReportLock{0};

// Filled by `prepareFiles` before the signal actions are set, and only read after that. The first
// index of `names` follows the order of `CrashHandler::labels`: 0 the core, 1 the stack trace, 2
// the log.
struct Prepared
{
    // Set as the last step of the preparation, so a preparation that stopped halfway counts as
    // none, and the handler goes straight to the exit.
    bool ready = false;
    char folder[PATH_MAX] = {};
    size_t folderSize = 0;
    char names[3][candidatesPerFile][PATH_MAX] = {};
    char record[PATH_MAX] = {};
    char recordTemporary[PATH_MAX] = {};
};
Prepared prepared;
// Held from the install on, so that the handler reaches the log without the registry's lookup.
qor::shared_ptr<Logging::InMemoryLogHandler> inMemoryLog;

// The handler's working memory.
char mapsText[1 << 20];
// Each entry's path points into `mapsText`, so the entries hold only until that text is read
// again.
CrashHandler::Mapping mappings[maxMappings];
char traceText[1 << 16];
// Room for a whole record: the switch takes 20 bytes, the labels, quotes, bars and spaces 48, the
// newline 1, and three paths at most 4095 each, 12354 in all against 16384.
char recordText[4 * PATH_MAX];
char oldRecordText[4 * PATH_MAX];
void* frames[maxFrames];
// One block of a symbol table: 16384 bytes hold 682 entries of 24 bytes, so a table of any length
// is searched without allocating.
unsigned char elfBlock[1 << 14];
char symbolName[1024];

// A text in a fixed buffer; what does not fit is cut.
class FixedText
{
public:
    FixedText(char* buffer, size_t capacity) noexcept : m_buffer(buffer), m_capacity(capacity) {}

    // `m_size` never passes `m_capacity`, so the subtraction cannot wrap, and once the buffer is
    // full further appends add nothing. No terminator is written; a caller that needs one keeps a
    // byte back, as `prepareFiles` does.
    void append(const char* text, size_t size) noexcept
    {
        const size_t room = m_capacity - m_size;
        const size_t n = size < room ? size : room;
        std::memcpy(m_buffer + m_size, text, n);
        m_size += n;
    }
    void append(const char* text) noexcept { append(text, std::strlen(text)); }
    // Right-aligned in `width` characters.
    void appendDecimal(uint64_t value, int width = 0) noexcept
    {
        // The largest 64-bit value has 20 digits. They come out lowest first and are appended in
        // reverse; the do-while makes 0 give one digit. A value of 7 in width 3 becomes two spaces
        // and "7", while 1234 in width 3 is not cut.
        char digits[24];
        int n = 0;
        do {
            digits[n++] = char('0' + value % 10);
            value /= 10;
        } while (value != 0);
        for (int pad = width - n; pad > 0; --pad)
            append(" ", 1);
        while (n > 0)
            append(&digits[--n], 1);
    }
    void appendHex(uint64_t value, int digits, bool upper) noexcept
    {
        const char* alphabet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
        // Goes from the highest digit to the lowest with leading zeros kept: for 8 digits the
        // shift runs from 28 down to 0, and the value 11 gives "0000000b". Bits above the asked
        // digits are dropped.
        for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
            append(&alphabet[(value >> shift) & 0xF], 1);
    }
    // The base library's pointer form: "@0x" and 16 upper-case hexadecimal digits.
    void appendPointer(uintptr_t value) noexcept
    {
        append("@0x", 3);
        appendHex(value, 16, true);
    }

    const char* data() const noexcept { return m_buffer; }
    size_t size() const noexcept { return m_size; }

private:
    char* m_buffer;
    size_t m_capacity;
    size_t m_size = 0;
};

// The whole file into the buffer, up to its size; -1 when it cannot be opened.
ssize_t readFile(const char* path, char* buffer, size_t capacity) noexcept
{
    // `O_NOFOLLOW` refuses a symbolic link as the last part of the path, which matters for the old
    // record in the pending folder.
    const int descriptor = ::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (descriptor < 0)
        return -1;
    size_t size = 0;
    // A single read may return less than asked, and files in /proc are handed out in pieces, so it
    // reads on until the end or a full buffer. A read error ends the loop too, and what came
    // before it is still returned.
    while (size < capacity) {
        const ssize_t n = ::read(descriptor, buffer + size, capacity - size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        size += size_t(n);
    }
    ::close(descriptor);
    return ssize_t(size);
}

const char* skip(const char* at, const char* end, char c) noexcept
{
    while (at < end && *at == c)
        ++at;
    return at;
}

// Moves `at` past the digits it used, so the caller goes on at the first other character. Without
// a digit the result is 0 and `at` stays. Upper-case digits end the number; the maps file prints
// lower-case ones.
uint64_t hexValue(const char*& at, const char* end) noexcept
{
    uint64_t value = 0;
    for (; at < end; ++at) {
        const char c = *at;
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0)
            break;
        value = value * 16 + uint64_t(digit);
    }
    return value;
}

// The mappings of "/proc/self/maps"; -1 when it cannot be read.
int32_t readMappings() noexcept
{
    // One byte is kept back because the last line, when it has no newline, gets its terminator
    // just past the text.
    const ssize_t size = readFile("/proc/self/maps", mapsText, sizeof mapsText - 1);
    if (size <= 0)
        return -1;
    int32_t count = 0;
    const char* const end = mapsText + size;
    for (char* line = mapsText; line < end && count < maxMappings;) {
        char* newline = static_cast<char*>(std::memchr(line, '\n', size_t(end - line)));
        char* const lineEnd = newline ? newline : const_cast<char*>(end);
        *lineEnd = '\0';
        // "start-end perms offset dev inode   path"
        const char* at = line;
        // For "7f00-7f80 r-xp 1000 08:01 42   /lib/x" this gives start 0x7f00, end 0x7f80 and
        // offset 0x1000; the second loop steps over "08:01" and "42", and the path is "/lib/x".
        CrashHandler::Mapping& m = mappings[count];
        m.start = uintptr_t(hexValue(at, lineEnd));
        at += at < lineEnd && *at == '-';
        m.end = uintptr_t(hexValue(at, lineEnd));
        for (int field = 0; field < 2 && at < lineEnd; ++field) {
            at = skip(at, lineEnd, ' ');
            if (field == 1)
                m.offset = hexValue(at, lineEnd);
            else
                while (at < lineEnd && *at != ' ')
                    ++at;
        }
        for (int field = 0; field < 2 && at < lineEnd; ++field) {
            at = skip(at, lineEnd, ' ');
            while (at < lineEnd && *at != ' ')
                ++at;
        }
        // The rest of the line is the path, spaces included. An anonymous mapping has nothing
        // left, so `at` meets `lineEnd` and the size is 0.
        at = skip(at, lineEnd, ' ');
        m.path = at;
        m.pathSize = size_t(lineEnd - at);
        ++count;
        line = lineEnd + 1;
    }
    return count;
}

// File paths in the maps are absolute, so this leaves out anonymous mappings and bracketed names
// such as "[stack]" and "[heap]".
bool isFile(const CrashHandler::Mapping& m) noexcept
{
    return m.pathSize > 0 && m.path[0] == '/';
}

bool samePath(const CrashHandler::Mapping& a, const CrashHandler::Mapping& b) noexcept
{
    return a.pathSize == b.pathSize && std::memcmp(a.path, b.path, a.pathSize) == 0;
}

// The module that holds the address: the index of its first mapping (file offset 0), or -1.
int32_t moduleOf(uintptr_t address, int32_t count) noexcept
{
    // The end of a mapping is exclusive, so an address equal to it belongs to the next one.
    for (int32_t i = 0; i < count; ++i) {
        if (address < mappings[i].start || address >= mappings[i].end)
            continue;
        if (!isFile(mappings[i]))
            return -1;
        // A loaded file usually has several mappings. With index 4 the file at offset 0 and index
        // 5 the same file at 0x1000, an address in 5 gives 4. Going backwards finds the nearest
        // one when the file is mapped more than once. Callers rely on the index as the module's
        // identity and on its start as the module's base.
        for (int32_t first = i; first >= 0; --first)
            if (samePath(mappings[first], mappings[i]) && mappings[first].offset == 0)
                return first;
        return -1;
    }
    return -1;
}

void appendModuleName(FixedText& text, int32_t module) noexcept
{
    if (module < 0) {
        text.append("<unknoun module>");
        return;
    }
    const CrashHandler::Mapping& m = mappings[module];
    // Walks back to just after the last slash, so "/usr/lib/libc.so.6" is shown as "libc.so.6".
    size_t start = m.pathSize;
    while (start > 0 && m.path[start - 1] != '/')
        --start;
    text.append(m.path + start, m.pathSize - start);
}

// A short read counts as a failure, so callers do not look at a partly filled structure. `pread`
// takes the offset with the call and leaves the descriptor's position alone.
bool readAt(int descriptor, void* buffer, size_t size, uint64_t offset) noexcept
{
    return ::pread(descriptor, buffer, size, off_t(offset)) == ssize_t(size);
}

// The name of the function of the module's file whose symbol covers the address, from the symbol table (else the
// dynamic one), read with pread; false when none does.
bool functionName(int32_t module, uintptr_t address) noexcept
{
    // `module` must be an index that `moduleOf` gave, not -1, since the load bias is worked out
    // from the start of the mapping at offset 0. The name found is left in `symbolName`, where the
    // next lookup overwrites it.
    const CrashHandler::Mapping& m = mappings[module];
    char path[PATH_MAX];
    if (m.pathSize >= sizeof path)
        return false;
    std::memcpy(path, m.path, m.pathSize);
    path[m.pathSize] = '\0';
    const int descriptor = ::open(path, O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    bool found = false;
    Elf64_Ehdr header;
    // The entry sizes are compared because the loops below step through the tables in units of
    // these structures.
    if (readAt(descriptor, &header, sizeof header, 0) && std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
        header.e_ident[EI_CLASS] == ELFCLASS64 && header.e_shentsize == sizeof(Elf64_Shdr) &&
        header.e_phentsize == sizeof(Elf64_Phdr)) {
        // The load bias: where the segment at file offset 0 lies against the address the file gives it.
        uintptr_t bias = m.start;
        for (int i = 0; i < header.e_phnum; ++i) {
            Elf64_Phdr segment;
            if (!readAt(descriptor, &segment, sizeof segment, header.e_phoff + uint64_t(i) * sizeof segment))
                break;
            if (segment.p_type == PT_LOAD) {
                // Symbol values are the file's own addresses, so the bias has to come off first. A
                // position-independent file with its first segment at address 0, mapped at
                // 0x7f0000000000, has that as its bias, and 0x7f0000001234 is looked up as 0x1234.
                // A program linked at 0x400000 and mapped there has bias 0.
                bias = m.start - uintptr_t((segment.p_vaddr - segment.p_offset) & ~uint64_t(4095));
                break;
            }
        }
        const uint64_t wanted = uint64_t(address - bias);
        // The full symbol table also names local functions but is often stripped; the dynamic one
        // is then the fallback, with exported functions mainly.
        for (const uint32_t kind : {uint32_t(SHT_SYMTAB), uint32_t(SHT_DYNSYM)}) {
            for (int i = 0; i < header.e_shnum && !found; ++i) {
                Elf64_Shdr table;
                Elf64_Shdr strings;
                // `sh_link` of a symbol table is the index of the section holding its strings,
                // hence the second header read.
                if (!readAt(descriptor, &table, sizeof table, header.e_shoff + uint64_t(i) * sizeof table) ||
                    table.sh_type != kind || table.sh_entsize != sizeof(Elf64_Sym) ||
                    !readAt(descriptor, &strings, sizeof strings,
                            header.e_shoff + uint64_t(table.sh_link) * sizeof strings))
                    continue;
                uint32_t best = 0;
                uint64_t bestStart = 0;
                const uint64_t symbols = table.sh_size / sizeof(Elf64_Sym);
                constexpr uint64_t perBlock = sizeof elfBlock / sizeof(Elf64_Sym);
                for (uint64_t at = 0; at < symbols; at += perBlock) {
                    const uint64_t n = symbols - at < perBlock ? symbols - at : perBlock;
                    if (!readAt(descriptor, elfBlock, size_t(n * sizeof(Elf64_Sym)),
                                table.sh_offset + at * sizeof(Elf64_Sym)))
                        break;
                    const Elf64_Sym* symbol = reinterpret_cast<const Elf64_Sym*>(elfBlock);
                    for (uint64_t k = 0; k < n; ++k, ++symbol) {
                        const int type = ELF64_ST_TYPE(symbol->st_info);
                        // Undefined symbols are imports whose code lies in another module, and a
                        // symbol above the address cannot cover it. That last test also keeps the
                        // subtraction below from wrapping.
                        if ((type != STT_FUNC && type != STT_GNU_IFUNC) || symbol->st_shndx == SHN_UNDEF ||
                            symbol->st_name == 0 || wanted < symbol->st_value)
                            continue;
                        // A symbol without a size, as assembly code may have, covers just its own
                        // first byte. Among those that cover the address the highest start wins,
                        // and on equal starts the later entry.
                        const uint64_t size = symbol->st_size == 0 ? 1 : symbol->st_size;
                        if (wanted - symbol->st_value < size && symbol->st_value >= bestStart) {
                            best = symbol->st_name;
                            bestStart = symbol->st_value;
                        }
                    }
                }
                // Name offset 0 is the empty name and was passed over above, so 0 can stand for no
                // match.
                if (best == 0)
                    continue;
                const ssize_t n =
                    ::pread(descriptor, symbolName, sizeof symbolName - 1, off_t(strings.sh_offset + best));
                // The read takes up to 1023 bytes from the name on, usually running into the names
                // after it; the string table's own zero byte ends the name. The terminator set
                // here matters for a longer name, which is cut.
                if (n > 0) {
                    symbolName[n] = '\0';
                    found = symbolName[0] != '\0';
                }
            }
            if (found)
                break;
        }
    }
    ::close(descriptor);
    return found;
}

// The frames of the crashed thread: the unwinder's, from the one of the faulting instruction on (the handler's own
// frames and the signal trampoline come first), the faulting address itself first when the unwinder lost it.
int frameList(uintptr_t pc, uintptr_t* out) noexcept
{
    const int n = ::backtrace(frames, maxFrames);
    int first = -1;
    // The handler runs on top of the crashed code, so the newest frames are its own; the first
    // entry equal to the faulting instruction is where the crashed code begins.
    for (int i = 0; i < n && first < 0; ++i)
        if (uintptr_t(frames[i]) == pc)
            first = i;
    int count = 0;
    if (first < 0)
        out[count++] = pc;
    // When `pc` was not found, the loop starts at `n` and adds nothing: the list is then `pc`
    // alone, without the handler's frames.
    for (int i = first < 0 ? n : first; i < n; ++i)
        out[count++] = uintptr_t(frames[i]);
    return count;
}

void writeStackTrace(FixedText& text, int signal, uintptr_t pc, int32_t count) noexcept
{
    if (count < 0) {
        text.append("Unable to initialize symbol handler.\n");
        return;
    }
    text.append("Thread(");
    text.appendDecimal(uint64_t(::gettid()));
    if (isMainThread)
        text.append(":main");
    text.append(") faulted with exception code: 0x");
    text.appendHex(uint64_t(uint32_t(signal)), 8, false);
    text.append(" at: ");
    text.appendPointer(pc);
    text.append(" in module ");
    appendModuleName(text, moduleOf(pc, count));
    text.append(".\n\nStack trace:\n");
    static uintptr_t list[maxFrames + 1];
    const int frameCount = frameList(pc, list);
    for (int i = 0; i < frameCount; ++i) {
        // A null address ends the listing. It is also what a call through a null function pointer
        // leaves as the first frame.
        if (list[i] == 0) {
            text.append("<no symbols>\n");
            break;
        }
        const int32_t module = moduleOf(list[i], count);
        text.appendDecimal(uint64_t(i), 3);
        text.append("  ");
        text.appendPointer(list[i]);
        text.append("  ");
        appendModuleName(text, module);
        text.append("  ");
        text.append(module >= 0 && functionName(module, list[i]) ? symbolName : "<unknown function>");
        text.append("  <no source>\n");
    }
    text.append("End of stack trace.\n\nModules:\n");
    for (int32_t i = 0; i < count; ++i) {
        if (!isFile(mappings[i]) || mappings[i].offset != 0)
            continue;
        bool seen = false;
        // Lists a file once, at its first mapping with offset 0, even when the file is mapped at
        // offset 0 again later.
        for (int32_t j = 0; j < i && !seen; ++j)
            seen = mappings[j].offset == 0 && samePath(mappings[j], mappings[i]);
        if (seen)
            continue;
        text.append("    ");
        text.appendPointer(mappings[i].start);
        text.append(": ");
        text.append(mappings[i].path, mappings[i].pathSize);
        text.append("\n");
    }
    text.append("\n");
}

// `context` points to the log file's descriptor. The result of the write is dropped, so a failed
// piece leaves the log shorter without stopping the report.
void writeLogPiece(const char* bytes, int32_t size, void* context)
{
    CrashHandler::writeAll(*static_cast<int*>(context), bytes, size_t(size));
}

// Whether the recorded path is one of the handler's own files in the pending folder, which alone it may delete.
bool isReportFile(const char* path, size_t size) noexcept
{
    // Must agree with the names `prepareFiles` makes, such as "<folder>/tvq1234-0a1b2c3d.tmp". The
    // search for another slash starts after the folder's own, so a path leading into or out of a
    // subfolder is refused.
    const size_t prefix = prepared.folderSize;
    if (size <= prefix + 8 || size >= PATH_MAX || std::memcmp(path, prepared.folder, prefix) != 0 ||
        std::memcmp(path + prefix, "/tvq", 4) != 0 || std::memcmp(path + size - 4, ".tmp", 4) != 0)
        return false;
    return std::memchr(path + prefix + 1, '/', size - prefix - 1) == nullptr;
}

void deleteRecordedFile(const char*, size_t, const char* path, size_t size, void*)
{
    if (!isReportFile(path, size))
        return;
    // The path lies inside the record's text and is followed by a quote, so it is copied to get a
    // terminator. `isReportFile` has already limited the size to less than `PATH_MAX`.
    char name[PATH_MAX];
    std::memcpy(name, path, size);
    name[size] = '\0';
    ::unlink(name);
}

// Creates the first free prepared name of the file; -1 when none could be made.
int createReportFile(int file, int& chosen) noexcept
{
    // `O_EXCL` makes the call fail on a name that exists, links included, so nothing already there
    // is overwritten. Only that failure moves on to the next name; with another, such as a full
    // disk, it gives up.
    for (int i = 0; i < candidatesPerFile; ++i) {
        const int descriptor =
            ::open(prepared.names[file][i], O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (descriptor >= 0) {
            chosen = i;
            return descriptor;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

void writeCrashReport(int signal, const ucontext_t& context) noexcept
{
    int descriptors[3] = {-1, -1, -1};
    int chosen[3] = {0, 0, 0};
    // All three files or none: the record names three, so a failure removes those already made and
    // leaves the previous report as it was.
    for (int file = 0; file < 3; ++file) {
        descriptors[file] = createReportFile(file, chosen[file]);
        if (descriptors[file] >= 0)
            continue;
        for (int made = 0; made < file; ++made) {
            ::close(descriptors[made]);
            ::unlink(prepared.names[made][chosen[made]]);
        }
        return;
    }
    // The instruction pointer saved when the signal came, not the handler's own.
    const uintptr_t pc = uintptr_t(context.uc_mcontext.gregs[REG_RIP]);
    const int32_t count = readMappings();

    FixedText trace(traceText, sizeof traceText);
    writeStackTrace(trace, signal, pc, count);
    CrashHandler::writeAll(descriptors[1], trace.data(), trace.size());
    // After a crash in another thread, or without a log handler, the log file stays empty but is
    // still named in the record.
    if (isMainThread && inMemoryLog)
        inMemoryLog->visitWithoutSection(writeLogPiece, &descriptors[2]);
    // The core takes the extent of the stack from the mappings, so without them its file stays
    // empty.
    if (count >= 0)
        CrashHandler::writeCore(descriptors[0], signal, context, mappings, count);
    for (const int descriptor : descriptors)
        ::close(descriptor);

    // The record last, so that a report is offered only once its files are whole; the one before goes with its files.
    FixedText record(recordText, sizeof recordText);
    record.append(CrashHandler::reportSwitch);
    for (int file = 0; file < 3; ++file) {
        record.append(" \"");
        record.append(CrashHandler::labels[file]);
        record.append("|");
        record.append(prepared.names[file][chosen[file]]);
        record.append("\"");
    }
    record.append("\n");
    const ssize_t old = readFile(prepared.record, oldRecordText, sizeof oldRecordText);
    if (old > 0)
        CrashHandler::forEachRecordedFile(oldRecordText, size_t(old), deleteRecordedFile, nullptr);
    // `O_TRUNC` clears what an interrupted attempt may have left under this fixed name.
    const int descriptor =
        ::open(prepared.recordTemporary, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return;
    const bool written = CrashHandler::writeAll(descriptor, record.data(), record.size());
    ::close(descriptor);
    // `rename` replaces the record in one step, so a reader meets a whole record and not a
    // half-written one.
    if (!written || ::rename(prepared.recordTemporary, prepared.record) != 0)
        ::unlink(prepared.recordTemporary);
}

void handleCrash(int signal, siginfo_t*, void* context)
{
    // One report at a time: a second crashing thread waits until the first has ended the process.
    int32_t expected = 0;
    // A failed exchange stores the lock's value, 1, in `expected`; without the reset the next try
    // would compare 1 with 1 and succeed.
    while (!crashReportLock.compare_exchange_strong(expected, 1)) {
        expected = 0;
        const timespec second{1, 0};
        ::nanosleep(&second, nullptr);
    }
    // `_exit` follows in either case, without running exit handlers or static destructors, which
    // could depend on the state the crash left behind.
    if (prepared.ready)
        writeCrashReport(signal, *static_cast<const ucontext_t*>(context));
    ::_exit(1);
}

// "<folder>/<name>" into the buffer; false when it does not fit.
bool joinPath(char (&out)[PATH_MAX], const qor::string& folder, const char* name)
{
    // The terminator needs a byte too: with a folder of 4000 characters, a name of 94 still fits
    // in the 4096 bytes and one of 95 does not.
    const size_t n = size_t(folder.size());
    const size_t m = std::strlen(name);
    if (n + 1 + m >= PATH_MAX)
        return false;
    std::memcpy(out, folder.data(), n);
    out[n] = '/';
    std::memcpy(out + n + 1, name, m + 1);
    return true;
}

// Each early return leaves `prepared.ready` false, which means no report for this run; no error is
// passed on.
void prepareFiles()
{
    const qor::filesystem2::path folder = CrashHandler::pendingFolder();
    const qor::string native = folder.to_native();
    // The record quotes the paths, one record a line.
    if (folder.empty() || native.size() + 64 >= PATH_MAX ||
        std::memchr(native.data(), '"', size_t(native.size())) != nullptr ||
        std::memchr(native.data(), '\n', size_t(native.size())) != nullptr)
        return;
    std::memcpy(prepared.folder, native.data(), size_t(native.size()));
    prepared.folder[native.size()] = '\0';
    prepared.folderSize = size_t(native.size());
    // A folder from an earlier run is fine. `lstat` then makes sure that it is a real directory
    // and not a link to one, and `chmod` sets the mode that `mkdir` does not apply to an existing
    // folder.
    if (::mkdir(prepared.folder, 0700) != 0 && errno != EEXIST)
        return;
    struct stat status
    {};
    if (::lstat(prepared.folder, &status) != 0 || !S_ISDIR(status.st_mode) || ::chmod(prepared.folder, 0700) != 0)
        return;
    // Four bytes for each of the 12 names, 48 in all. They are drawn now because the source may
    // throw and has no place in the handler.
    unsigned char random[3 * candidatesPerFile * 4];
    try {
        qor::random::system_source().fill(qor::array_ref<unsigned char>(random, int32_t(sizeof random)));
    } catch (...) {
        return;
    }
    for (int file = 0; file < 3; ++file) {
        for (int i = 0; i < candidatesPerFile; ++i) {
            char name[64];
            FixedText text(name, sizeof name - 1);
            text.append("tvq");
            text.appendDecimal(uint64_t(::getpid()));
            text.append("-");
            // File 1, candidate 2 takes the bytes from (1 * 4 + 2) * 4 = 24 on. The bytes 0A 1B 2C
            // 3D in process 1234 give "tvq1234-0a1b2c3d.tmp".
            const unsigned char* r = random + (file * candidatesPerFile + i) * 4;
            text.appendHex(uint64_t(r[0]) << 24 | uint64_t(r[1]) << 16 | uint64_t(r[2]) << 8 | r[3], 8, false);
            text.append(".tmp");
            name[text.size()] = '\0';
            if (!joinPath(prepared.names[file][i], native, name))
                return;
        }
    }
    if (!joinPath(prepared.record, native, CrashHandler::recordName) ||
        !joinPath(prepared.recordTemporary, native, "pendingReport.new"))
        return;
    // Only now is every path in place, so the handler may use them without further checks.
    prepared.ready = true;
}
} // namespace

bool CrashHandler::writeAll(int descriptor, const void* bytes, size_t size) noexcept
{
    const char* at = static_cast<const char*>(bytes);
    while (size > 0) {
        // The system call itself: a sanitizer's wrapper of write(2) would check the bytes, and a stack's guard zones
        // are part of what the core holds.
        const ssize_t n = ::syscall(SYS_write, descriptor, at, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        // A write may take only part of the bytes; the loop goes on with the rest.
        at += n;
        size -= size_t(n);
    }
    return true;
}

qor::filesystem2::path CrashHandler::pendingFolder()
{
    // An empty folder is passed on as empty; joining it would give the relative path "pending" in
    // the current directory.
    const qor::filesystem2::path troubleshoot = Softphone::Folders::troubleshoot(DesktopFolders::applicationId());
    return troubleshoot.empty() ? troubleshoot : troubleshoot / u"pending";
}

bool CrashHandler::forEachRecordedFile(const char* record, size_t size,
                                       void (*visit)(const char* label, size_t labelSize, const char* path,
                                                     size_t pathSize, void* context),
                                       void* context)
{
    // Without the terminating zero, since the record's text has none after the switch.
    const size_t switchSize = sizeof reportSwitch - 1;
    if (size < switchSize || std::memcmp(record, reportSwitch, switchSize) != 0)
        return false;
    const char* at = record + switchSize;
    const char* const end = record + size;
    while (true) {
        // Only spaces and newlines may stand between arguments. Arguments before a malformed one
        // have already gone to the visitor when false is returned.
        while (at < end && (*at == ' ' || *at == '\n'))
            ++at;
        if (at == end)
            return true;
        if (*at != '"')
            return false;
        const char* const open = ++at;
        const char* const close = static_cast<const char*>(std::memchr(open, '"', size_t(end - open)));
        if (close == nullptr)
            return false;
        // The first bar separates label and path, so a path may itself contain one. An argument
        // without a bar is visited with an empty label and its whole text as the path.
        const char* const bar = static_cast<const char*>(std::memchr(open, '|', size_t(close - open)));
        if (bar == nullptr)
            visit(open, 0, open, size_t(close - open), context);
        else
            visit(open, size_t(bar - open), bar + 1, size_t(close - bar - 1), context);
        at = close + 1;
    }
}

void installCrashHandler()
{
    // The order counts: the signal stack, the log, the file names and the unwinder must be ready
    // before the first `sigaction`, since a crash can enter the handler from then on.
    isMainThread = true;
    qor::thread::ensure_signal_stack();
    inMemoryLog = Logging::inMemoryHandler();
    prepareFiles();
    // The unwinder loads its library on its first use, which must not be in the handler.
    void* warm[4];
    ::backtrace(warm, 4);
    struct sigaction action
    {};
    // `SA_ONSTACK` lets the handler run even when the thread's own stack has overflowed.
    // `SA_SIGINFO` selects the three-argument form, whose context carries the crashed registers.
    action.sa_sigaction = handleCrash;
    action.sa_flags = SA_ONSTACK | SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    // A second fault while the report is written ends the process at once.
    for (const int signal : fatalSignals)
        sigaddset(&action.sa_mask, signal);
    for (const int signal : fatalSignals)
        ::sigaction(signal, &action, nullptr);
}

int runWithCrashHandler(int (*routine)(int, char**), int argc, char** argv)
{
    installCrashHandler();
    return routine(argc, argv);
}

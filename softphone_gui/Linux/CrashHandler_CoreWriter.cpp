#include "Linux/CrashHandler.h"

#include <cerrno>
#include <cstring>

#include <asm/prctl.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/procfs.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <unistd.h>

// The core holds what gdb needs to show the crashed thread's backtrace with the program's own files: the registers,
// the auxiliary vector (where the program and the loader lie), the mapped files and the one stack. Nothing else of the
// process's memory leaves it.
namespace
{
constexpr size_t pageSize = 4096;
// The bytes below the stack pointer that a leaf function may use without moving it.
constexpr uintptr_t redZone = 128;

unsigned char notes[1 << 18];
unsigned char auxv[4096];

// Notes in the core's layout: a header, the name "CORE" padded to 8 bytes, the description padded to 4.
class NoteWriter
{
public:
    bool add(uint32_t type, const void* description, size_t size) noexcept
    {
        const size_t padded = (size + 3) & ~size_t(3);
        if (m_size + sizeof(Elf64_Nhdr) + 8 + padded > sizeof notes)
            return false;
        Elf64_Nhdr header{};
        header.n_namesz = 5;
        header.n_descsz = uint32_t(size);
        header.n_type = type;
        put(&header, sizeof header);
        put("CORE\0\0\0\0", 8);
        put(description, size);
        put("\0\0\0", padded - size);
        return true;
    }
    size_t size() const noexcept { return m_size; }

private:
    void put(const void* bytes, size_t size) noexcept
    {
        std::memcpy(notes + m_size, bytes, size);
        m_size += size;
    }

    size_t m_size = 0;
};

// The registers in the layout of the process-status note, from the signal's context.
void registersOf(const ucontext_t& context, user_regs_struct& out) noexcept
{
    const greg_t* g = context.uc_mcontext.gregs;
    out.r15 = uint64_t(g[REG_R15]);
    out.r14 = uint64_t(g[REG_R14]);
    out.r13 = uint64_t(g[REG_R13]);
    out.r12 = uint64_t(g[REG_R12]);
    out.rbp = uint64_t(g[REG_RBP]);
    out.rbx = uint64_t(g[REG_RBX]);
    out.r11 = uint64_t(g[REG_R11]);
    out.r10 = uint64_t(g[REG_R10]);
    out.r9 = uint64_t(g[REG_R9]);
    out.r8 = uint64_t(g[REG_R8]);
    out.rax = uint64_t(g[REG_RAX]);
    out.rcx = uint64_t(g[REG_RCX]);
    out.rdx = uint64_t(g[REG_RDX]);
    out.rsi = uint64_t(g[REG_RSI]);
    out.rdi = uint64_t(g[REG_RDI]);
    out.orig_rax = ~uint64_t(0);
    out.rip = uint64_t(g[REG_RIP]);
    out.eflags = uint64_t(g[REG_EFL]);
    out.rsp = uint64_t(g[REG_RSP]);
    const uint64_t segments = uint64_t(g[REG_CSGSFS]);
    out.cs = segments & 0xFFFF;
    out.gs = (segments >> 16) & 0xFFFF;
    out.fs = (segments >> 32) & 0xFFFF;
    out.ss = 0x2B;
    unsigned long base = 0;
    if (::syscall(SYS_arch_prctl, ARCH_GET_FS, &base) == 0)
        out.fs_base = base;
}

// The mapped files' note: their count, the page size, (start, end, offset in pages) for each, then their names.
size_t fileNote(unsigned char* out, size_t capacity, const CrashHandler::Mapping* mappings, int32_t count) noexcept
{
    uint64_t files = 0;
    size_t names = 0;
    for (int32_t i = 0; i < count; ++i)
        if (mappings[i].pathSize > 0 && mappings[i].path[0] == '/') {
            ++files;
            names += mappings[i].pathSize + 1;
        }
    const size_t size = 16 + size_t(files) * 24 + names;
    if (size > capacity)
        return 0;
    uint64_t* head = reinterpret_cast<uint64_t*>(out);
    head[0] = files;
    head[1] = pageSize;
    uint64_t* entry = head + 2;
    char* name = reinterpret_cast<char*>(entry + files * 3);
    for (int32_t i = 0; i < count; ++i) {
        const CrashHandler::Mapping& m = mappings[i];
        if (m.pathSize == 0 || m.path[0] != '/')
            continue;
        *entry++ = m.start;
        *entry++ = m.end;
        *entry++ = m.offset / pageSize;
        std::memcpy(name, m.path, m.pathSize);
        name[m.pathSize] = '\0';
        name += m.pathSize + 1;
    }
    return size;
}

unsigned char fileNoteBuffer[1 << 17];
} // namespace

bool CrashHandler::writeCore(int descriptor, int signal, const ucontext_t& context, const Mapping* mappings,
                             int32_t count)
{
    NoteWriter writer;
    elf_prstatus status{};
    status.pr_info.si_signo = signal;
    status.pr_cursig = short(signal);
    status.pr_pid = ::gettid();
    status.pr_ppid = ::getppid();
    status.pr_pgrp = ::getpgrp();
    status.pr_sid = ::getsid(0);
    user_regs_struct registers{};
    registersOf(context, registers);
    static_assert(sizeof registers == sizeof status.pr_reg);
    std::memcpy(&status.pr_reg, &registers, sizeof registers);
    if (!writer.add(NT_PRSTATUS, &status, sizeof status))
        return false;
    const int auxvFile = ::open("/proc/self/auxv", O_RDONLY | O_CLOEXEC);
    if (auxvFile >= 0) {
        const ssize_t n = ::read(auxvFile, auxv, sizeof auxv);
        ::close(auxvFile);
        if (n > 0)
            writer.add(NT_AUXV, auxv, size_t(n));
    }
    const size_t files = fileNote(fileNoteBuffer, sizeof fileNoteBuffer, mappings, count);
    if (files > 0)
        writer.add(NT_FILE, fileNoteBuffer, files);

    // The stack from below the red zone to the top of its mapping, cut to the limit.
    const uintptr_t sp = uintptr_t(context.uc_mcontext.gregs[REG_RSP]);
    const uintptr_t low = (sp - redZone) & ~uintptr_t(15);
    uintptr_t high = low;
    for (int32_t i = 0; i < count; ++i)
        if (sp >= mappings[i].start && sp < mappings[i].end && low >= mappings[i].start) {
            high = mappings[i].end - low > coreStackLimit ? low + coreStackLimit : mappings[i].end;
            break;
        }
    const bool hasStack = high > low;

    Elf64_Ehdr header{};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = ELFCLASS64;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_ident[EI_OSABI] = ELFOSABI_NONE;
    header.e_type = ET_CORE;
    header.e_machine = EM_X86_64;
    header.e_version = EV_CURRENT;
    header.e_phoff = sizeof header;
    header.e_ehsize = sizeof header;
    header.e_phentsize = sizeof(Elf64_Phdr);
    header.e_phnum = hasStack ? 2 : 1;

    Elf64_Phdr segments[2]{};
    const size_t notesAt = sizeof header + header.e_phnum * sizeof(Elf64_Phdr);
    segments[0].p_type = PT_NOTE;
    segments[0].p_offset = notesAt;
    segments[0].p_filesz = writer.size();
    segments[0].p_align = 4;
    // The stack's bytes at a file offset that agrees with their address within a page.
    const size_t afterNotes = notesAt + writer.size();
    const size_t stackAt = ((afterNotes + pageSize - 1) & ~(pageSize - 1)) + (low & (pageSize - 1));
    segments[1].p_type = PT_LOAD;
    segments[1].p_flags = PF_R | PF_W;
    segments[1].p_offset = stackAt;
    segments[1].p_vaddr = low;
    segments[1].p_filesz = high - low;
    segments[1].p_memsz = high - low;
    segments[1].p_align = pageSize;

    if (!CrashHandler::writeAll(descriptor, &header, sizeof header) ||
        !CrashHandler::writeAll(descriptor, segments, header.e_phnum * sizeof(Elf64_Phdr)) ||
        !CrashHandler::writeAll(descriptor, notes, writer.size()))
        return false;
    if (!hasStack)
        return true;
    static const unsigned char zeros[pageSize] = {};
    for (size_t gap = stackAt - afterNotes; gap > 0;) {
        const size_t n = gap < pageSize ? gap : pageSize;
        if (!CrashHandler::writeAll(descriptor, zeros, n))
            return false;
        gap -= n;
    }
    // write(2) copies from the process's own memory: a page that went away fails the write instead of faulting.
    return CrashHandler::writeAll(descriptor, reinterpret_cast<const void*>(low), high - low);
}

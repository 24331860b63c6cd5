// The ELF file of a module: its header and every loaded segment within the file.
#include "app/ModuleFile.h"

#include "platform/FileIo.h"

#include <cstring>
#include <elf.h>
#include <vector>

namespace quillo {

// Returns true only when the file is a regular 64-bit ELF file whose program header table and
// every PT_LOAD and PT_DYNAMIC segment end within the file's size; otherwise false, with Why
// saying what is wrong.
bool ModuleFileWhole(const std::string& Path, std::string& Why) {
    const TFileHandle fd = OpenFile(Path, ofRead);
    TFileInfo info;
    if (!fd || !FileInfoOf(fd.Get(), info)) {
        Why = ErrorText(errno);
        return false;
    }
    // Refuses any range that would end past the file's size before reading, and counts a short
    // read as failure.
    const auto read = [&](std::uint64_t At, void* Out, std::size_t Size) {
        return At + Size <= info.Size &&
               ReadBytes(fd.Get(), Out, Size, static_cast<std::int64_t>(At)) ==
                   static_cast<std::int64_t>(Size);
    };
    Elf64_Ehdr eh{};
    if (info.Kind != TFileKind::Regular || !read(0, &eh, sizeof eh) ||
        std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
        eh.e_phentsize != sizeof(Elf64_Phdr)) {
        Why = "not a 64-bit ELF module";
        return false;
    }
    // When e_phnum is zero the table is empty, and the file passes as long as e_phoff lies within
    // the file.
    std::vector<Elf64_Phdr> ph(eh.e_phnum);
    if (!read(eh.e_phoff, ph.data(), ph.size() * sizeof(Elf64_Phdr))) {
        Why = "cut short (" + std::to_string(info.Size) + " bytes)";
        return false;
    }
    // The offset is checked first so that info.Size - p_offset cannot wrap. Example: a 1000-byte
    // file with a segment at offset 900 and filesz 200 has 200 > 100, so it is cut short, ending
    // at 1100.
    for (const Elf64_Phdr& p : ph)
        if ((p.p_type == PT_LOAD || p.p_type == PT_DYNAMIC) &&
            (p.p_offset > info.Size || p.p_filesz > info.Size - p.p_offset)) {
            Why = "cut short (" + std::to_string(info.Size) + " bytes, a segment ends at " +
                  std::to_string(p.p_offset + p.p_filesz) + ")";
            return false;
        }
    return true;
}

} // namespace quillo

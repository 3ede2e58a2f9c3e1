/*
 * Turns an ARM executable file into the bytes for flash and a symbol table looked up by name.
 * load_elf reads the whole file into memory, checks its header, then walks the program headers for
 * chunks and the section headers for symbols. Offsets taken from the file are checked against its
 * size before the bytes behind them are used. find_function later searches the filled table by
 * demangled spelling.
 */
#include "emu/elf_image.h"

#include <cxxabi.h>
#include <elf.h>

#include <cstdlib>
#include <cstring>

#include "sim/ground/files.h"

namespace emu {
namespace {

// An image for 32 KB of flash, with its symbols and debugging sections,
// is well under this.
constexpr size_t kLargestImage = 64u << 20;

// Copies instead of casting a pointer, since an offset from the file need not be aligned for T.
template <typename T> bool read_at(const std::vector<uint8_t>& file, uint64_t offset, T& out) {
    if (offset > file.size() || file.size() - offset < sizeof(T)) return false;
    std::memcpy(&out, file.data() + offset, sizeof(T));
    return true;
}

// Subtracting after the first test cannot wrap. In a 100-byte file, offset 96 with size 8 fails
// because only 4 bytes remain.
bool in_file(const std::vector<uint8_t>& file, uint64_t offset, uint64_t size) {
    return offset <= file.size() && size <= file.size() - offset;
}

} // namespace

bool load_elf(const std::string& path, ElfImage& image, std::string& error) {
    std::string bytes;
    if (!sim::read_input_file(path, kLargestImage, bytes, error)) return false;
    std::vector<uint8_t> file(bytes.begin(), bytes.end());
    Elf32_Ehdr eh;
    if (!read_at(file, 0, eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
        eh.e_ident[EI_CLASS] != ELFCLASS32 || eh.e_ident[EI_DATA] != ELFDATA2LSB ||
        eh.e_machine != EM_ARM || eh.e_type != ET_EXEC) {
        error = path + " is not a 32-bit little-endian ARM executable";
        return false;
    }
    // Until here a failure leaves the caller's image as it was; a later one leaves it cleared or
    // partly filled.
    image = ElfImage{};
    // Loadable contents at their load addresses: the code, the constants and
    // the initial values of the data, all in flash.
    for (unsigned k = 0; k < eh.e_phnum; ++k) {
        Elf32_Phdr ph;
        // The 64-bit sum cannot wrap back into the file. A header past the end stops the walk
        // without an error of its own.
        if (!read_at(file, eh.e_phoff + uint64_t(k) * eh.e_phentsize, ph)) break;
        // A segment with no bytes in the file, such as zero-initialised data, gives flash nothing.
        if (ph.p_type != PT_LOAD || ph.p_filesz == 0) continue;
        if (!in_file(file, ph.p_offset, ph.p_filesz)) {
            error = path + ": a segment lies past the end of the file";
            return false;
        }
        image.chunks.push_back(
            {ph.p_paddr, std::vector<uint8_t>(file.begin() + ph.p_offset,
                                              file.begin() + ph.p_offset + ph.p_filesz)});
    }
    for (unsigned k = 0; k < eh.e_shnum; ++k) {
        Elf32_Shdr sh, strings;
        if (!read_at(file, eh.e_shoff + uint64_t(k) * eh.e_shentsize, sh)) break;
        if (sh.sh_type != SHT_SYMTAB) continue;
        if (!read_at(file, eh.e_shoff + uint64_t(sh.sh_link) * eh.e_shentsize, strings) ||
            !in_file(file, sh.sh_offset, sh.sh_size) ||
            !in_file(file, strings.sh_offset, strings.sh_size))
            break;
        for (uint64_t off = 0; off + sizeof(Elf32_Sym) <= sh.sh_size; off += sizeof(Elf32_Sym)) {
            Elf32_Sym sym;
            // The result needs no check: in_file has already covered the whole table.
            read_at(file, sh.sh_offset + off, sym);
            if (sym.st_name == 0 || sym.st_name >= strings.sh_size) continue;
            const char* name =
                reinterpret_cast<const char*>(file.data() + strings.sh_offset + sym.st_name);
            // The length is bounded by the string table, so an unterminated last name does not run
            // on.
            size_t len = strnlen(name, strings.sh_size - sym.st_name);
            ElfSymbol entry{sym.st_value, sym.st_size, ELF32_ST_TYPE(sym.st_info) == STT_OBJECT,
                            ELF32_ST_TYPE(sym.st_info) == STT_FUNC,
                            ELF32_ST_BIND(sym.st_info) == STB_GLOBAL};
            // The first symbol of a name stays, unless it is local and a global one follows.
            auto [it, fresh] = image.symbols.try_emplace(std::string(name, len), entry);
            if (!fresh && entry.global && !it->second.global) it->second = entry;
        }
    }
    if (image.chunks.empty()) {
        error = path + " has nothing to load";
        return false;
    }
    return true;
}

// The result points into `image.symbols`, so it lasts only as long as that entry.
const ElfSymbol* find_function(const ElfImage& image, const std::string& name) {
    std::string bare = name.substr(0, name.find('('));
    for (const auto& [symbol, at] : image.symbols) {
        // "main_loop_pass" occurs inside its mangled form, so this cheap test spares demangling
        // most other symbols.
        if (!at.function || symbol.find(bare) == std::string::npos) continue;
        int status = 0;
        char* spelled = abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status);
        // `spelled` is null when demangling fails, so the status must be tested first.
        bool same = status == 0 && name == spelled;
        std::free(spelled);
        if (same) return &at;
    }
    return nullptr;
}

} // namespace emu

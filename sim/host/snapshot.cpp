/*
 * Gathers the state of the registered parts into one string of bytes, and sets the state back from
 * such a string. Saving calls each part's save in turn and closes with a checksum. Restoring works
 * in stages: the header, the checksum and the set of parts are checked first, and only then does a
 * load run. The host name is compared on restoring, so it has to be set before a snapshot is
 * written or read.
 */
#include "sim/host/snapshot.h"

#if !defined(__EMSCRIPTEN__)
#include <elf.h>
#include <link.h>
#define PSU_ELF_BUILD_ID 1
#endif

#include <cstdio>
#include <map>

#include "sim/ground/files.h"
#include "sim/host/firmware_memory.h"

namespace sim {
namespace {

// The file: the magic line, the format, the program, the build; then each
// part as its name and its bytes; last, a check of all that comes before.
constexpr char kMagic[] = "psu snapshot\n";
// Without the string's closing zero: 14 - 1 = 13 bytes.
constexpr size_t kMagicBytes = sizeof kMagic - 1;
constexpr size_t kCheckBytes = 8;
// A snapshot is the unit's state: a few hundred kilobytes at most (the LCD's
// frame log included). Far past any real one.
constexpr size_t kSnapshotLimit = 256u << 20;

std::vector<SnapshotPart>& parts() {
    // Local to the function so that it exists at the first call: parts register from static
    // initialisers in other files, whose order against this one is not fixed.
    static std::vector<SnapshotPart> list;
    return list;
}

std::string& host_name() {
    static std::string name = "psu-sim";
    return name;
}

// FNV-1a over the bytes: enough to see a file cut short or changed.
uint64_t check_of(const char* data, size_t n) {
    uint64_t h = 1469598103934665603ull;
    for (size_t k = 0; k < n; ++k) {
        h ^= uint8_t(data[k]);
        h *= 1099511628211ull;
    }
    return h;
}

#if PSU_ELF_BUILD_ID
// A callback of dl_iterate_phdr, which goes on to the next object while it gets 0. Both returns
// give 1, so the libraries after the program are not searched; with no id found, `out` stays empty
// and the caller falls back to layout_id().
int find_build_id(dl_phdr_info* info, size_t, void* out) {
    // the first object listed is the program itself
    auto* id = static_cast<std::string*>(out);
    for (int k = 0; k < info->dlpi_phnum; ++k) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[k];
        if (ph.p_type != PT_NOTE) continue;
        const char* at = reinterpret_cast<const char*>(info->dlpi_addr + ph.p_vaddr);
        const char* end = at + ph.p_memsz;
        while (at + sizeof(ElfW(Nhdr)) <= end) {
            auto* note = reinterpret_cast<const ElfW(Nhdr)*>(at);
            const char* name = at + sizeof *note;
            // Name and descriptor are each padded to a multiple of 4 bytes: a size of 5 takes 8, a
            // size of 4 stays 4.
            const char* desc = name + ((note->n_namesz + 3) & ~3u);
            if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 &&
                std::memcmp(name, "GNU", 4) == 0) {
                static const char hex[] = "0123456789abcdef";
                for (unsigned b = 0; b < note->n_descsz; ++b) {
                    *id += hex[uint8_t(desc[b]) >> 4];
                    *id += hex[uint8_t(desc[b]) & 15];
                }
                return 1;
            }
            at = desc + ((note->n_descsz + 3) & ~3u);
        }
    }
    return 1;
}
#endif

// Where no build id is written into the program (WebAssembly), the layout
// of the firmware's globals stands for the build.
std::string layout_id() {
    uint64_t h = 1469598103934665603ull;
    for (size_t k = 0; k < kFirmwareVariableCount; ++k) {
        uint64_t words[2] = {uint64_t(reinterpret_cast<uintptr_t>(kFirmwareVariables[k].at)),
                             uint64_t(kFirmwareVariables[k].size)};
        // The multiplication makes the order count; with a plain xor, two globals that changed
        // places would give the same id.
        h = check_of(reinterpret_cast<const char*>(words), sizeof words) ^ (h * 1099511628211ull);
    }
    char text[32];
    std::snprintf(text, sizeof text, "layout %016llx", static_cast<unsigned long long>(h));
    return text;
}

} // namespace

bool keep_in_snapshots(SnapshotPart part) {
    parts().push_back(std::move(part));
    return true;
}

void set_snapshot_host(const std::string& name) {
    host_name() = name;
}

std::string snapshot_build_id() {
    static const std::string id = [] {
        std::string found;
#if PSU_ELF_BUILD_ID
        dl_iterate_phdr(find_build_id, &found);
#endif
        return found.empty() ? layout_id() : found;
    }();
    return id;
}

std::string snapshot_bytes() {
    SnapshotWriter w;
    w.bytes(kMagic, kMagicBytes);
    w.value(kSnapshotFormat);
    w.text(host_name());
    w.text(snapshot_build_id());
    w.value(uint64_t(parts().size()));
    for (const auto& part : parts()) {
        // A writer of its own gives each part a length in front of its bytes, so that restoring
        // can confine a load to them and see whether it took them all.
        SnapshotWriter p;
        part.save(p);
        w.text(part.name);
        w.text(p.out());
    }
    uint64_t check = check_of(w.out().data(), w.out().size());
    w.value(check);
    return std::move(w.out());
}

Status restore_snapshot_bytes(const std::string& bytes, const std::string& where) {
    auto refused = [&](const std::string& why) { return bad_input(where + ": " + why); };
    if (bytes.size() < kMagicBytes || bytes.compare(0, kMagicBytes, kMagic) != 0)
        return refused("not a snapshot");
    // At least 13 + 8 = 21 bytes are needed; with fewer, the unsigned body - kMagicBytes below
    // would wrap round to a huge length.
    if (bytes.size() < kMagicBytes + kCheckBytes) return refused("the snapshot is cut short");
    size_t body = bytes.size() - kCheckBytes;
    uint64_t check = 0;
    std::memcpy(&check, bytes.data() + body, kCheckBytes);
    SnapshotReader r(bytes.data() + kMagicBytes, body - kMagicBytes);
    uint32_t format = r.value<uint32_t>();
    if (r.failed()) return refused("the snapshot is cut short");
    // Tested before the checksum, so that a file of another format is named as such whatever its
    // layout after this field.
    if (format != kSnapshotFormat)
        return refused("a snapshot of format " + std::to_string(format) + ", this program reads " +
                       std::to_string(kSnapshotFormat));
    std::string host = r.text();
    std::string build = r.text();
    // Comes before the host and build are compared, so that damaged names are not reported as
    // another program or build.
    if (r.failed() || check != check_of(bytes.data(), body))
        return refused("the snapshot is cut short or damaged (its check does not match)");
    if (host != host_name()) return refused("a snapshot of " + host + ", not of " + host_name());
    if (build != snapshot_build_id())
        return refused("a snapshot of another build (" + build + "; this is " +
                       snapshot_build_id() + ")");
    uint64_t count = r.value<uint64_t>();
    std::map<std::string, std::string> found;
    for (uint64_t k = 0; k < count && !r.failed(); ++k) {
        std::string name = r.text();
        found[name] = r.text();
    }
    if (r.failed() || r.left() != 0) return refused("the snapshot's parts do not add up");
    // Parts the file holds beyond the registered ones are passed over. Up to here no load has run,
    // so a refusal leaves the unit's state as it was.
    for (const auto& part : parts())
        if (!found.count(part.name)) return refused("the snapshot holds no " + part.name);
    for (const auto& part : parts()) {
        const std::string& data = found[part.name];
        SnapshotReader p(data.data(), data.size());
        part.load(p);
        // The part's own reason goes first, as it says more than the general message below.
        if (!p.why().empty()) return refused(p.why());
        // Bytes left over count as a misfit too: the part then reads less than was saved under its
        // name.
        if (p.failed() || p.left() != 0)
            return refused("the snapshot's " + part.name + " does not fit this build");
    }
    return {};
}

Status write_snapshot(const std::string& path) {
    std::string bytes = snapshot_bytes();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return failure(kExitOutputFailed, "cannot write " + path + ": " + system_reason());
    bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Closed even after a short write, to release the file; buffered bytes may reach the disk only
    // here, so a full disk can show up first in this result.
    bool closed = std::fclose(f) == 0;
    if (!written || !closed)
        return failure(kExitOutputFailed, "cannot write " + path + ": " + system_reason());
    return {};
}

Status read_snapshot(const std::string& path) {
    std::string bytes, error;
    if (!read_input_file(path, kSnapshotLimit, bytes, error)) return bad_input(error);
    return restore_snapshot_bytes(bytes, path);
}

} // namespace sim

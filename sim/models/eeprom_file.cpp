#include "sim/models/eeprom_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "sim/cli/exit_status.h"
#include "sim/cli/files.h"
#include "sim/host/bench.h"
#include "sim/models/eeprom.h"

namespace sim {
namespace {

struct BackingFile {
    std::string name;   // as the user gave it, for messages
    std::string target; // the file itself, a symbolic link followed
    std::string temp;   // the new image beside it
    mode_t mode = 0644;
    bool keep_mode = false; // the file was there: its permissions stay
    bool open = false;      // stores go to the file
    bool blank_pending = false;
    bool failed = false;
};

BackingFile file;

std::string temp_beside(const std::string& path) {
    size_t slash = path.find_last_of('/');
    std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    return folder + "." + base + "." + std::to_string(::getpid()) + ".tmp";
}

// The whole memory into the temporary file; false with errno on a failure.
bool write_temp(const uint8_t* memory) {
    ::unlink(file.temp.c_str()); // one a killed run of this process id left
    int fd = ::open(file.temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return false;
    bool ok =
        (!file.keep_mode || ::fchmod(fd, file.mode) == 0) && write_all(fd, memory, kEepromSize);
    int saved = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        ::unlink(file.temp.c_str());
        errno = saved;
    }
    return ok;
}

bool put_in_place() {
    if (::rename(file.temp.c_str(), file.target.c_str()) == 0) return true;
    int saved = errno;
    ::unlink(file.temp.c_str());
    errno = saved;
    return false;
}

Status refuse(int status, const std::string& message) {
    file = BackingFile{};
    return failure(status, message);
}

// Where the file is, and that a new one can be put there.
Status locate(const std::string& path, bool& present) {
    struct stat st;
    present = ::stat(path.c_str(), &st) == 0;
    if (!present && errno != ENOENT)
        return refuse(kExitBadInput, "cannot read " + path + ": " + system_reason());
    if (present && S_ISDIR(st.st_mode))
        return refuse(kExitBadInput, "cannot read " + path + ": " + std::strerror(EISDIR));
    if (present && !S_ISREG(st.st_mode))
        return refuse(kExitBadInput, path + ": not a regular file, which the EEPROM file must be");
    if (present && st.st_size != 0 && st.st_size != kEepromSize)
        return refuse(kExitBadInput,
                      path + ": not an EEPROM image of " + std::to_string(kEepromSize) + " bytes");
    file.target = path;
    if (present) {
        char resolved[PATH_MAX];
        if (::realpath(path.c_str(), resolved)) file.target = resolved;
        file.mode = st.st_mode & 07777;
        file.keep_mode = true;
    }
    return {};
}

// That the file, or a new one in its place, can be written.
Status check_writable(const std::string& path) {
    std::string why;
    if (!output_path_ok(file.target, why) || !output_path_ok(temp_beside(file.target), why))
        return refuse(kExitOutputFailed, "cannot write " + path + ": " + why);
    return {};
}

} // namespace

Status eeprom_file_open(const std::string& path) {
    eeprom_file_close();
    bool present = false;
    if (Status refused = locate(path, present); !refused.ok()) return refused;
    std::string bytes, error;
    if (present && !read_input_file(path, kEepromSize, bytes, error))
        return refuse(kExitBadInput, error);
    if (!bytes.empty() && bytes.size() != size_t(kEepromSize))
        return refuse(kExitBadInput,
                      path + ": not an EEPROM image of " + std::to_string(kEepromSize) + " bytes");
    if (Status refused = check_writable(path); !refused.ok()) return refused;
    file.name = path;
    file.temp = temp_beside(file.target);
    std::array<uint8_t, kEepromSize> image;
    image.fill(0xFF);
    if (!bytes.empty()) std::memcpy(image.data(), bytes.data(), image.size());
    for (int k = 0; k < kEepromSize; ++k) eeprom_poke(k, image[size_t(k)]);
    if (bytes.empty()) { // a fresh device: its blank image, put in place when the run starts
        if (!write_temp(image.data()))
            return refuse(kExitOutputFailed, "cannot write " + path + ": " + system_reason());
        file.blank_pending = true;
    }
    return {};
}

Status eeprom_file_commit() {
    if (file.blank_pending && !put_in_place())
        return refuse(kExitOutputFailed, "cannot write " + file.name + ": " + system_reason());
    file.blank_pending = false;
    file.open = !file.name.empty();
    return {};
}

void eeprom_file_store(const uint8_t* memory) {
    if (!file.open || file.failed) return;
    if (write_temp(memory) && put_in_place()) return;
    file.failed = true;
    fail_output("cannot write " + file.name + ": " + system_reason());
}

void eeprom_file_close() {
    if (file.blank_pending) ::unlink(file.temp.c_str());
    file = BackingFile{};
}

Status eeprom_attach_file(const std::string& path) {
    Status opened = eeprom_file_open(path);
    return opened.ok() ? eeprom_file_commit() : opened;
}

namespace {

[[maybe_unused]] const bool registered = on_bench_reset(eeprom_file_close);

} // namespace

} // namespace sim

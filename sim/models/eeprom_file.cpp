#include "sim/models/eeprom_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "sim/ground/files.h"
#include "sim/ground/status.h"
#include "sim/host/bench.h"
#include "sim/host/output_failure.h"
#include "sim/models/eeprom.h"

namespace sim {
namespace {

struct BackingFile {
    std::string name;   // as the user gave it, for messages
    std::string target; // the file itself, symbolic links followed
    std::string temp;   // the new image beside it
    mode_t mode = 0644;
    bool keep_mode = false; // the file was there: its permissions stay
    bool in_place = false;  // it has other hard links: stores write into it
    bool open = false;      // stores go to the file
    bool blank_pending = false;
    bool failed = false;
};

BackingFile file;

// The lock a running unit holds on its file, beside the file's target.
struct FileLock {
    std::string path;
    int fd = -1;
};

FileLock lock;

// The lock on the file itself, whatever name reaches it (hard links too): a
// write lock on its whole length, held on a descriptor of the file kept
// open for the run. Each store that renames a new image into place moves it
// to that image. A record lock goes with its process, so a killed run
// leaves none behind; it also goes when the process closes any descriptor
// of the file, so while it is held the file is written only through it.
int identity_fd = -1;

std::string folder_of(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string base_of(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file a name stands for, through any symbolic links, also when the
// last of them points at a file not there yet; its folder made absolute so
// that every name of it gives one lock.
std::string link_target(const std::string& path) {
    std::string at = path;
    constexpr int kMostLinks = 40; // as the system follows them
    for (int hop = 0; hop < kMostLinks; ++hop) {
        struct stat st;
        if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        char to[PATH_MAX];
        ssize_t length = ::readlink(at.c_str(), to, sizeof to - 1);
        if (length < 0) break;
        std::string next(to, size_t(length));
        at = next[0] == '/' ? next : folder_of(at) + next;
    }
    std::string folder = folder_of(at);
    char resolved[PATH_MAX];
    if (::realpath(folder.empty() ? "." : folder.c_str(), resolved))
        return std::string(resolved) + "/" + base_of(at);
    return at;
}

std::string temp_beside(const std::string& path, pid_t pid = ::getpid()) {
    return folder_of(path) + "." + base_of(path) + "." + std::to_string(pid) + ".tmp";
}

// Images that runs killed before their rename left beside the file; only
// the holder of the lock calls it, so none of them is being written.
void remove_left_temps() {
    std::string prefix(1, '.');
    prefix.append(base_of(file.target)).push_back('.');
    std::string folder = folder_of(file.target);
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name.size() <= prefix.size() + 4 || name.compare(0, prefix.size(), prefix) != 0 ||
            name.compare(name.size() - 4, 4, ".tmp") != 0)
            continue;
        std::string pid = name.substr(prefix.size(), name.size() - prefix.size() - 4);
        if (pid.find_first_not_of("0123456789") == std::string::npos)
            ::unlink((folder + name).c_str());
    }
    ::closedir(dir);
}

bool lock_whole(int fd) {
    struct flock whole = {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    return ::fcntl(fd, F_SETLK, &whole) == 0;
}

// Who holds the lock on the file: its process, by the name the system
// gives it.
std::string identity_holder(int fd) {
    struct flock probe = {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    if (::fcntl(fd, F_GETLK, &probe) != 0 || probe.l_type == F_UNLCK || probe.l_pid <= 0)
        return "another unit";
    std::string name;
    std::ifstream comm("/proc/" + std::to_string(probe.l_pid) + "/comm");
    std::getline(comm, name);
    return (name.empty() ? "a process" : name) + " (process " + std::to_string(probe.l_pid) + ")";
}

void release_identity() {
    if (identity_fd >= 0) ::close(identity_fd);
    identity_fd = -1;
}

// The lock on the file that a name stands for, once it is there.
Status take_identity_lock(const std::string& path) {
    release_identity();
    int fd = ::open(file.target.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return failure(kExitOutputFailed, "cannot write " + path + ": " + system_reason());
    if (!lock_whole(fd)) {
        // a file system without record locks leaves the file to the lock
        // beside its name
        Status refused = errno == EACCES || errno == EAGAIN
                             ? bad_input(path + ": in use by " + identity_holder(fd) +
                                         "; one unit runs on an EEPROM file at a time")
                             : Status{};
        ::close(fd);
        return refused;
    }
    identity_fd = fd;
    return {};
}

// A descriptor of the new image beside the file, locked: it becomes the
// file's lock when the image is put in place. -1 when it cannot be had,
// which only leaves the file to the lock beside its name.
int locked_temp() {
    int fd = ::open(file.temp.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0 && !lock_whole(fd)) {
        ::close(fd);
        fd = -1;
    }
    return fd;
}

std::string lock_beside(const std::string& path) {
    return folder_of(path) + "." + base_of(path) + ".lock";
}

void release_lock() {
    if (lock.fd >= 0) {
        ::unlink(lock.path.c_str()); // while held: a waiting unit finds it gone and retries
        ::close(lock.fd);
    }
    lock = FileLock{};
}

// Who holds the lock, as its holder wrote it.
std::string lock_holder(int fd) {
    char text[128] = {};
    ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
    std::string holder = got > 0 ? std::string(text, size_t(got)) : "";
    while (!holder.empty() && (holder.back() == '\n' || holder.back() == '\0')) holder.pop_back();
    return holder.empty() ? "another unit" : holder;
}

// The lock on the file's target for this process; false with the reason.
// The lock file is opened, locked, and checked to be the one still under
// its name (a holder that lets go removes it first).
Status take_lock(const std::string& path) {
    std::string at = lock_beside(file.target);
    for (;;) {
        int fd = ::open(at.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0)
            return failure(kExitOutputFailed, "cannot write " + path + ": " + system_reason());
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            Status refused =
                errno == EWOULDBLOCK
                    ? bad_input(path + ": in use by " + lock_holder(fd) +
                                "; one unit runs on an EEPROM file at a time")
                    : failure(kExitOutputFailed, "cannot write " + path + ": " + system_reason());
            ::close(fd);
            return refused;
        }
        struct stat held, named;
        if (::fstat(fd, &held) == 0 && ::stat(at.c_str(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            std::string holder =
                std::string(program_name()) + " (process " + std::to_string(::getpid()) + ")\n";
            if (::ftruncate(fd, 0) != 0 || !write_all(fd, holder.data(), holder.size())) {
                Status refused =
                    failure(kExitOutputFailed, "cannot write " + path + ": " + system_reason());
                ::unlink(at.c_str());
                ::close(fd);
                return refused;
            }
            lock = FileLock{at, fd};
            static const bool released_at_exit = std::atexit(release_lock) == 0;
            (void)released_at_exit;
            return {};
        }
        ::close(fd); // removed by a holder that let go: take the new one
    }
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

// A store into the file itself, for a file with other names (hard links) a
// rename would part from it. The image is one write of its whole size,
// through the descriptor that holds the file's lock.
bool write_in_place(const uint8_t* memory) {
    if (identity_fd >= 0)
        return ::lseek(identity_fd, 0, SEEK_SET) == 0 &&
               write_all(identity_fd, memory, kEepromSize);
    int fd = ::open(file.target.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = write_all(fd, memory, kEepromSize);
    int saved = errno;
    if (::close(fd) != 0 && ok) return false;
    errno = saved;
    return ok;
}

// The new image renamed over the file; the file's lock goes with it.
bool put_in_place() {
    int locked = locked_temp();
    if (::rename(file.temp.c_str(), file.target.c_str()) == 0) {
        release_identity();
        identity_fd = locked;
        return true;
    }
    int saved = errno;
    if (locked >= 0) ::close(locked);
    ::unlink(file.temp.c_str());
    errno = saved;
    return false;
}

Status refuse(int status, const std::string& message) {
    file = BackingFile{};
    release_identity();
    release_lock();
    return failure(status, message);
}

// Where the file is, and that a new one can be put there.
Status locate(const std::string& path, bool& present) {
    struct stat st;
    file.target = link_target(path);
    present = ::stat(file.target.c_str(), &st) == 0;
    if (!present && errno != ENOENT)
        return refuse(kExitBadInput, "cannot read " + path + ": " + system_reason());
    if (present && S_ISDIR(st.st_mode))
        return refuse(kExitBadInput, "cannot read " + path + ": " + std::strerror(EISDIR));
    if (present && !S_ISREG(st.st_mode))
        return refuse(kExitBadInput, path + ": not a regular file, which the EEPROM file must be");
    if (present && st.st_size != 0 && st.st_size != kEepromSize)
        return refuse(kExitBadInput,
                      path + ": not an EEPROM image of " + std::to_string(kEepromSize) + " bytes");
    if (present) {
        file.mode = st.st_mode & 07777;
        file.keep_mode = true;
        file.in_place = st.st_nlink > 1;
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

// The file's contents, checked, and that it can be written.
Status examine(const std::string& path, std::string& bytes) {
    bool present = false;
    bytes.clear();
    file = BackingFile{};
    if (Status refused = locate(path, present); !refused.ok()) return refused;
    std::string error;
    if (present && !read_input_file(path, kEepromSize, bytes, error))
        return refuse(kExitBadInput, error);
    if (!bytes.empty() && bytes.size() != size_t(kEepromSize))
        return refuse(kExitBadInput,
                      path + ": not an EEPROM image of " + std::to_string(kEepromSize) + " bytes");
    return check_writable(path);
}

} // namespace

Status eeprom_file_open(const std::string& path) {
    eeprom_file_close();
    std::string bytes;
    if (Status refused = examine(path, bytes); !refused.ok()) return refused;
    if (Status refused = take_lock(path); !refused.ok())
        return refuse(refused.code, refused.message);
    // what the last holder left, which may have changed since the first look
    if (Status refused = examine(path, bytes); !refused.ok()) return refused;
    // after the reads: a record lock goes with any descriptor of the file closed
    bool present = ::access(file.target.c_str(), F_OK) == 0;
    if (Status refused = present ? take_identity_lock(path) : Status{}; !refused.ok())
        return refuse(refused.code, refused.message);
    remove_left_temps();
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
    if (file.in_place ? write_in_place(memory) : write_temp(memory) && put_in_place()) return;
    file.failed = true;
    fail_output("cannot write " + file.name + ": " + system_reason());
}

void eeprom_file_close() {
    if (file.blank_pending) ::unlink(file.temp.c_str());
    file = BackingFile{};
    release_identity();
    release_lock();
}

Status eeprom_attach_file(const std::string& path) {
    Status opened = eeprom_file_open(path);
    return opened.ok() ? eeprom_file_commit() : opened;
}

namespace {

[[maybe_unused]] const bool registered = on_bench_reset(eeprom_file_close);

} // namespace

} // namespace sim

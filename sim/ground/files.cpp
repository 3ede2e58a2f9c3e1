/*
 * Wraps the POSIX file calls so that a failure comes back as false with its cause, in a string or
 * in errno. Inputs go through one descriptor that is opened, checked, read and closed in a single
 * call. Output paths are only examined here, by their own status or their folder's, and
 * write_all() works on a descriptor the caller has opened.
 */
#include "sim/ground/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace sim {
namespace {

// "a.vcd" gives ".", "/a.vcd" gives "/" and "out/a.vcd" gives "out".
std::string folder_of(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Reads what the descriptor holds, up to one byte past the limit.
bool read_fd(int fd, size_t limit, std::string& bytes) {
    char chunk[65536];
    for (;;) {
        ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        bytes.append(chunk, size_t(got));
        // Passing the limit also ends in true; the caller tells it from a normal end by the size.
        if (bytes.size() > limit) return true;
    }
}

} // namespace

// Reads errno, so call it straight after the failure, before another call can change it.
std::string system_reason() {
    return std::strerror(errno);
}

// `bytes` should come in empty: chunks are appended to it, and its whole size is held against the
// limit.
bool read_input_file(const std::string& path, size_t limit, std::string& bytes, std::string& error,
                     InputKind kind) {
    bool standard_input = path == "-";
    std::string name = standard_input ? "standard input" : path;
    auto refuse = [&](const std::string& reason) {
        error = "cannot read " + name + ": " + reason;
        return false;
    };
    // a FIFO with no writer would block the open: only a regular file is waited for
    int flags = O_RDONLY | O_CLOEXEC | (kind == InputKind::RegularFile ? O_NONBLOCK : 0);
    int fd = standard_input ? 0 : ::open(path.c_str(), flags);
    if (fd < 0) return refuse(system_reason());
    struct stat st;
    bool ok = true;
    std::string reason;
    // Asks the open descriptor, not the path, so the checks apply to the very file that is read.
    if (::fstat(fd, &st) != 0) {
        ok = false;
        reason = system_reason();
    } else if (S_ISDIR(st.st_mode)) {
        ok = false;
        reason = std::strerror(EISDIR);
    } else if (kind == InputKind::RegularFile && !S_ISREG(st.st_mode)) {
        ok = false;
        reason = "not a regular file";
    } else if (!read_fd(fd, limit, bytes)) {
        ok = false;
        reason = system_reason();
    } else if (bytes.size() > limit) {
        ok = false;
        reason = "larger than " + std::to_string(limit) + " bytes";
    }
    // close() may change errno, which is why `reason` was taken above. Descriptor 0 was not opened
    // here and stays open.
    if (!standard_input) ::close(fd);
    if (!ok) bytes.clear();
    return ok || refuse(reason);
}

bool output_path_ok(const std::string& path, std::string& reason) {
    auto refuse = [&](const std::string& why) {
        reason = why;
        return false;
    };
    if (path.empty()) return refuse(std::strerror(ENOENT));
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return refuse(std::strerror(EISDIR));
        if (::access(path.c_str(), W_OK) != 0) return refuse(system_reason());
        return true;
    }
    // Only a missing file leads on to the folder; another error, such as a folder that may not be
    // searched, is refused.
    if (errno != ENOENT) return refuse(system_reason());
    std::string folder = folder_of(path);
    if (::stat(folder.c_str(), &st) != 0) return refuse(system_reason());
    if (!S_ISDIR(st.st_mode)) return refuse(std::strerror(ENOTDIR));
    // Creating a file takes both write and search permission on its folder.
    if (::access(folder.c_str(), W_OK | X_OK) != 0) return refuse(system_reason());
    return true;
}

bool same_file(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    bool has_a = ::stat(a.c_str(), &sa) == 0, has_b = ::stat(b.c_str(), &sb) == 0;
    // Device and inode together identify a file, so links to one file count as the same.
    if (has_a && has_b) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    if (has_a || has_b) return false;
    namespace fs = std::filesystem;
    // With neither there, the paths are compared after resolving what exists of them: "x/../a.vcd"
    // and "a.vcd" match. A path that cannot be resolved counts as different.
    std::error_code ea, eb;
    fs::path pa = fs::weakly_canonical(fs::absolute(a, ea), ea);
    fs::path pb = fs::weakly_canonical(fs::absolute(b, eb), eb);
    return !ea && !eb && pa == pb;
}

bool write_all(int fd, const void* data, size_t size) {
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t done = ::write(fd, at, size);
        if (done < 0 && errno == EINTR) continue;
        if (done < 0) return false;
        // Without this a write that takes nothing would loop forever; EIO gives the caller a
        // reason to show.
        if (done == 0) {
            errno = EIO;
            return false;
        }
        at += done;
        size -= size_t(done);
    }
    return true;
}

} // namespace sim

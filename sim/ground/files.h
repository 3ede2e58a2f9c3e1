// The runners' files: inputs read whole and refused with a reason, outputs
// checked before they are created and written whole with every step checked.
#pragma once

#include <cstddef>
#include <string>

namespace sim {

// The reason of the last failed system call, as the system words it.
std::string system_reason();

// What an input may be: any file that reads (a pipe, a FIFO, a device), or
// only a regular file, for inputs that are files by nature (a FIFO is then
// refused at once, not waited on).
enum class InputKind { AnyFile, RegularFile };

// Reads a whole input file ("-" standard input) of at most `limit` bytes.
// A directory, a file that cannot be opened or read, one not of `kind`, or
// one larger than the limit is refused with "cannot read PATH: REASON" in
// `error`; reading stops one byte past the limit.
bool read_input_file(const std::string& path, size_t limit, std::string& bytes, std::string& error,
                     InputKind kind = InputKind::AnyFile);

// Whether a file can be written at `path`, found without creating it: not a
// directory, writable if it is there, in an existing folder that takes new
// files if it is not. Otherwise the reason in `reason`.
bool output_path_ok(const std::string& path, std::string& reason);

// Whether two names are one file: the same file where both are there, the
// same place where neither is.
bool same_file(const std::string& a, const std::string& b);

// Writes all of `size` bytes to a file descriptor, through short writes.
// Returns false with errno set when a write fails.
bool write_all(int fd, const void* data, size_t size);

} // namespace sim

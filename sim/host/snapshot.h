// Snapshots: the unit's whole state (the clock and its scheduled events, the
// chip, every model, the firmware's globals) written to a file and read back,
// in this process or in another run of the same program.
//
// Each part of the bench that holds state registers it here from a static
// initialiser, as it registers its reset: a name, and how to write and read
// it. The file says which program, which build and which format wrote it,
// and ends with a check of everything before; a file from another program,
// build or format, or one cut short, is refused with a clear message.
//
// A snapshot is taken where the firmware can go on from its globals alone:
// between two passes of its main loop, where its stack holds nothing but the
// loop (or with the power off, where it holds nothing at all). See
// sim/host/firmware_process.h for how the loop is left and entered there.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "sim/ground/status.h"

namespace sim {

// Bumped at every change of what a part writes.
constexpr uint32_t kSnapshotFormat = 1;

// What a part writes its state into.
class SnapshotWriter {
public:
    void bytes(const void* data, size_t n) {
        if (n > 0) out_.append(static_cast<const char*>(data), n);
    }
    template <class T> void value(const T& v) {
        static_assert(std::is_trivially_copyable_v<T>);
        bytes(&v, sizeof v);
    }
    void text(const std::string& s) {
        value(uint64_t(s.size()));
        bytes(s.data(), s.size());
    }
    std::string& out() { return out_; }

private:
    std::string out_;
};

// What a part reads its state from; a read past the end marks the reader
// failed and gives zeros.
class SnapshotReader {
public:
    SnapshotReader(const char* data, size_t n) : at_(data), left_(n) {}
    bool bytes(void* into, size_t n) {
        if (n == 0) return true;
        if (n > left_) {
            failed_ = true;
            std::memset(into, 0, n);
            return false;
        }
        std::memcpy(into, at_, n);
        at_ += n;
        left_ -= n;
        return true;
    }
    template <class T> T value() {
        static_assert(std::is_trivially_copyable_v<T>);
        T v{};
        bytes(&v, sizeof v);
        return v;
    }
    template <class T> void into(T& v) {
        static_assert(std::is_trivially_copyable_v<T>);
        bytes(&v, sizeof v);
    }
    std::string text() {
        uint64_t n = value<uint64_t>();
        if (n > left_) {
            failed_ = true;
            return {};
        }
        std::string s(at_, n);
        at_ += n;
        left_ -= n;
        return s;
    }
    void fail() { failed_ = true; }
    // A part that cannot take its state here, with the reason.
    void fail(std::string why) {
        failed_ = true;
        why_ = std::move(why);
    }
    const std::string& why() const { return why_; }
    bool failed() const { return failed_; }
    size_t left() const { return left_; }

private:
    const char* at_;
    size_t left_;
    bool failed_ = false;
    std::string why_;
};

struct SnapshotPart {
    std::string name;
    std::function<void(SnapshotWriter&)> save;
    std::function<void(SnapshotReader&)> load;
};

// Registers a part (from a static initialiser). Parts are read back in the
// order they were registered, after every part has been read whole.
bool keep_in_snapshots(SnapshotPart part);

// A part that is one object of plain data, kept as its bytes.
template <class T> bool keep_bytes_in_snapshots(const char* name, T& object) {
    static_assert(std::is_trivially_copyable_v<T>);
    return keep_in_snapshots({name, [&object](SnapshotWriter& w) { w.value(object); },
                              [&object](SnapshotReader& r) { r.into(object); }});
}

// The program that writes and reads snapshots ("psu-sim"): a snapshot of
// another is refused.
void set_snapshot_host(const std::string& name);

// The whole state as a snapshot's bytes, and the state set from them.
std::string snapshot_bytes();
Status restore_snapshot_bytes(const std::string& bytes, const std::string& where);

// The same through a file.
Status write_snapshot(const std::string& path);
Status read_snapshot(const std::string& path);

// This build's identity, as a snapshot records it (its build id in hex).
std::string snapshot_build_id();

} // namespace sim

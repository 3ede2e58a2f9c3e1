// The trace file: the header, the time stamps and the values, written in
// pieces; a failed write is the run's output failure.
#include "sim/outputs/trace_parts.h"

#include <cerrno>
#include <charconv>
#include <cstring>

#include "sim/host/clock.h"
#include "sim/host/output_failure.h"
#include "sim/outputs/vcd.h"

namespace sim::trace {

// The failed flag outlives the file, so that vcd_close can still return false. The path is read
// for the message before anything closes.
void fail(const char* reason) {
    char at[64];
    std::snprintf(at, sizeof at, " (at %.6f s of virtual time)",
                  double(now()) / double(kCyclesPerSecond));
    fail_output("cannot write the trace " + writer.path + ": " + reason + at);
    writer.failed = true;
    if (writer.file) std::fclose(writer.file);
    use_file(nullptr);
}

void flush() {
    if (!tracing() || writer.buffer.empty()) return;
    // Cleared first, because a short write may set no errno: that case is reported as EIO, not as
    // some stale error.
    errno = 0;
    bool written = std::fwrite(writer.buffer.data(), 1, writer.buffer.size(), writer.file) ==
                       writer.buffer.size() &&
                   std::fflush(writer.file) == 0;
    writer.buffer.clear();
    if (!written) fail(std::strerror(errno ? errno : EIO));
}

void put_number(uint64_t n) {
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    writer.buffer.append(digits, end);
}

// Stamps only go forward: after #500, a change at 480 ns gets no stamp of its own and counts as
// one at 500.
void stamp(uint64_t cycle) {
    uint64_t ns = cycles_to_ns(cycle);
    if (writer.stamped && ns <= writer.last_ns) return;
    writer.buffer += '#';
    put_number(ns);
    writer.buffer += '\n';
    writer.last_ns = ns;
    writer.stamped = true;
}

// A real value is an integer scaled by the signal's decimals: with 3 of them, -1050 has magnitude
// 1050 and scale 1000 and becomes r-1.050, its fraction 50 padded with one zero. The sign is
// written apart, since -50 has a whole part of 0 that cannot carry it.
void put_value(int s, int64_t value) {
    const TraceSignal& sig = kTable[s];
    if (!sig.real) {
        writer.buffer += value == kZ ? 'z' : char('0' + value);
    } else {
        writer.buffer += 'r';
        if (value < 0) writer.buffer += '-';
        uint64_t magnitude = uint64_t(value < 0 ? -value : value), scale = 1;
        for (int k = 0; k < sig.decimals; ++k) scale *= 10;
        put_number(magnitude / scale);
        if (sig.decimals > 0) {
            writer.buffer += '.';
            std::string frac = std::to_string(magnitude % scale);
            writer.buffer.append(size_t(sig.decimals) - frac.size(), '0');
            writer.buffer += frac;
        }
        writer.buffer += ' ';
    }
    writer.buffer += writer.code[s];
    writer.buffer += '\n';
}

void write_change(int s, int64_t value, uint64_t cycle) {
    // writer.last is what the file shows, win.latest what the bench has: a window that opens again
    // writes only the base values that differ from the file's.
    if (!kTable[s].marker && writer.last[s] == value) return;
    stamp(cycle);
    put_value(s, value);
    writer.last[s] = value;
    if (writer.buffer.size() >= kFlushBytes) flush();
}

void write_header() {
    writer.buffer += "$version psu bench trace $end\n$timescale 1ns $end\n";
    const char* block = nullptr;
    char next = '!';
    for (int s = 0; s < kSignals; ++s) {
        if (!recorded(s)) continue;
        // A scope lasts while the block name stays the same, so the signals of a block must stand
        // together in kTable.
        if (!block || std::strcmp(block, kTable[s].block) != 0) {
            if (block) writer.buffer += "$upscope $end\n";
            block = kTable[s].block;
            writer.buffer += std::string("$scope module ") + block + " $end\n";
        }
        writer.code[s][0] = next++;
        const char* type = kTable[s].real ? "real 64 " : kTable[s].marker ? "event 1 " : "wire 1 ";
        writer.buffer +=
            std::string("$var ") + type + writer.code[s] + " " + kTable[s].name + " $end\n";
    }
    if (block) writer.buffer += "$upscope $end\n";
    writer.buffer += "$enddefinitions $end\n";
}

} // namespace sim::trace

namespace sim {

uint64_t cycles_to_ns(uint64_t cycle) {
    // Whole seconds are converted apart from the rest: cycle * 1000000000 in one go would overflow
    // 64 bits beyond about 18.4 billion cycles. The result is rounded down.
    return cycle / kCyclesPerSecond * 1000000000ull +
           cycle % kCyclesPerSecond * 1000000000ull / kCyclesPerSecond;
}

} // namespace sim

/*
 * Writes level changes of two bus lines as Value Change Dump text to one process-wide file.
 * Opening records the starting levels, later reports are compared with the last levels written,
 * and closing adds a final time mark. Cycle counts become nanoseconds first, so changes that fall
 * in the same nanosecond share one time line.
 */
#include "sim/vcd.h"

#include <fstream>

#include "sim/chip.h"
#include "sim/clock.h"

namespace sim {
namespace {

struct Dump {
    std::ofstream out;
    bool open = false;
    bool scl = true, sda = true;
    uint64_t last_ns = 0;
    bool stamped = false; // a time line has been written for last_ns
};

Dump dump;

void stamp(uint64_t ns) {
    if (dump.stamped && ns == dump.last_ns) return;
    dump.out << '#' << ns << '\n';
    dump.last_ns = ns;
    dump.stamped = true;
}

} // namespace

// Whole seconds are converted apart from the remainder, because multiplying a full cycle count by
// 1000000000 would overflow 64 bits after about 18 billion cycles.
uint64_t cycles_to_ns(uint64_t cycle) {
    return cycle / kCyclesPerSecond * 1000000000ull +
           cycle % kCyclesPerSecond * 1000000000ull / kCyclesPerSecond;
}

bool vcd_open(const std::string& path, std::string& error) {
    vcd_close();
    dump.out.open(path, std::ios::out | std::ios::trunc);
    if (!dump.out) {
        error = "cannot write " + path;
        return false;
    }
    dump.open = true;
    dump.scl = scl_line();
    dump.sda = sda_line();
    dump.out << "$version psu-sim $end\n"
                "$timescale 1ns $end\n"
                "$scope module eeprom_bus $end\n"
                "$var wire 1 ! scl $end\n"
                "$var wire 1 \" sda $end\n"
                "$upscope $end\n"
                "$enddefinitions $end\n";
    // last_ns may be left from an earlier dump; clearing the flag makes the new file get its first
    // time line even if the times are equal.
    dump.stamped = false;
    stamp(cycles_to_ns(now()));
    dump.out << "$dumpvars\n" << dump.scl << "!\n" << dump.sda << "\"\n$end\n";
    return true;
}

void vcd_lines(uint64_t cycle, bool scl, bool sda) {
    if (!dump.open || (scl == dump.scl && sda == dump.sda)) return;
    stamp(cycles_to_ns(cycle));
    if (scl != dump.scl) dump.out << scl << "!\n";
    if (sda != dump.sda) dump.out << sda << "\"\n";
    dump.scl = scl;
    dump.sda = sda;
}

void vcd_close() {
    if (!dump.open) return;
    stamp(cycles_to_ns(now())); // the dump lasts until the end of the run
    dump.out.close();
    dump.open = false;
}

} // namespace sim

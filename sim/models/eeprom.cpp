// The settings EEPROM on the two bus lines. It sees only the wired levels:
// the clock (driven by the master alone) and the data line, low when the
// master's pin or the device pulls it low. Bits are taken while the clock is
// high and change while it is low; the device drives its acknowledge and its
// read data right after a falling clock edge and lets go at the next one.
#include "sim/models/eeprom.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "sim/host/bench.h"
#include "sim/host/chip.h"
#include "sim/host/clock.h"
#include "sim/host/firmware_process.h"
#include "sim/host/signals.h"
#include "sim/host/snapshot.h"
#include "sim/models/eeprom_file.h"

namespace sim {
namespace {

constexpr uint8_t kDeviceAddress = 0xA0;
constexpr size_t kBusLogLimit = 100000;
constexpr uint64_t kDefaultSeed = 1;

// What the device is doing on the bus.
enum class Phase {
    Idle,    // waiting for a start
    Receive, // taking a byte from the master
    AckOut,  // pulling the data line low in the ninth clock
    Send,    // putting a byte on the line
    AckIn,   // ninth clock of a byte it sent: the master answers
    Ignore,  // not addressed, or done: waiting for a start or a stop
};

// What the byte being received is.
enum class Field { Address, AddressHigh, AddressLow, Data };

struct Device {
    std::array<uint8_t, kEepromSize> memory;
    bool present = true;
    bool stuck_low = false;

    // bus decoder
    bool scl = true, sda = true; // wired levels as last seen
    Phase phase = Phase::Idle;
    Field field = Field::Address;
    int bits = 0;         // bits of the current byte taken (or sent)
    uint8_t shift = 0;    // byte being received or sent
    bool clocked = false; // the clock has risen since the last edge or condition
    bool sampled = true;  // data level at that rising edge
    bool reading = false; // addressed for a read: data follows the acknowledge
    bool pull = false;    // the device pulls the data line low

    // memory access
    int pointer = 0;   // address counter
    int high_byte = 0; // memory address high byte, once received
    std::array<uint8_t, kEepromPage> page{};
    std::array<bool, kEepromPage> loaded{};
    int page_base = 0;
    int page_bytes = 0; // data bytes taken in this write

    // write cycle: the page as the stop found it
    std::array<uint8_t, kEepromPage> cycle_page{};
    std::array<bool, kEepromPage> cycle_loaded{};
    int cycle_base = 0;
    bool busy = false;
    EventId cycle_end = 0;
    uint32_t cycles_done = 0;
    uint32_t cycles_cut = 0;
    uint64_t seed = kDefaultSeed;
    uint64_t cut_rng = kDefaultSeed; // the fate of the bytes of a cut write cycle
    uint32_t violations = 0;
};

Device dev;

// Passive monitor of the wired lines, independent of the device.
struct Monitor {
    bool scl = true, sda = true;
    bool in_transfer = false;
    int bits = 0;
    unsigned value = 0;
    std::vector<std::string> log;
};

Monitor mon;

void log_entry(std::string entry) {
    if (mon.log.size() >= kBusLogLimit)
        mon.log.erase(mon.log.begin(), mon.log.begin() + kBusLogLimit / 2);
    mon.log.push_back(std::move(entry));
}

void monitor(bool scl, bool sda) {
    if (scl && mon.scl && sda != mon.sda) {
        if (!sda) {
            log_entry(mon.in_transfer ? "Sr" : "S");
            mon.in_transfer = true;
        } else {
            log_entry("P");
            mon.in_transfer = false;
        }
        mon.bits = 0;
        mon.value = 0;
    } else if (scl && !mon.scl && mon.in_transfer) {
        mon.value = (mon.value << 1) | (sda ? 1u : 0u);
        if (++mon.bits == 9) {
            char text[16];
            std::snprintf(text, sizeof text, "%02X%c", (mon.value >> 1) & 0xFFu,
                          (mon.value & 1) ? 'n' : 'a');
            log_entry(text);
            mon.bits = 0;
            mon.value = 0;
        }
    }
    mon.scl = scl;
    mon.sda = sda;
}

bool master_releases_sda() {
    return !(chip.sda_output && !chip.sda_latch);
}

bool device_pulls() {
    return dev.present && powered() && (dev.stuck_low || dev.pull);
}

bool decoding() {
    return dev.present && !dev.stuck_low && powered();
}

// The file, when there is one, takes the whole memory after every change,
// whatever part of it changed.
void write_through(int /*base*/, int /*count*/) {
    eeprom_file_store(dev.memory.data());
}

void end_write_cycle() {
    for (size_t k = 0; k < kEepromPage; ++k)
        if (dev.cycle_loaded[k]) dev.memory[size_t(dev.cycle_base) + k] = dev.cycle_page[k];
    write_through(dev.cycle_base, kEepromPage);
    dev.busy = false;
    ++dev.cycles_done;
}

const KeptEvent kCycleEnd{"EEPROM write cycle", end_write_cycle};
const bool cycle_end_kept = keep_event_kind(kCycleEnd);

void start_write_cycle() {
    dev.cycle_page = dev.page;
    dev.cycle_loaded = dev.loaded;
    dev.cycle_base = dev.page_base;
    dev.busy = true;
    dev.cycle_end = schedule_kept(now() + us_to_cycles(kEepromWriteCycleUs), kCycleEnd);
}

// splitmix64: a small generator whose whole state is one word.
uint64_t next_random() {
    uint64_t z = (dev.cut_rng += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// A write cycle that loses its supply: each byte it was programming is left
// old, new, or neither (cells half erased or half programmed).
void cut_write_cycle() {
    cancel(dev.cycle_end);
    for (size_t k = 0; k < kEepromPage; ++k) {
        if (!dev.cycle_loaded[k]) continue;
        uint8_t& cell = dev.memory[size_t(dev.cycle_base) + k];
        uint64_t r = next_random();
        switch (r % 3) {
        case 0:
            break; // still old
        case 1:
            cell = dev.cycle_page[k];
            break;
        default:
            cell = uint8_t(r >> 8);
            break;
        }
    }
    write_through(dev.cycle_base, kEepromPage);
    dev.busy = false;
    ++dev.cycles_cut;
}

// A write that ends in anything but a stop between bytes stores nothing.
void drop_page() {
    dev.loaded.fill(false);
    dev.page_bytes = 0;
}

void go_idle(Phase phase) {
    dev.phase = phase;
    dev.pull = false;
    dev.clocked = false;
    dev.reading = false;
    dev.bits = 0;
    dev.shift = 0;
}

// Where a start or a stop belongs: on an idle bus, and between bytes (the
// clock has risen at most once, for the first bit of a byte, when it comes).
bool at_byte_boundary() {
    switch (dev.phase) {
    case Phase::Idle:
    case Phase::Ignore:
        return true;
    case Phase::Receive:
        return dev.bits == 0;
    default:
        return false;
    }
}

void on_start() {
    if (!at_byte_boundary()) ++dev.violations;
    drop_page();
    go_idle(Phase::Receive);
    dev.field = Field::Address;
}

void on_stop() {
    if (!at_byte_boundary()) {
        ++dev.violations;
        drop_page();
    }
    bool wrote = dev.phase == Phase::Receive && dev.field == Field::Data && dev.page_bytes > 0;
    go_idle(Phase::Idle);
    if (wrote) start_write_cycle();
    dev.page_bytes = 0;
}

void send_next_byte() {
    dev.shift = dev.memory[size_t(dev.pointer)];
    dev.pointer = (dev.pointer + 1) % kEepromSize;
    dev.phase = Phase::Send;
    dev.bits = 0;
    dev.pull = !(dev.shift & 0x80);
}

// A whole byte has come in: answer it with an acknowledge, or not.
void byte_received(uint8_t byte) {
    bool ack = true;
    switch (dev.field) {
    case Field::Address:
        ack = (byte & 0xFE) == kDeviceAddress && !dev.busy;
        dev.reading = (byte & 1) != 0;
        dev.field = Field::AddressHigh;
        break;
    case Field::AddressHigh:
        dev.high_byte = byte;
        dev.field = Field::AddressLow;
        break;
    case Field::AddressLow:
        dev.pointer = ((dev.high_byte << 8) | byte) % kEepromSize;
        dev.page_base = dev.pointer & ~(kEepromPage - 1);
        dev.field = Field::Data;
        drop_page();
        break;
    case Field::Data: {
        int offset = dev.pointer - dev.page_base;
        dev.page[size_t(offset)] = byte;
        dev.loaded[size_t(offset)] = true;
        dev.pointer = dev.page_base + (offset + 1) % kEepromPage; // wraps inside the page
        ++dev.page_bytes;
        break;
    }
    }
    if (!ack) {
        go_idle(Phase::Ignore);
        return;
    }
    dev.phase = Phase::AckOut;
    dev.pull = true;
}

void clock_fell() {
    if (!dev.clocked) return; // the fall that follows a start
    dev.clocked = false;
    switch (dev.phase) {
    case Phase::Receive:
        dev.shift = uint8_t((dev.shift << 1) | (dev.sampled ? 1 : 0));
        if (++dev.bits == 8) byte_received(dev.shift);
        break;
    case Phase::AckOut:
        dev.pull = false;
        if (dev.reading) {
            send_next_byte();
        } else {
            dev.phase = Phase::Receive;
            dev.bits = 0;
            dev.shift = 0;
        }
        break;
    case Phase::Send:
        if (++dev.bits == 8) {
            dev.pull = false;
            dev.phase = Phase::AckIn;
        } else {
            dev.pull = !((dev.shift << dev.bits) & 0x80);
        }
        break;
    case Phase::AckIn:
        if (!dev.sampled)
            send_next_byte(); // acknowledged: a sequential read goes on
        else
            go_idle(Phase::Ignore);
        break;
    case Phase::Idle:
    case Phase::Ignore:
        break;
    }
}

// The device's view of a change of the wired lines.
void decode(bool scl, bool sda) {
    if (scl != dev.scl && sda != dev.sda) {
        go_idle(Phase::Idle); // both at once: only a power switch does that
        drop_page();
    } else if (scl && dev.scl && sda != dev.sda) {
        if (!sda)
            on_start();
        else
            on_stop();
    } else if (scl && !dev.scl) {
        dev.clocked = true;
        dev.sampled = sda;
    } else if (!scl && dev.scl) {
        clock_fell();
    }
}

bool wired_sda() {
    return master_releases_sda() && !device_pulls();
}

} // namespace

void bus_changed() {
    // Without power the pull-ups have no supply either: both lines are low.
    bool scl = powered() && scl_line();
    bool sda = powered() && wired_sda();
    if (!powered() && dev.phase != Phase::Idle) {
        go_idle(Phase::Idle); // the device loses its supply with the unit
        drop_page();
    }
    if (decoding()) {
        decode(scl, sda);
        sda = wired_sda(); // the device's answer to a falling clock
    }
    dev.scl = scl;
    dev.sda = sda;
    monitor(scl, sda);
    bus_lines.raise(now(), scl, sda);
}

bool eeprom_pulls_sda() {
    return device_pulls();
}

uint32_t eeprom_write_cycles() {
    return dev.cycles_done;
}

bool eeprom_busy() {
    return dev.busy;
}

bool eeprom_bus_transfer() {
    return mon.in_transfer;
}

uint32_t eeprom_cut_cycles() {
    return dev.cycles_cut;
}

void eeprom_set_seed(uint64_t seed) {
    dev.seed = seed;
    dev.cut_rng = seed;
}

uint64_t eeprom_seed() {
    return dev.seed;
}

void eeprom_settle() {
    if (!dev.busy) return;
    cancel(dev.cycle_end);
    end_write_cycle();
}

uint32_t eeprom_violations() {
    return dev.violations;
}

uint8_t eeprom_peek(int address) {
    return dev.memory[size_t(address % kEepromSize)];
}

void eeprom_poke(int address, uint8_t value) {
    int a = address % kEepromSize;
    dev.memory[size_t(a)] = value;
    write_through(a, 1);
}

void eeprom_replace(const uint8_t* image) {
    std::copy(image, image + kEepromSize, dev.memory.begin());
    write_through(0, kEepromSize);
}

namespace {

// A fault coming or going ends the transfer the device was in.
void set_fault(bool& flag, bool on) {
    if (flag == on) return;
    flag = on;
    go_idle(Phase::Idle);
    drop_page();
    bus_changed();
}

} // namespace

void eeprom_set_present(bool present) {
    set_fault(dev.present, present);
}

void eeprom_set_stuck_low(bool stuck) {
    set_fault(dev.stuck_low, stuck);
}

const std::vector<std::string>& bus_log() {
    return mon.log;
}

void clear_bus_log() {
    mon.log.clear();
}

namespace {

void reset_model() {
    renew(dev);
    dev.memory.fill(0xFF);
    mon = Monitor{};
}

// The device's supply is the unit's: losing it ends any transfer (the page
// received so far is lost) and cuts a write cycle short.
void power_switched(bool on) {
    if (on) return;
    go_idle(Phase::Idle);
    drop_page();
    if (dev.busy) cut_write_cycle();
}

// The device in a snapshot: its memory, its place on the bus, a write cycle
// under way (its end is the clock's) and the fate of a cut one; and the bus
// monitor with its log. The file takes the memory as it was restored.
void save_model(SnapshotWriter& w) {
    w.value(dev);
    w.value(mon.scl);
    w.value(mon.sda);
    w.value(mon.in_transfer);
    w.value(mon.bits);
    w.value(mon.value);
    w.value(uint64_t(mon.log.size()));
    for (const auto& entry : mon.log) w.text(entry);
}

void load_model(SnapshotReader& r) {
    r.into(dev);
    r.into(mon.scl);
    r.into(mon.sda);
    r.into(mon.in_transfer);
    r.into(mon.bits);
    r.into(mon.value);
    mon.log.clear();
    for (uint64_t n = r.value<uint64_t>(); n > 0 && !r.failed(); --n) mon.log.push_back(r.text());
    if (!r.failed()) eeprom_file_store(dev.memory.data());
}

const bool kept = keep_in_snapshots({"EEPROM", save_model, load_model});

[[maybe_unused]] bool registered = [] {
    reset_model();
    on_power_switch(power_switched);
    return on_bench_reset(reset_model);
}();

} // namespace

} // namespace sim

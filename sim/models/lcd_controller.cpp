#include "sim/models/lcd_controller.h"

#include <cstdio>
#include <deque>

#include "sim/host/bench.h"
#include "sim/host/chip.h"
#include "sim/host/firmware_process.h"
#include "sim/host/observers.h"
#include "sim/host/signals.h"
#include "sim/host/snapshot.h"

namespace sim {
namespace {

// The write position as the controller addresses it: a page of 4 bits and a
// column of 7, one number; the memory spans the whole of that space, so that
// a data byte is stored without a test, and only what the display shows
// (pages 0-8, columns 0-95) is ever read back.
constexpr int kColumnBits = 7;
constexpr int kColumnMask = (1 << kColumnBits) - 1;
constexpr int kAddresses = 16 << kColumnBits;

int address_of(int page, int column) {
    return page << kColumnBits | column;
}

struct Controller {
    uint8_t memory[kAddresses] = {};
    int position = 0;                 // page and column: address_of()
    int last_shown = kLcdColumns - 1; // the last column shown of the position's page
    uint64_t unknown = 0;
    std::deque<uint8_t> last_unknown;
    std::vector<uint16_t> log;
    uint64_t dropped = 0;
};

Controller lcd;
bool logging = false; // someone has asked for frames; kept across resets

bool is_setup_command(uint8_t b) {
    switch (b) {
    case 0xE2:
    case 0x3D:
    case 0xE1:
    case 0x40:
    case 0x2F:
    case 0xAF:
    case 0xA4:
        return true;
    default:
        return false;
    }
}

// A command that does not move the write position: the start-up sequence's,
// or one the controller does not know, which is recorded.
[[gnu::cold, gnu::noinline]] void other_command(uint8_t b) {
    if (is_setup_command(b)) return;
    ++lcd.unknown;
    lcd.last_unknown.push_back(b);
    if (lcd.last_unknown.size() > kLcdUnknownKept) lcd.last_unknown.pop_front();
}

// A position on another page: the column after which the page ends moves
// with it.
void move_to(int position) {
    lcd.position = position;
    lcd.last_shown = (position & ~kColumnMask) | (kLcdColumns - 1);
}

// Past the last column shown, column 0 of the next page; past page 8, page 0.
void next_page() {
    int page = lcd.position >> kColumnBits;
    move_to(address_of(page >= kLcdPages - 1 ? 0 : page + 1, 0));
}

[[gnu::noinline]] void log_frame(uint16_t frame) {
    if (lcd.log.size() >= kLcdFrameLogLimit) {
        size_t half = kLcdFrameLogLimit / 2;
        lcd.log.erase(lcd.log.begin(), lcd.log.begin() + long(half));
        lcd.dropped += half;
    }
    lcd.log.push_back(frame);
}

void blank() {
    Controller fresh;
    std::swap(lcd, fresh);
}

const bool registered = on_bench_reset(blank);

// The module's supply follows the unit's power switch.
const bool follows_power = on_power_switch(lcd_power);

// The controller in a snapshot: its memory and write position, the commands
// it did not know and the frames logged.
void save_controller(SnapshotWriter& w) {
    w.bytes(lcd.memory, sizeof lcd.memory);
    w.value(lcd.position);
    w.value(lcd.last_shown);
    w.value(lcd.unknown);
    w.value(lcd.dropped);
    w.text(std::string(lcd.last_unknown.begin(), lcd.last_unknown.end()));
    w.value(uint64_t(lcd.log.size()));
    w.bytes(lcd.log.data(), lcd.log.size() * sizeof lcd.log[0]);
}

void load_controller(SnapshotReader& r) {
    r.bytes(lcd.memory, sizeof lcd.memory);
    r.into(lcd.position);
    r.into(lcd.last_shown);
    r.into(lcd.unknown);
    r.into(lcd.dropped);
    std::string unknown = r.text();
    lcd.last_unknown.assign(unknown.begin(), unknown.end());
    uint64_t frames = r.value<uint64_t>();
    if (frames > r.left() / sizeof lcd.log[0]) return r.fail();
    lcd.log.resize(frames);
    r.bytes(lcd.log.data(), frames * sizeof lcd.log[0]);
}

const bool kept = keep_in_snapshots({"LCD controller", save_controller, load_controller});

} // namespace

// The data path and the moves of the write position stay a few
// instructions: they are most of the traffic.
void lcd_data(uint8_t b) {
    int position = lcd.position;
    lcd.memory[position] = b;
    if (position < lcd.last_shown) [[likely]]
        lcd.position = position + 1;
    else
        next_page();
}

void lcd_command(uint8_t b) {
    if ((b & 0xF0) == 0xB0)
        move_to(address_of(b & 0x0F, lcd.position & kColumnMask));
    else if ((b & 0xF0) == 0x00)
        lcd.position = (lcd.position & ~0x0F) | (b & 0x0F);
    else if ((b & 0xF8) == 0x10)
        lcd.position = (lcd.position & ~0x70) | ((b & 0x07) << 4);
    else
        other_command(b);
}

void lcd_frame(uint16_t frame) {
    link_frame.raise(frame); // the trace and the frame log listen
    uint8_t b = uint8_t(frame & 0xFF);
    if (frame & 0x100)
        lcd_data(b);
    else
        lcd_command(b);
}

uint8_t lcd_byte(int page, int column) {
    if (page < 0 || page >= kLcdPages || column < 0 || column >= kLcdColumns) return 0;
    return lcd.memory[address_of(page, column)];
}

bool lcd_pixel(int x, int y) {
    if (y < 0 || y >= kLcdRows) return false;
    return (lcd_byte(y / 8, x) >> (y % 8)) & 1;
}

const std::vector<uint16_t>& lcd_frames() {
    return lcd.log;
}

void lcd_log_frames() {
    if (logging) return;
    logging = true;
    set_observing(kFrameLogObserver, true);
    link_frame.listen(log_frame);
}

std::vector<uint16_t> lcd_take_frames() {
    lcd_log_frames();
    std::vector<uint16_t> taken;
    taken.swap(lcd.log);
    lcd.dropped = 0;
    return taken;
}

uint64_t lcd_frames_dropped() {
    return lcd.dropped;
}

LcdStatus lcd_status() {
    LcdStatus s;
    s.page = lcd.position >> kColumnBits;
    s.column = lcd.position & kColumnMask;
    s.unknown_commands = lcd.unknown;
    s.last_unknown.assign(lcd.last_unknown.begin(), lcd.last_unknown.end());
    return s;
}

void lcd_power(bool on) {
    if (on) {
        blank();
        return;
    }
    // The module loses its memory; the log of the run stays readable until
    // the next power-on.
    for (auto& b : lcd.memory) b = 0;
    move_to(0);
}

std::string lcd_screen_text() {
    std::string out;
    out.reserve(kLcdRows * (kLcdColumns + 1));
    for (int y = 0; y < kLcdRows; ++y) {
        for (int x = 0; x < kLcdColumns; ++x) out += lcd_pixel(x, y) ? '#' : '.';
        out += '\n';
    }
    return out;
}

std::string lcd_frames_text(const std::vector<uint16_t>& frames) {
    std::string out;
    char hex[8];
    for (size_t k = 0; k < frames.size(); ++k) {
        std::snprintf(hex, sizeof hex, "%03X", unsigned(frames[k] & 0x1FF));
        out += hex;
        out += (k % 16 == 15 || k + 1 == frames.size()) ? '\n' : ' ';
    }
    return out;
}

} // namespace sim

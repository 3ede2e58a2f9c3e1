// The running unit: the firmware on one of its hosts (the substitute board,
// or the chip image under emulation), paced to the wall clock, with the
// bench's controls (power, keys, load, heatsink, save line) and readouts.
// The windows onto it (the terminal, the web page, a debugger) are thin
// layers that call these controls and draw the readouts; none of them keeps
// its own copy of time, power or the bench.
//
// Everything here runs on the unit's own thread: a window takes its input
// inside UnitWindow::serve() and draws inside UnitWindow::show().
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "sim/ground/status.h"
#include "sim/ground/values.h"
#include "sim/host/clock.h"
#include "sim/models/power_stage.h"
#include "sim/models/timer_pins.h"
#include "sim/script/bench_actions.h"
#include "sim/unit/key_hold.h"

namespace sim {

using WallClock = std::chrono::steady_clock;
using WallTime = WallClock::time_point;

struct UnitOptions {
    double speed = 1;   // virtual seconds per wall-clock second
    std::string eeprom; // the EEPROM's file, kept between runs; empty: not kept
};

class Unit;

// A window onto the running unit.
class UnitWindow {
public:
    virtual ~UnitWindow() = default;
    // Take input (calling the unit's controls) until `until`, or less when
    // the unit stops (Unit::stopping()). Virtual time stands still meanwhile.
    virtual void serve(Unit& unit, WallTime until) = 0;
    // Virtual time has moved on (or the unit has halted): draw if it is time.
    virtual void show(Unit& unit, WallTime wall) = 0;
};

// What a person at the bench sees and hears, for the windows.
struct UnitReadout {
    double speed = 1;
    double seconds = 0; // virtual time since the bench started
    bool behind = false;
    bool powered = true;
    std::string halted_at; // not empty while a debugger holds the firmware there
    PowerReadout power;
    bool out_switch = false;
    bool heatsink_forced = false;
    GeneratorReadout generator;
    long long duty_set = 0; // the firmware's duty setting, percent (while the generator is on)
    bool beeping = false;   // lit a little longer than the beep, to be seen
    bool eeprom_writing = false;
    uint32_t eeprom_writes = 0;
    bool save_line_high = true;
    int keys_held = 0;
    std::string eeprom_path;
    bool paused = false; // virtual time stands still (a window's pause)
};

// Who holds a key down through key_down(): a page of the web window, a
// debugger, a test. 0 is anyone who does not say.
using KeyHolder = uint64_t;

// A key held through key_down() stays down only while its holder keeps
// renewing the hold (a page while its button is down): a holder that goes
// without a word (a closed tab, a dropped connection) cannot leave the
// output moving with nobody at the keys.
constexpr auto kKeyLease = std::chrono::milliseconds(600);

// A change of the held keys, in virtual microseconds.
struct KeyChange {
    uint64_t at_us = 0;
    int keys = 0;
};

class Unit {
public:
    // Reads and checks the EEPROM's file (creating its folder). A blank
    // device's new file goes in place with commit_eeprom, once the window is
    // up, or is dropped with close_eeprom.
    static Status open_eeprom(const std::string& path);
    static Status commit_eeprom();
    static void close_eeprom();

    explicit Unit(const UnitOptions& options);
    ~Unit();
    Unit(const Unit&) = delete;
    Unit& operator=(const Unit&) = delete;

    // Runs the unit until a window asks it to quit; returns the exit status
    // (0, or 2 with failure() when the firmware's main returned).
    int run(UnitWindow& window);
    const std::string& failure() const { return failure_; }
    bool stopping() const; // a window should return from serve() now

    // ---- keys
    // A terminal's key press: it tells of no release (see KeyHold).
    void terminal_key(int code);
    // A real press and release, from a window that sees both. A key released
    // before the firmware has read it stays down until it has, so that a
    // short click is one step as on the unit. A key stays down while any
    // holder holds it; each holder's keys are released by themselves once
    // kKeyLease passes without a key_down() or renew_keys() of that holder.
    void key_down(int code, KeyHolder holder = 0);
    void key_up(int code, KeyHolder holder = 0);
    void renew_keys(KeyHolder holder);
    void release_keys(KeyHolder holder); // that holder's: it has gone
    void release_keys();                 // everyone's, the terminal's too
    // Releases the keys of holders whose lease ended before `wall` (the
    // unit does this at every pacing step).
    void expire_key_leases(WallTime wall);
    // The last changes of the held keys, oldest first.
    const std::vector<KeyChange>& key_changes() const { return key_changes_; }

    // ---- bench: the bindings of the bench's actions (sim/script/bench_actions.h),
    // each kept in the session as its script line. A value the action does
    // not take is refused with its script line's message.
    Status set_load(double ohms); // kLoad
    void set_load_open();
    void load_preset(int k); // 0 to kLoadPresetCount - 1: kLoadPresets
    void step_load(int direction);
    Status force_heatsink(double celsius); // kHeatsink
    void heatsink_by(double delta);        // within kHeatsink's range
    void heatsink_model();
    void save_line_pulse(); // low for 0.2 s and back
    void set_save_line(bool high);
    void toggle_save_line();
    void power_cycle(bool holding_enter); // off for 0.5 s, then on
    void set_power(bool on, bool holding_enter = false);
    Status set_speed(double speed); // kSpeed
    // A window's pause of virtual time, and a step of `seconds` of it while
    // paused (paced as at the speed); the firmware stands between two passes.
    void pause(bool paused);
    void step(double seconds);
    void quit();

    // A bench action of a window that is a script line (a load, the
    // heatsink, the save line): `act` at the next whole microsecond, kept in
    // the session as `line`.
    void bench_action(const std::string& line, std::function<void()> act);

    // A capture of the trace's signals for a window's logic analyser
    // (sim/outputs/capture.h), brought up to time at every pacing step; a
    // refusal is also in its state.
    Status capture(const CaptureRequest& request);
    void capture_stop();

    // Puts `image` (kEepromSize bytes) into the EEPROM, as a person would
    // with the unit's power off: off, the new bytes, and on again after the
    // off time of a power cycle if it was on.
    void replace_eeprom(const std::vector<uint8_t>& image);

    // ---- the session as a script
    // What has been done to the unit since it started (keys, load, heatsink,
    // save line, power), as script lines that replay it from a unit started
    // with the same EEPROM, up to now.
    std::string session_script() const;

    // ---- a debugger's hold on the firmware
    // A host that stops the firmware (a breakpoint) calls halted() with the
    // function it stopped in, then serve_halted() as often as it likes while
    // it waits (the windows draw "halted at WHERE" and take input; virtual
    // time stands still), then resumed(), after which pacing goes on from the
    // wall clock of that moment instead of rushing to catch up. Keys pressed
    // and power switched meanwhile take effect once time runs again.
    void halted(const std::string& where);
    void serve_halted(std::chrono::milliseconds slice);
    void resumed();

    // ---- readouts
    UnitReadout readout() const;
    // The `print state` items as name and value, in their order.
    std::vector<std::pair<std::string, std::string>> state_items() const;
    // The EEPROM's first `count` bytes.
    std::vector<uint8_t> eeprom_bytes(int count) const;
    uint64_t cycles_of(double seconds) const;

private:
    WallTime wall_for(uint64_t cycle) const;
    void pace();
    void watch_indicators(WallTime wall);
    void apply_keys(bool after_read = false);
    void keys_read(int code);
    void schedule_key_change(int down, int up);
    int held_by_anyone() const;
    void let_go(KeyHolder holder, int code);
    void power_up(bool holding_enter);
    void at_next_us(std::function<void()> fn);
    void record(const std::string& line);
    void wait_while_paused();

    UnitWindow* window_ = nullptr;
    double speed_;
    std::string eeprom_path_;
    uint64_t slice_cycles_ = 1;
    KeyHold hold_;
    struct Holding {
        int keys = 0;
        WallTime lease_until;
    };
    std::map<KeyHolder, Holding> holdings_;
    int down_ = 0;     // keys a window holds down
    int unread_ = 0;   // pressed, not yet read by the firmware
    int latched_ = 0;  // released before the firmware read them
    int own_keys_ = 0; // the keys the windows' holds last put down
    std::vector<KeyChange> key_changes_;
    EventId release_event_ = 0;
    uint64_t release_scheduled_at_ = UINT64_MAX;
    WallTime anchor_wall_, lagging_until_, beeper_lit_until_, eeprom_lit_until_;
    uint64_t anchor_cycle_ = 0;
    uint32_t seen_beeps_ = 0, seen_writes_ = 0;
    bool powered_ = true, quit_ = false, power_change_pending_ = false;
    std::string halted_at_;
    std::string failure_;
    bool paused_ = false;
    uint64_t step_until_ = 0;
};

// The unit that is running now, for a host that needs to tell it of a halt;
// null when none is.
Unit* running_unit();

} // namespace sim

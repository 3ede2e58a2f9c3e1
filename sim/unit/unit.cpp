// The running unit. A recurring bench event paces virtual time to the wall
// clock: it hands the time until the wall clock catches up to the window,
// which takes input meanwhile, and lets the window draw. Holds of keys,
// power cycles and pulses of the save line are bench events too, so that
// they fall between two board operations of the firmware at their time.
#include "sim/unit/unit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "core/keys.h"
#include "sim/ground/status.h"
#include "sim/host/chip.h"
#include "sim/host/firmware_process.h"
#include "sim/host/output_failure.h"
#include "sim/models/eeprom.h"
#include "sim/models/eeprom_file.h"
#include "sim/outputs/capture.h"
#include "sim/script/runner.h"
#include "sim/script/session_record.h"

namespace sim {
namespace {

using std::chrono::milliseconds;

// How much virtual time one pacing step covers, in wall-clock time.
constexpr auto kSlice = milliseconds(10);
// Behind the wall clock by more than this, the unit stops catching up.
constexpr auto kMaxLag = milliseconds(200);
// Auto-repeat of a terminal comes every 30-100 ms; presses closer than this
// continue one hold.
constexpr double kRepeatGapSeconds = 0.12;
// The shortest time an indicator stays lit, to be seen at all.
constexpr auto kBeeperLit = milliseconds(150);
constexpr auto kEepromLit = milliseconds(300);
constexpr double kPowerOffSeconds = 0.5;
constexpr double kSavePulseSeconds = 0.2;
constexpr size_t kKeyChangesKept = 64;
// A pause is served in slices of this much wall-clock time.
constexpr auto kPausedSlice = milliseconds(20);

Unit* current_unit = nullptr;

} // namespace

bool parse_speed(const std::string& text, double& speed) {
    return parse_quantity(text, kSpeed, speed);
}

Unit* running_unit() {
    return current_unit;
}

Status Unit::open_eeprom(const std::string& path) {
    std::error_code ec;
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    return eeprom_file_open(path);
}

Status Unit::commit_eeprom() {
    return eeprom_file_commit();
}

void Unit::close_eeprom() {
    eeprom_file_close();
}

Unit::Unit(const UnitOptions& options)
    : speed_(options.speed), eeprom_path_(options.eeprom), hold_(1, TICK_RELOAD) {
    register_core_commands(); // the state items
    begin_session(true);      // a unit keeps its session always, for the page
    set_speed(std::clamp(options.speed, kMinSpeed, kMaxSpeed)); // the options have checked it
}

Unit::~Unit() {
    if (current_unit == this) current_unit = nullptr;
}

int Unit::run(UnitWindow& window) {
    window_ = &window;
    current_unit = this;
    anchor_wall_ = WallClock::now();
    anchor_cycle_ = now();
    on_keys_read = [this](int code) { keys_read(code); };
    schedule(now(), [this] { pace(); });
    PowerRunEnd end = run_power([this] { return quit_; }, [this] { return powered_; },
                                [] { return true; }); // the pacing event always comes
    // an output that failed (the EEPROM's file) stops the unit there
    if (end == PowerRunEnd::MainReturned) failure_ = "the firmware's main returned";
    on_keys_read = nullptr;
    if (output_failure().empty()) eeprom_settle(); // quitting is not a power cut
    window_ = nullptr;
    current_unit = nullptr;
    if (!output_failure().empty()) {
        failure_ = output_failure();
        return kExitOutputFailed;
    }
    return failure_.empty() ? kExitOk : kExitBadInput;
}

bool Unit::stopping() const {
    return halt_pending() || quit_;
}

// ---- time

uint64_t Unit::cycles_of(double seconds) const {
    return uint64_t(seconds * double(kCyclesPerSecond));
}

WallTime Unit::wall_for(uint64_t cycle) const {
    double seconds = double(cycle - anchor_cycle_) / double(kCyclesPerSecond) / speed_;
    return anchor_wall_ +
           std::chrono::duration_cast<WallClock::duration>(std::chrono::duration<double>(seconds));
}

void Unit::pace() {
    schedule(now() + slice_cycles_, [this] { pace(); });
    if (paused_ && now() >= step_until_) wait_while_paused();
    WallTime target = wall_for(now());
    WallTime wall = WallClock::now();
    if (wall > target + kMaxLag) { // behind: go on from here, do not rush
        anchor_wall_ = wall;
        anchor_cycle_ = now();
        lagging_until_ = wall + std::chrono::seconds(1);
        target = wall;
    }
    expire_key_leases(wall);
    watch_indicators(wall);
    capture_poll();
    window_->show(*this, wall);
    window_->serve(*this, target);
}

// Virtual time stands still; the windows draw and take input meanwhile.
void Unit::wait_while_paused() {
    while (paused_ && now() >= step_until_ && !stopping()) {
        WallTime wall = WallClock::now();
        expire_key_leases(wall);
        watch_indicators(wall);
        window_->show(*this, wall);
        window_->serve(*this, wall + kPausedSlice);
    }
    anchor_wall_ = WallClock::now(); // go on from here, do not rush
    anchor_cycle_ = now();
}

Status Unit::capture(const CaptureRequest& request) {
    return capture_start(request);
}

void Unit::capture_stop() {
    sim::capture_stop();
}

void Unit::pause(bool paused) {
    paused_ = paused;
    step_until_ = 0;
    // time stands still from here, not from the next pacing step
    if (paused)
        schedule(now(), [this] {
            if (paused_ && now() >= step_until_) wait_while_paused();
        });
}

void Unit::step(double seconds) {
    paused_ = true;
    step_until_ = now() + cycles_of(std::clamp(seconds, 0.0, 60.0));
}

Status Unit::set_speed(double speed) {
    if (Status refused = check_action_value(*find_action("speed"), speed); !refused.ok())
        return refused;
    speed_ = speed;
    anchor_wall_ = WallClock::now();
    anchor_cycle_ = now();
    slice_cycles_ =
        std::max<uint64_t>(1, cycles_of(speed_ * std::chrono::duration<double>(kSlice).count()));
    hold_.set_repeat_gap(cycles_of(kRepeatGapSeconds * speed_));
    return {};
}

void Unit::watch_indicators(WallTime wall) {
    if (chip.beeper_moe || beep_record.beeps != seen_beeps_) {
        seen_beeps_ = beep_record.beeps;
        beeper_lit_until_ = std::max(beeper_lit_until_, wall + kBeeperLit);
    }
    if (eeprom_busy() || eeprom_write_cycles() != seen_writes_) {
        seen_writes_ = eeprom_write_cycles();
        eeprom_lit_until_ = std::max(eeprom_lit_until_, wall + kEepromLit);
    }
}

// ---- keys

void Unit::terminal_key(int code) {
    if (!powered_) return;
    hold_.press(code, now());
    apply_keys();
}

// A window's press or release takes effect at the next whole microsecond, so
// that a script can replay the changes exactly (key_changes()).
void Unit::schedule_key_change(int down, int up) {
    uint64_t at = (now() + kCyclesPerUs - 1) / kCyclesPerUs * kCyclesPerUs;
    schedule(at, [this, down, up] {
        if (down) {
            down_ |= down;
            unread_ |= down;
        }
        if (up) {
            latched_ |= up & unread_ & down_;
            down_ &= ~up;
        }
        apply_keys();
    });
}

int Unit::held_by_anyone() const {
    int keys = 0;
    for (const auto& [holder, holding] : holdings_) keys |= holding.keys;
    return keys;
}

void Unit::key_down(int code, KeyHolder holder) {
    int before = held_by_anyone();
    Holding& h = holdings_[holder];
    h.keys |= code;
    h.lease_until = WallClock::now() + kKeyLease;
    if (int pressed = code & ~before) schedule_key_change(pressed, 0);
}

// The keys of `code` that no other holder holds go up.
void Unit::let_go(KeyHolder holder, int code) {
    auto it = holdings_.find(holder);
    if (it == holdings_.end()) return;
    int released = it->second.keys & code;
    it->second.keys &= ~code;
    if (!it->second.keys) holdings_.erase(it);
    if (int up = released & ~held_by_anyone()) schedule_key_change(0, up);
}

void Unit::key_up(int code, KeyHolder holder) {
    let_go(holder, code);
}

void Unit::renew_keys(KeyHolder holder) {
    auto it = holdings_.find(holder);
    if (it != holdings_.end()) it->second.lease_until = WallClock::now() + kKeyLease;
}

void Unit::release_keys(KeyHolder holder) {
    let_go(holder, ~0);
}

void Unit::expire_key_leases(WallTime wall) {
    std::vector<KeyHolder> lapsed;
    for (const auto& [holder, holding] : holdings_)
        if (holding.lease_until < wall) lapsed.push_back(holder);
    for (KeyHolder holder : lapsed) let_go(holder, ~0);
}

void Unit::release_keys() {
    holdings_.clear();
    down_ = unread_ = latched_ = 0;
    hold_.release();
    apply_keys();
}

void Unit::keys_read(int code) {
    hold_.read(code, now());
    unread_ &= ~code;
    latched_ &= ~code;
    apply_keys(true);
}

// The keys as the holds have them, and the event that ends a terminal's hold.
// A change is logged at the microsecond it takes effect at; one that follows
// a key read is logged just after the read.
void Unit::apply_keys(bool after_read) {
    // a key a console's step holds (in the inputs themselves) stays down
    // until the step lets it go
    int others = inputs.keys_held & ~own_keys_;
    own_keys_ = hold_.held(now()) | down_ | latched_;
    int keys = own_keys_ | others;
    if (keys != inputs.keys_held) {
        inputs.keys_held = keys;
        if (key_changes_.size() == kKeyChangesKept) key_changes_.erase(key_changes_.begin());
        uint64_t us =
            after_read ? now() / kCyclesPerUs + 1 : (now() + kCyclesPerUs - 1) / kCyclesPerUs;
        key_changes_.push_back({us, keys});
        std::string names;
        for (const std::string& name : key_names()) {
            int code;
            if (parse_key_name(name, code) && (keys & code))
                names += (names.empty() ? "" : "+") + name;
        }
        record_action(us, "hold " + (names.empty() ? std::string("none") : names));
    }
    uint64_t at = hold_.release_at();
    if (at == release_scheduled_at_) return;
    if (release_event_) cancel(release_event_);
    release_event_ = 0;
    release_scheduled_at_ = at;
    if (at != UINT64_MAX)
        release_event_ = schedule(at, [this] {
            release_event_ = 0;
            release_scheduled_at_ = UINT64_MAX;
            apply_keys();
        });
}

// ---- bench

// A window's bench action takes effect at the next whole microsecond and is
// kept as its script line, so that the session replays exactly.
void Unit::at_next_us(std::function<void()> fn) {
    schedule((now() + kCyclesPerUs - 1) / kCyclesPerUs * kCyclesPerUs, std::move(fn));
}

void Unit::bench_action(const std::string& line, std::function<void()> act) {
    at_next_us(std::move(act));
    record(line);
}

void Unit::record(const std::string& line) {
    record_action((now() + kCyclesPerUs - 1) / kCyclesPerUs, line);
}

namespace {

// An action's script line for one of its words: "load open".
std::string word_line(const char* action, const char* word) {
    return action_line(*find_action(action), word);
}

} // namespace

Status Unit::set_load(double ohms) {
    const BenchAction& load = *find_action("load");
    if (Status refused = check_action_value(load, ohms); !refused.ok()) return refused;
    at_next_us([ohms] { set_load_ohms(ohms); });
    record(action_line(load, ohms));
    return {};
}

void Unit::set_load_open() {
    at_next_us([] { sim::set_load_open(); });
    record(word_line("load", "open"));
}

void Unit::load_preset(int k) {
    if (k >= 0 && k < kLoadPresetCount) set_load(kLoadPresets[k]);
}

void Unit::step_load(int direction) {
    // from the load as it is then; an open load comes back as it was (10 ohm
    // before the first)
    at_next_us([this, direction] {
        PowerReadout r = power_readout();
        double ohms = r.load_open ? (r.load_ohms > 0 ? r.load_ohms : 10)
                                  : next_load_step(r.load_ohms, direction);
        set_load_ohms(ohms);
        record(action_line(*find_action("load"), ohms));
    });
}

Status Unit::force_heatsink(double celsius) {
    const BenchAction& temp = *find_action("temp");
    if (Status refused = check_action_value(temp, celsius); !refused.ok()) return refused;
    at_next_us([celsius] { sim::force_heatsink(celsius); });
    record(action_line(temp, celsius));
    return {};
}

// A step of a window's key stops at the end of the range.
void Unit::heatsink_by(double delta) {
    double celsius = std::round(power_readout().heatsink_c) + delta;
    force_heatsink(std::clamp(celsius, kHeatsink.low, kHeatsink.high));
}

void Unit::heatsink_model() {
    at_next_us([] { release_heatsink(); });
    record(word_line("temp", "model"));
}

void Unit::save_line_pulse() {
    set_save_line(false);
    schedule(now() + cycles_of(kSavePulseSeconds), [this] {
        at_next_us([] { inputs.save_line = 1; });
        record(word_line("saveline", "high"));
    });
}

void Unit::set_save_line(bool high) {
    at_next_us([high] { inputs.save_line = high ? 1 : 0; });
    record(word_line("saveline", high ? "high" : "low"));
}

void Unit::toggle_save_line() {
    set_save_line(!inputs.save_line);
}

void Unit::power_cycle(bool holding_enter) {
    if (now() % kCyclesPerUs) { // on a whole microsecond, as a script has it
        at_next_us([this, holding_enter] { power_cycle(holding_enter); });
        return;
    }
    if (!halted_at_.empty()) { // the power switch waits for time to run again
        schedule(now(), [this, holding_enter] { power_cycle(holding_enter); });
        return;
    }
    if (!powered_ || power_change_pending_) return;
    set_power(false);
    power_change_pending_ = true;
    schedule(now() + cycles_of(kPowerOffSeconds), [this, holding_enter] {
        power_change_pending_ = false;
        power_up(holding_enter);
    });
}

void Unit::set_power(bool on, bool holding_enter) {
    if (now() % kCyclesPerUs) {
        at_next_us([this, on, holding_enter] { set_power(on, holding_enter); });
        return;
    }
    if (!halted_at_.empty()) {
        schedule(now(), [this, on, holding_enter] { set_power(on, holding_enter); });
        return;
    }
    if (power_change_pending_ || on == powered_) return;
    if (on) {
        power_up(holding_enter);
        return;
    }
    powered_ = false;
    hold_.release();
    unread_ = latched_ = 0; // a key a window holds stays held across the cut
    apply_keys();
    record(word_line("power", "off"));
    power_off();
}

void Unit::power_up(bool holding_enter) {
    powered_ = true;
    if (holding_enter) { // held until the start-up has read it
        hold_.press(KEY_ENTER, now());
        apply_keys();
    }
    record(word_line("power", "on"));
    request_halt(); // leave the idle clock; the firmware starts
}

void Unit::replace_eeprom(const std::vector<uint8_t>& image) {
    if (int(image.size()) != kEepromSize) return;
    if (now() % kCyclesPerUs || !halted_at_.empty() || power_change_pending_) {
        // on a whole microsecond, once time runs and no power cycle is on its way
        schedule((now() / kCyclesPerUs + 1) * kCyclesPerUs,
                 [this, image] { replace_eeprom(image); });
        return;
    }
    bool was_on = powered_;
    // once the power is off (the cut leaves the firmware where it is)
    schedule(now(), [this, image, was_on] {
        for (const std::string& line : eeprom_change_lines(image, eeprom_bytes(kEepromSize)))
            record(line);
        eeprom_replace(image.data());
        if (!was_on) return;
        power_change_pending_ = true;
        schedule(now() + cycles_of(kPowerOffSeconds), [this] {
            power_change_pending_ = false;
            power_up(false);
        });
    });
    set_power(false);
}

void Unit::quit() {
    quit_ = true;
    request_halt();
}

// ---- a debugger's hold

void Unit::halted(const std::string& where) {
    halted_at_ = where.empty() ? "?" : where;
    if (window_) window_->show(*this, WallClock::now());
}

void Unit::serve_halted(std::chrono::milliseconds slice) {
    if (!window_) return;
    WallTime wall = WallClock::now();
    expire_key_leases(wall);
    window_->show(*this, wall);
    window_->serve(*this, wall + slice);
}

void Unit::resumed() {
    halted_at_.clear();
    anchor_wall_ = WallClock::now();
    anchor_cycle_ = now();
}

// ---- the session as a script

std::string Unit::session_script() const {
    return session_script_text();
}

// ---- readouts

std::vector<std::pair<std::string, std::string>> Unit::state_items() const {
    std::ostringstream out;
    print_state(out);
    std::vector<std::pair<std::string, std::string>> items;
    std::istringstream in(out.str());
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (eq != std::string::npos) items.emplace_back(line.substr(0, eq), line.substr(eq + 1));
    }
    return items;
}

std::vector<uint8_t> Unit::eeprom_bytes(int count) const {
    std::vector<uint8_t> bytes;
    for (int a = 0; a < count && a < kEepromSize; ++a) bytes.push_back(eeprom_peek(a));
    return bytes;
}

UnitReadout Unit::readout() const {
    UnitReadout r;
    WallTime wall = WallClock::now();
    r.speed = speed_;
    r.seconds = double(now()) / double(kCyclesPerSecond);
    r.behind = wall < lagging_until_;
    r.powered = powered_;
    r.halted_at = halted_at_;
    r.power = power_readout();
    r.out_switch = chip.out_switch;
    r.heatsink_forced = r.power.heatsink_forced;
    r.generator = generator_readout(chip);
    if (r.generator.on) // the setting beside what the pin does; only then
        for (const auto& [name, value] : state_items())
            if (name == "duty") parse_int(value, r.duty_set);
    r.beeping = wall < beeper_lit_until_;
    r.eeprom_writing = wall < eeprom_lit_until_;
    r.eeprom_writes = eeprom_write_cycles();
    r.save_line_high = inputs.save_line != 0;
    r.keys_held = inputs.keys_held;
    r.eeprom_path = eeprom_path_;
    r.paused = paused_ && now() >= step_until_;
    return r;
}

} // namespace sim

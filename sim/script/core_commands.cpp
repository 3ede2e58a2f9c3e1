// The script commands and state items of the bench's core: time, keys, the
// chip's inputs, the power switch, and the firmware's globals and outputs.
#include <climits>
#include <iostream>

#include "core/keys.h"
#include "core/tick.h"
#include "measure/protection.h"
#include "measure/sampling.h"
#include "output/setpoints.h"
#include "screens/screens.h"
#include "sim/host/chip.h"
#include "sim/host/clock.h"
#include "sim/host/passes.h"
#include "sim/models/timer_pins.h"
#include "sim/script/bench_actions.h"
#include "sim/script/firmware_items.h"
#include "sim/script/runner.h"

namespace sim {
namespace {

// Writes `expected` only on failure, so a caller's message is untouched when there are no
// arguments.
bool no_args(const Args& args, std::string& expected) {
    if (args.empty()) return true;
    expected = "nothing after the command";
    return false;
}

// The hint for the first name in a hold's list that is not a key.
std::string unknown_keys_hint(const std::string& text) {
    // For "up+foo" the first turn takes "up", which is a key, and moves start to 3; the second
    // takes "foo" and returns its hint. A trailing + leaves an empty last name, which is looked up
    // like the others.
    for (size_t start = 0;;) {
        size_t plus = text.find('+', start);
        // For the last name plus is npos; the length is then far too large, and substr cuts it to
        // the end of the text.
        std::string name = text.substr(start, plus - start);
        if (int code; !parse_key_name(name, code)) return key_names_hint(name);
        if (plus == std::string::npos) return "";
        start = plus + 1;
    }
}

// The parsers given to add_command only fill in a Step. Whatever changes the inputs or prints is
// put in s.act or s.after, or left to the step's kind, so a refused line has no effect on the
// unit. Keep new commands to this.
void register_commands() {
    command_usage("wait", "wait DURATION", "let virtual time pass: 250ms, 2s, 40us, 1.5s");
    add_command("wait", [](const Args& a, Step& s, std::string& exp) {
        // Set before the tests so that each false return already carries its message; the other
        // parsers here do the same or refine it on the way.
        exp = "a duration such as 250ms, 2s or 40us, at most " +
              std::to_string(kScriptCycleRange / kCyclesPerSecond) + "s";
        if (a.size() != 1 || !parse_duration(a[0], s.cycles)) return false;
        s.kind = Step::Kind::Wait;
        return true;
    });
    command_usage("hold", "hold KEYS", "hold keys until the next hold: none, or names joined by +");
    add_command("hold", [](const Args& a, Step& s, std::string& exp) {
        exp = "none or key names joined by + (up, stepup, enter, stepdown, down, output)";
        int code;
        if (a.size() != 1) return false;
        if (!parse_keys(a[0], code)) {
            exp = "none or key names joined by +" + unknown_keys_hint(a[0]);
            return false;
        }
        // Assigns the whole mask, so keys of the previous hold that are not named again are let
        // go. `code` is captured by value because the parser's local is gone when the step runs.
        s.act = [code] { inputs.keys_held = code; };
        return true;
    });
    command_usage("press", "press KEY [DURATION]", "hold a key for a time (default 150ms)");
    add_command("press", [](const Args& a, Step& s, std::string& exp) {
        exp = "a key name and an optional duration (default 150ms)";
        int code;
        // The default stands unless a second word overwrites it below.
        s.cycles = ms_to_cycles(150);
        if (a.empty() || a.size() > 2) return false;
        if (!parse_key_name(a[0], code)) {
            exp += key_names_hint(a[0]);
            return false;
        }
        if (a.size() == 2 && !parse_duration(a[1], s.cycles)) return false;
        s.kind = Step::Kind::Wait;
        // Adds the key's bits to those held, so a press can happen during a hold of other keys.
        // The matching clear in s.after removes them whoever set them: after "hold up" and "press
        // up", up is no longer held.
        s.act = [code] { inputs.keys_held |= code; };
        s.after = [code] { inputs.keys_held &= ~code; };
        return true;
    });
    command_usage("tap", "tap KEY [N] [settled]",
                  "N presses that the firmware reads once each; settled: and until the screen "
                  "has acted on the last (a key read sees it released)");
    add_command("tap", [](const Args& args, Step& s, std::string& exp) {
        exp = "a key name and an optional count of presses from 1 to 2147483647, then an "
              "optional settled";
        long long n = 1;
        // A copy, because the optional last word is taken off before the rest is counted: "tap up
        // 3 settled" becomes "up 3". "tap settled" becomes empty and is refused.
        Args a = args;
        s.settled = !a.empty() && a.back() == "settled";
        if (s.settled) a.pop_back();
        if (a.empty() || a.size() > 2) return false;
        if (!parse_key_name(a[0], s.key)) {
            exp += key_names_hint(a[0]);
            return false;
        }
        // The upper bound makes the cast to int below lossless.
        if (a.size() == 2 && (!parse_int(a[1], n) || n < 1 || n > INT_MAX)) return false;
        s.kind = Step::Kind::Tap;
        s.count = int(n);
        return true;
    });
    command_usage("adc", "adc CHANNEL COUNTS|model",
                  "force a raw count 0-4095 on channel 0-2, or let the models answer");
    add_command("adc", [](const Args& a, Step& s, std::string& exp) {
        exp = "a channel 0-2 and a count 0-4095 or 'model'";
        // counts stays at -1 for "model"; real counts start at 0, so -1 can't be mistaken for a
        // forced one.
        long long ch, counts = -1;
        // The channel becomes an index into adc_forced when the step runs, so its range has to be
        // settled here.
        if (a.size() != 2 || !parse_int(a[0], ch) || ch < 0 || ch > 2) return false;
        if (a[1] != "model" && (!parse_int(a[1], counts) || counts < 0 || counts > 4095))
            return false;
        s.act = [ch, counts] { inputs.adc_forced[ch] = int(counts); };
        return true;
    });
    const BenchAction& saveline = *find_action("saveline");
    command_usage(saveline.name, saveline.synopsis, saveline.what);
    // The capture refers to the row in the actions' table, not to a local of this function, so it
    // stays valid after registration ends.
    add_command(saveline.name, [&saveline](const Args& a, Step& s, std::string& exp) {
        exp = action_expected(saveline);
        // The accepted words are spelled out here as well as in the table's row, which supplies
        // the message; a change to one needs the other.
        if (a.size() != 1 || (a[0] != "high" && a[0] != "low")) return false;
        // The comparison gives 1 for high and 0 for low.
        int level = a[0] == "high";
        s.act = [level] { inputs.save_line = level; };
        return true;
    });
    const BenchAction& power = *find_action("power");
    command_usage(power.name, power.synopsis, power.what);
    add_command(power.name, [&power](const Args& a, Step& s, std::string& exp) {
        exp = action_expected(power);
        if (a.size() != 1 || (a[0] != "on" && a[0] != "off")) return false;
        // Sets only the step's kind and no act: the power change is carried out by whoever runs
        // the steps.
        s.kind = a[0] == "on" ? Step::Kind::PowerOn : Step::Kind::PowerOff;
        return true;
    });
    command_usage("print passes", "print passes",
                  "the longest pass of the main loop since the last one");
    add_command("print passes", [](const Args& a, Step& s, std::string& exp) {
        if (!no_args(a, exp)) return false;
        s.act = [] {
            // Printed before the reset, which starts the next measurement; in the other order the
            // value would be lost.
            report() << "longest_pass_cycles=" << longest_pass_cycles() << '\n';
            reset_passes();
        };
        return true;
    });
    command_usage("print state", "print state", "one name=value line per state item");
    add_command("print state", [](const Args& a, Step& s, std::string& exp) {
        if (!no_args(a, exp)) return false;
        s.act = [] { print_state(report()); };
        return true;
    });
}

// The items are given as functions, so a value is read when it is asked for, not at registration.
// The order of these lines is the order in which the items are added.
void register_state_items() {
    add_state_item("time_us", [] { return (long long)now_us(); });
    add_state_item("ticks", [] { return (long long)tick_count(); });
    FIRMWARE_ITEM(Dsec_fl);
    FIRMWARE_ITEM(sec_fl);
    FIRMWARE_ITEM(ptr);
    FIRMWARE_ITEM(key);
    FIRMWARE_ITEM(reg);
    FIRMWARE_ITEM(Uset);
    FIRMWARE_ITEM(Iset);
    FIRMWARE_ITEM(Umes);
    FIRMWARE_ITEM(Imes);
    FIRMWARE_ITEM(Tmes);
    FIRMWARE_ITEM(bar);
    FIRMWARE_ITEM(therm);
    FIRMWARE_ITEM(Cmem);
    add_state_item("out_switch", [] { return chip.out_switch; });
    add_state_item("therm_out", [] { return chip.therm_out; });
    add_state_item("uref", [] { return chip.uref; });
    add_state_item("iref", [] { return chip.iref; });
    add_state_item("gen_pin", [] { return gen_pin_routed(); });
    add_state_item("gen_psc", [] { return chip.gen_psc; });
    add_state_item("gen_arr", [] { return chip.gen_arr; });
    add_state_item("gen_ccr", [] { return chip.gen_ccr; });
    add_state_item("beeper", [] { return chip.beeper_moe; });
    add_state_item("beeps", [] { return beep_record.beeps; });
    add_state_item("last_beep_us", [] { return (long long)beep_record.last_length_us; });
}

} // namespace

// Defined in the command files, which have no header for them; a new group of commands needs a
// declaration here and a call below.
void register_power_commands();
void register_eeprom_commands();
void register_lcd_commands();
void register_generator_commands();
void register_expect_commands();
void register_snapshot_commands();
void register_fault_items();
void register_trace_commands();
void register_record_commands();

void register_core_commands() {
    // Makes a second call do nothing, so commands and items are not registered twice. The flag is
    // set before the work, so a call made during registration returns at once too.
    static bool done = false;
    if (done) return;
    done = true;
    register_commands();
    // Comes before the other groups, so the core's items precede those that the EEPROM commands
    // add.
    register_state_items();
    register_power_commands();
    register_eeprom_commands();
    register_lcd_commands();
    register_generator_commands();
    register_expect_commands();
    register_trace_commands();
    register_snapshot_commands();
    register_record_commands();
    register_fault_items(); // last: later items are appended
}

} // namespace sim

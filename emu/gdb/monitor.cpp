#include "emu/gdb/monitor.h"

#include <sstream>
#include <vector>

#include "emu/machine.h"
#include "sim/host/chip.h"
#include "sim/host/clock.h"
#include "sim/script/runner.h"

namespace emu {
namespace {

using sim::Step;

constexpr uint64_t kTapTimeout = 10 * sim::kCyclesPerSecond;

struct Line {
    std::vector<Step> steps;
    size_t next = 0;
    bool running = false;
    std::function<void()> finished;
    std::ostringstream out;
    sim::EventId wait_event = 0, tap_timeout = 0;
    int tap_key = 0, tap_left = 0, held_before_tap = 0;
    bool listening = false;
    std::function<void(int)> previous, on_read; // the key reads' listeners
} line;

// A print step writes to the debugger, not to the script's output.
void run_act(const Step& s) {
    std::ostream& before = sim::report();
    sim::set_report(&line.out);
    s.act();
    sim::set_report(&before);
}

void finish() {
    line.running = false;
    if (line.finished) line.finished();
}

void continue_line();

// The tap listens to the key reads after whoever listened before it (the
// script's runner, a front end), and gives the ear back when it is done.
void listen(std::function<void(int)> fn) {
    if (!line.listening) {
        line.previous = sim::on_keys_read;
        line.listening = true;
        sim::on_keys_read = [](int code) {
            auto before = line.previous, mine = line.on_read; // either may replace itself
            if (before) before(code);
            if (mine) mine(code);
        };
    }
    line.on_read = std::move(fn);
}

void stop_listening() {
    if (!line.listening) return;
    sim::on_keys_read = line.previous;
    line.previous = nullptr;
    line.on_read = nullptr;
    line.listening = false;
}

void press_for_tap() {
    line.held_before_tap = sim::inputs.keys_held;
    sim::inputs.keys_held |= line.tap_key;
    listen([](int code) {
        if ((code & line.tap_key) != line.tap_key) return;
        sim::inputs.keys_held = line.held_before_tap & ~line.tap_key;
        if (--line.tap_left == 0) {
            line.on_read = nullptr;
            sim::cancel(line.tap_timeout);
            line.wait_event = sim::schedule(sim::now(), [] {
                stop_listening();
                continue_line();
            });
            return;
        }
        listen([](int code2) {
            if (!(code2 & line.tap_key)) press_for_tap();
        });
    });
}

void start_tap(const Step& s) {
    line.tap_key = s.key;
    line.tap_left = s.count;
    line.tap_timeout = sim::schedule(sim::now() + kTapTimeout, [] {
        stop_listening();
        sim::inputs.keys_held = line.held_before_tap & ~line.tap_key;
        line.out << "tap: the firmware did not read the keys within 10 s\n";
        finish();
    });
    press_for_tap();
}

// Runs steps until one lets time pass; its end goes on from there.
void continue_line() {
    while (line.next < line.steps.size()) {
        const Step& s = line.steps[line.next++];
        if (s.kind == Step::Kind::Act) {
            run_act(s);
        } else if (s.kind == Step::Kind::Wait) {
            if (s.act) run_act(s);
            line.wait_event = sim::schedule(sim::now() + s.cycles, [&s] {
                if (s.after) s.after();
                continue_line();
            });
            return;
        } else if (s.kind == Step::Kind::Tap) {
            start_tap(s);
            return;
        }
    }
    finish();
}

MonitorStart refuse(const std::string& why) {
    line.out << why << '\n';
    return MonitorStart::Refused;
}

} // namespace

MonitorStart monitor_start(const std::string& text, std::function<void()> finished) {
    if (line.running) return refuse("a monitor command is still running");
    // a client can be anyone on the machine: it writes no file
    if (text.rfind("png", 0) == 0) return refuse("png writes a file: not from the debugger");
    std::istringstream in(text);
    std::vector<Step> steps;
    std::string error;
    if (!sim::parse_script(in, steps, error)) return refuse(error);
    for (const Step& s : steps) {
        if (s.kind == Step::Kind::PowerOff || s.kind == Step::Kind::PowerOn)
            return refuse("the power is the script's: 'monitor reset' resets the chip");
    }
    line.steps = std::move(steps);
    line.next = 0;
    line.finished = nullptr; // a line done at once is answered at once
    line.running = true;
    continue_line();
    if (!line.running) return MonitorStart::Done;
    line.finished = std::move(finished);
    return MonitorStart::Running;
}

std::string monitor_output() {
    std::string text = line.out.str();
    line.out.str("");
    return text;
}

bool monitor_running() {
    return line.running;
}

void monitor_cancel() {
    if (!line.running) return;
    sim::cancel(line.wait_event);
    sim::cancel(line.tap_timeout);
    if (line.listening) {
        stop_listening();
        sim::inputs.keys_held = line.held_before_tap & ~line.tap_key;
    }
    line.tap_left = 0;
    line.running = false;
    line.out << "stopped before the command was done\n";
}

} // namespace emu

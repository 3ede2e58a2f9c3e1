#include "emu/gdb/monitor.h"

#include <memory>
#include <sstream>
#include <vector>

#include "emu/machine.h"
#include "sim/host/chip.h"
#include "sim/script/bench_actions.h"
#include "sim/script/runner.h"

namespace emu {
namespace {

using sim::Step;

struct Line {
    std::vector<Step> steps;
    std::unique_ptr<sim::StepRun> run;
    bool running = false;
    std::function<void()> finished;
    std::ostringstream out;
    bool failed = false; // a check of the line did not hold
} line;

void finish() {
    line.running = false;
    if (line.finished) line.finished();
}

MonitorStart refuse(const std::string& why) {
    line.out << why << '\n';
    return MonitorStart::Refused;
}

// A line of the script language, run by the runner's own steps.
MonitorStart script_line(const std::string& text) {
    // what a monitor may send is the one send policy's (the command is the
    // line's first word, after any white space, before any comment)
    std::vector<std::string> words = sim::split_words(text.substr(0, text.find('#')));
    std::string error;
    if (!words.empty() && !sim::may_send(words, sim::Sender::Monitor, error) && !error.empty())
        return refuse(error);
    std::vector<Step> steps;
    if (!sim::parse_line(text, steps, error)) return refuse(error);
    line.steps = std::move(steps);
    line.finished = nullptr; // a line done at once is answered at once
    line.running = true;
    line.failed = false;
    sim::StepRun::Ends ends;
    ends.finished = [](int) { finish(); };
    ends.prints = &line.out;
    ends.messages = [](int line_number, const std::string& message) {
        line.out << message << '\n';
        line.failed |= line_number != 0;
    };
    line.run = std::make_unique<sim::StepRun>(line.steps, std::move(ends));
    // a tap while the firmware starts waits for its start-up's key read, as a script's does
    if (!sim::keys_read_since_reset()) line.run->starting_up();
    line.run->start();
    if (line.running) return MonitorStart::Running;
    return line.failed ? MonitorStart::Refused : MonitorStart::Done;
}

} // namespace

MonitorStart monitor_start(const std::string& text, std::function<void()> finished) {
    if (line.running) return refuse("a monitor command is still running");
    MonitorStart started = script_line(text);
    if (started == MonitorStart::Running) line.finished = std::move(finished);
    return started;
}

std::string monitor_output() {
    std::string text = line.out.str();
    line.out.str("");
    return text;
}

bool monitor_failed() {
    return line.failed;
}

bool monitor_running() {
    return line.running;
}

void monitor_cancel() {
    if (!line.running) return;
    line.run->stop();
    line.running = false;
    line.out << "stopped before the command was done\n";
}

} // namespace emu

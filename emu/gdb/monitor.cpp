#include "emu/gdb/monitor.h"

#include <memory>
#include <sstream>
#include <vector>

#include "emu/machine.h"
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
} line;

void finish() {
    line.running = false;
    if (line.finished) line.finished();
}

bool answer(const std::string& text) {
    line.out << text << '\n';
    return true;
}

// The monitor's own commands, before the script's lines. Commands of the
// debug probe's kind (halt, reset halt, memory words) belong here too.
bool monitor_command(const std::string& text) {
    if (text == "reset") {
        machine_reset_chip();
        return answer("the chip is reset; the core is held at its reset vector");
    }
    return false;
}

// A line of the script language, run by the runner's own steps.
bool script_line(const std::string& text) {
    // a client can be anyone on the machine: it writes no file
    if (text.rfind("png", 0) == 0) return answer("png writes a file: not from the debugger");
    std::string error;
    std::vector<Step> steps;
    if (!sim::parse_line(text, steps, error)) return answer(error);
    for (const Step& s : steps)
        if (s.kind == Step::Kind::PowerOff || s.kind == Step::Kind::PowerOn)
            return answer("the power is the script's: 'monitor reset' resets the chip");
    line.steps = std::move(steps);
    line.finished = nullptr; // a line done at once is answered at once
    line.running = true;
    sim::StepRun::Ends ends;
    ends.finished = [](int) { finish(); };
    ends.prints = &line.out;
    ends.messages = [](int, const std::string& message) { line.out << message << '\n'; };
    line.run = std::make_unique<sim::StepRun>(line.steps, std::move(ends));
    line.run->start();
    return !line.running;
}

} // namespace

bool monitor_start(const std::string& text, std::function<void()> finished) {
    if (line.running) return answer("a monitor command is still running");
    if (monitor_command(text)) return true;
    if (script_line(text)) return true;
    line.finished = std::move(finished);
    return false;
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
    line.run->stop();
    line.running = false;
    line.out << "stopped before the command was done\n";
}

} // namespace emu

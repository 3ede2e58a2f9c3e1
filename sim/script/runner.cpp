#include "sim/script/runner.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <map>
#include <sstream>

#include "sim/ground/files.h"
#include "sim/ground/status.h"
#include "sim/host/chip.h"
#include "sim/host/clock.h"
#include "sim/host/firmware_process.h"
#include "sim/host/output_failure.h"
#include "sim/host/snapshot.h"
#include "sim/models/eeprom.h"
#include "sim/script/session_record.h"

namespace sim {

namespace {

std::map<std::string, CommandParser>& commands() {
    static std::map<std::string, CommandParser> table;
    return table;
}

struct StateItem {
    std::string name;
    std::function<std::string()> value;
    std::function<long long()> number; // a numeric item's value as it is; empty for text
};

std::vector<StateItem>& state_items() {
    static std::vector<StateItem> items;
    return items;
}

std::ostream* report_stream = &std::cout;

constexpr uint64_t kTapLimitCycles = 10 * kCyclesPerSecond; // per press

std::string report_name() {
    return report_stream == &std::cout ? "standard output" : "the print output";
}

std::map<std::string, CommandUsage>& usages() {
    static std::map<std::string, CommandUsage> table;
    return table;
}

const std::string* line_being_parsed = nullptr;
std::string script_folder; // "" for standard input and texts

// The message for a line whose first word or two name no command.
std::string unknown_command(const Args& words) {
    std::vector<std::string> seconds;
    for (const auto& name : command_names())
        if (name.rfind(words[0] + " ", 0) == 0) seconds.push_back(name.substr(words[0].size() + 1));
    if (!seconds.empty()) {
        std::string got = words.size() > 1 ? "'" + words[1] + "'" : "nothing";
        std::string near = words.size() > 1 ? nearest_name(words[1], seconds) : "";
        return words[0] + ": expected " + name_list(seconds) + ", got " + got +
               (near.empty() ? "" : " (did you mean '" + words[0] + " " + near + "'?)");
    }
    std::vector<std::string> firsts;
    for (const auto& name : command_names()) {
        std::string first = name.substr(0, name.find(' '));
        if (firsts.empty() || firsts.back() != first) firsts.push_back(first);
    }
    std::string near = nearest_name(words[0], firsts);
    return "expected a command, got '" + words[0] + "'" +
           (near.empty() ? "" : " (did you mean '" + near + "'?)") + "; the commands are " +
           name_list(firsts);
}

bool deadline_is_open() {
    return g_deadline == UINT64_MAX;
}

// The messages of the steps running now, and whether a check of theirs did
// not hold.
StepMessages* step_messages = nullptr;
bool* failed_checks = nullptr;

void step_message(int line, const std::string& message) {
    if (step_messages && *step_messages) return (*step_messages)(line, message);
    std::fprintf(stderr, "%s: line %d: %s\n", program_name(), line, message.c_str());
}

} // namespace

// Every step's implementation. Its events capture `this`: stop() cancels
// them before it goes.
struct StepRun::Engine {
    Engine(const std::vector<Step>& steps, Ends ends) : steps_(&steps), ends_(std::move(ends)) {}

    void start() {
        before_ = on_keys_read;
        listening_ = true;
        on_keys_read = [this](int code) {
            auto before = before_; // either may replace the listener
            if (before) before(code);
            keys_read(code);
        };
        continue_steps();
    }

    void stop() {
        if (done_) return;
        watch(false);
        cancel(next_);
        cancel(tap_timeout_);
        if (at_boundary_) cancel_pass_boundary();
        if (waiting_ && !waiting_->until && waiting_->after) within(waiting_->after); // a press
        if (tap_read_ || tap_waits_for_startup_) inputs.keys_held = held_before_tap_ & ~tap_key_;
        end(0, false);
    }

    void starting_up() { startup_read_pending_ = true; }
    void started_up() { startup_read_pending_ = tap_waits_for_startup_ = false; }
    bool checks_failed() const { return checks_failed_ || line_checks_failed_; }

private:
    // Runs a part of a step with its prints and messages where they go.
    void within(const std::function<void()>& part) {
        std::ostream& prints = report();
        StepMessages* messages = step_messages;
        bool* failed = failed_checks;
        if (ends_.prints) set_report(ends_.prints);
        step_messages = &ends_.messages;
        failed_checks = ends_.next_line ? &line_checks_failed_ : &checks_failed_;
        part();
        set_report(&prints);
        step_messages = messages;
        failed_checks = failed;
    }

    // Runs steps until one lets time pass; an event resumes them.
    void continue_steps() {
        waiting_ = nullptr;
        while (!done_) {
            end_recorded_line(); // the step before has ended
            if (output_lost()) return end(kExitOutputFailed, true);
            if (pc_ >= steps_->size()) {
                if (!take_next_line(kExitOk)) return end(0, true);
                continue;
            }
            const Step& s = (*steps_)[pc_++];
            if (session_recording()) recorded_ = record_line_begin(s.text);
            switch (s.kind) {
            case Step::Kind::Act:
                within(s.act);
                // what a print step wrote is checked at once, not at the end
                if (!(ends_.prints ? *ends_.prints : report()).flush())
                    fail_output("cannot write " + report_name() + ": " + system_reason());
                break;
            case Step::Kind::Wait:
                if (s.act) within(s.act);
                waiting_ = &s;
                if (s.until) return wait_until(s, now() + s.cycles);
                next_ = schedule(now() + s.cycles, [this, &s] {
                    waiting_ = nullptr;
                    if (s.after) within(s.after);
                    continue_steps();
                });
                return;
            case Step::Kind::Tap:
                return start_tap(s);
            case Step::Kind::AtPass:
                return at_pass(s);
            case Step::Kind::PowerOff:
            case Step::Kind::PowerOn:
                if (ends_.power) ends_.power(s.kind == Step::Kind::PowerOn);
                break;
            }
        }
    }

    // A step that waits for the firmware to stand between two passes.
    void at_pass(const Step& s) {
        waiting_ = &s;
        at_boundary_ = true;
        // outside its loop the firmware may wait for a key (the info screen):
        // the step does not wait for ever
        tap_timeout_ = schedule(now() + kTapLimitCycles, [this, &s] {
            cancel_pass_boundary();
            at_boundary_ = false;
            fail_at(s.line, "the firmware did not come to its main loop within 10 s (it is "
                            "starting up, or its info screen waits for a key)");
        });
        at_pass_boundary([this, &s] {
            cancel(tap_timeout_);
            at_boundary_ = false;
            waiting_ = nullptr;
            Status done;
            within([&] { done = s.at_pass(); });
            if (done.ok() && s.restores && ends_.restored) ends_.restored();
            if (done.code == kExitOutputFailed) fail_output(done.message);
            if (!done.ok() && done.code != kExitOutputFailed) return fail_at(s.line, done.message);
            continue_steps();
        });
    }

    void resume_now() {
        next_ = schedule(now(), [this] { continue_steps(); });
    }

    // Looks at the condition at once and then at every change the clock's
    // watch sees (after each operation of the firmware and each bench
    // event), until the deadline; `after` reports a wait that ran out.
    void wait_until(const Step& s, uint64_t deadline) {
        bool held = false;
        within([&] { held = s.until(); });
        if (held && s.met) within(s.met);
        if (held) return resume_now();
        watch(true);
        next_ = schedule(deadline, [this, &s] {
            watch(false);
            waiting_ = nullptr;
            if (s.after) within(s.after);
            continue_steps();
        });
    }

public:
    // The watch: the steps go on at the first moment the condition holds.
    void look_at_wait() {
        if (!waiting_ || !waiting_->until()) return;
        if (waiting_->met) within(waiting_->met);
        watch(false);
        cancel(next_);
        resume_now();
    }

private:
    // The engines whose `wait until` the clock's watch looks at.
    static std::vector<Engine*> waiting_engines;

    static void look_at_waits() {
        std::vector<Engine*> engines = waiting_engines; // each may leave the list
        for (Engine* engine : engines) engine->look_at_wait();
    }

    void watch(bool on) {
        std::erase(waiting_engines, this);
        if (on) waiting_engines.push_back(this);
        set_watch(waiting_engines.empty() ? nullptr : look_at_waits);
    }

    // Every key read of the firmware. The first after a power-on is the
    // start-up's own (it looks for Enter held for the info screen); a tap
    // given before it waits for it to pass and goes to the screens.
    void keys_read(int code) {
        if (startup_read_pending_) {
            startup_read_pending_ = false;
            if (tap_waits_for_startup_) {
                tap_waits_for_startup_ = false;
                press_for_tap();
            }
            return;
        }
        if (!tap_read_) return;
        auto handler = tap_read_; // the handler may replace itself
        handler(code);
    }

    // tap: hold the key until a key read has seen it, then release it; for
    // several presses, each next one once a read has seen the key released.
    void start_tap(const Step& s) {
        tap_line_ = s.line;
        tap_key_ = s.key;
        tap_left_ = s.count;
        tap_settles_ = s.settled;
        held_before_tap_ = inputs.keys_held;
        if (!startup_read_pending_) return press_for_tap();
        tap_waits_for_startup_ = true;
        cancel(tap_timeout_);
        tap_timeout_ = schedule(now() + kTapLimitCycles, [this] {
            tap_waits_for_startup_ = false;
            // a unit switched off never starts: say so rather than blame its start
            fail_at(tap_line_, powered() ? "tap: the unit did not finish starting within 10 s"
                                         : "tap: the unit is switched off (power off): nothing "
                                           "reads the keys until a power on");
        });
    }

    // Each press has its own 10 s to be read down and then up.
    void press_for_tap() {
        cancel(tap_timeout_);
        tap_timeout_ = schedule(now() + kTapLimitCycles, [this] {
            tap_read_ = nullptr;
            inputs.keys_held = held_before_tap_ & ~tap_key_;
            fail_at(tap_line_, "tap: the firmware did not read the keys within 10 s");
        });
        held_before_tap_ = inputs.keys_held;
        inputs.keys_held |= tap_key_;
        tap_read_ = [this](int code) {
            if ((code & tap_key_) != tap_key_) return;
            inputs.keys_held = held_before_tap_ & ~tap_key_;
            bool last = --tap_left_ == 0;
            if (last && !tap_settles_) return end_tap();
            // the next press, or the end of a settled tap, only once the
            // firmware has seen this one end: by then its screen has acted
            tap_read_ = [this, last](int code2) {
                if (code2 & tap_key_) return;
                if (last) return end_tap();
                press_for_tap();
            };
        };
    }

    void end_tap() {
        tap_read_ = nullptr;
        cancel(tap_timeout_);
        resume_now();
    }

    void fail_at(int line, const std::string& message) {
        within([&] { step_message(line, message); });
        if (!ends_.next_line) return end(kExitBadInput, true);
        // fed a line at a time, a failure ends its line, not the run
        tap_read_ = nullptr;
        tap_waits_for_startup_ = false;
        cancel(tap_timeout_);
        if (!take_next_line(kExitBadInput)) return end(0, true);
        continue_steps();
    }

    // The steps of the next line fed, once those before have ended; false
    // at the end of the input (or where the steps are all).
    bool take_next_line(int ended) {
        if (!ends_.next_line) return false;
        if (ended == kExitOk && line_checks_failed_) ended = kExitExpectFailed;
        checks_failed_ = checks_failed_ || line_checks_failed_;
        line_checks_failed_ = false;
        fed_.clear();
        pc_ = 0;
        steps_ = &fed_;
        return ends_.next_line(ended, fed_);
    }

    void end_recorded_line() {
        if (!recorded_) return;
        record_line_end(recorded_);
        recorded_ = 0;
    }

    // The steps are over: the key reads go back to who had them.
    void end(int status, bool tell) {
        end_recorded_line();
        watch(false);
        done_ = true;
        if (listening_) on_keys_read = before_;
        listening_ = false;
        before_ = nullptr;
        tap_read_ = nullptr;
        if (tell && ends_.finished) ends_.finished(status);
    }

    static bool output_lost() { return !output_failure().empty(); }

    const std::vector<Step>* steps_;
    std::vector<Step> fed_; // the line fed last
    Ends ends_;
    size_t pc_ = 0;
    bool done_ = false, listening_ = false, checks_failed_ = false, line_checks_failed_ = false;
    const Step* waiting_ = nullptr; // the wait under way
    bool startup_read_pending_ = false, tap_waits_for_startup_ = false;
    std::function<void(int)> before_, tap_read_;
    int tap_line_ = 0, tap_key_ = 0, tap_left_ = 0, held_before_tap_ = 0;
    bool tap_settles_ = false;
    bool at_boundary_ = false;
    EventId next_ = 0, tap_timeout_ = 0;
    uint64_t recorded_ = 0; // the session's entry of the step under way
};

std::vector<StepRun::Engine*> StepRun::Engine::waiting_engines;

StepRun::StepRun(const std::vector<Step>& steps, Ends ends)
    : engine_(std::make_unique<Engine>(steps, std::move(ends))) {}
StepRun::~StepRun() {
    engine_->stop();
}
void StepRun::start() {
    engine_->start();
}
void StepRun::stop() {
    engine_->stop();
}
void StepRun::starting_up() {
    engine_->starting_up();
}
void StepRun::started_up() {
    engine_->started_up();
}
bool StepRun::checks_failed() const {
    return engine_->checks_failed();
}

namespace {

// The running script: its steps, and the power switch with the firmware
// running from power-on to power-off.
class Runner {
public:
    Runner(const std::vector<Step>& steps, const NextLine& next, const StepMessages& messages,
           const ScriptSnapshots& snapshots)
        : all_(with_end_snapshot(steps, snapshots.to)), from_(snapshots.from),
          steps_(all_, {.finished = [this](int status) { finish(status); },
                        .power = [this](bool on) { on ? switch_on() : switch_off(); },
                        .restored = [this] { restored(); },
                        .prints = nullptr,
                        .messages = messages,
                        .next_line = next}) {}

    int run() {
        powered_ = true;
        begin_session();
        if (from_.empty()) {
            steps_.starting_up();
        } else if (Status read = read_snapshot(from_); !read.ok()) {
            steps_.stop();
            return tell(read);
        } else {
            restored();
        }
        steps_.start(); // lines before the first wait set up the inputs
        // With the power off only the script's own events pass the time.
        switch (run_power([this] { return done_; }, [this] { return powered_; },
                          [] { return !deadline_is_open(); })) {
        case PowerRunEnd::MainReturned:
            return fail("the firmware's main returned");
        case PowerRunEnd::NothingToWaitFor:
            return fail("nothing left to happen with the power off");
        case PowerRunEnd::OutputLost:
            return fail_output_now();
        case PowerRunEnd::Finished:
            break;
        }
        if (!report().flush())
            fail_output("cannot write " + report_name() + ": " + system_reason());
        if (output_lost()) return fail_output_now();
        return status_;
    }

    void stop(int status) {
        if (done_) return;
        steps_.stop();
        finish(status);
        schedule(now(), [] {}); // the firmware stops at its next board operation
    }

private:
    static std::vector<Step> with_end_snapshot(const std::vector<Step>& steps,
                                               const std::string& to) {
        std::vector<Step> all = steps;
        if (!to.empty()) all.push_back(snapshot_step(to, all.empty() ? 1 : all.back().line));
        return all;
    }

    // The switch as the snapshot left it; a unit that has power goes on from
    // between two passes, its start-up long read.
    void restored() {
        powered_ = powered();
        if (powered_)
            steps_.started_up();
        else
            steps_.starting_up();
    }

    void switch_on() {
        if (powered_) return;
        powered_ = true;
        steps_.starting_up();
        request_halt(); // leave the idle clock; the firmware starts
    }

    void switch_off() {
        powered_ = false;
        steps_.starting_up(); // the next power-on starts afresh
        power_off();
    }

    void finish(int status) {
        status_ = status == 0 && steps_.checks_failed() ? 1 : status;
        done_ = true;
        request_halt();
    }

    int fail(const std::string& msg) {
        steps_.stop();
        std::fprintf(stderr, "%s: %s\n", program_name(), msg.c_str());
        return kExitBadInput;
    }

    static bool output_lost() { return !output_failure().empty(); }

    // An output failed: the run ends here, whatever the script had left
    // (run_script tells why).
    int fail_output_now() {
        steps_.stop();
        done_ = true;
        return kExitOutputFailed;
    }

    std::vector<Step> all_;
    std::string from_;
    StepRun steps_;
    bool done_ = false;
    bool powered_ = true;
    int status_ = 0;
};

} // namespace

std::vector<std::string> split_words(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    std::string w;
    while (in >> w) words.push_back(w);
    return words;
}

void add_command(const std::string& name, CommandParser parser) {
    commands()[name] = std::move(parser);
}

void command_usage(const std::string& name, const std::string& synopsis, const std::string& what) {
    usages()[name] = {synopsis, what};
}

std::vector<std::string> command_names() {
    std::vector<std::string> names;
    for (const auto& entry : commands()) names.push_back(entry.first);
    return names;
}

std::vector<CommandUsage> command_usages() {
    std::vector<CommandUsage> list;
    std::vector<std::string> names = command_names();
    for (size_t k = 0; k < names.size(); ++k) {
        auto it = usages().find(names[k]);
        if (it != usages().end()) {
            list.push_back(it->second);
            continue;
        }
        // a first word that only says what may follow it
        bool leads = k + 1 < names.size() && names[k + 1].rfind(names[k] + " ", 0) == 0;
        if (!leads) list.push_back({names[k], ""});
    }
    return list;
}

std::string nearest_name(const std::string& word, const std::vector<std::string>& names) {
    std::string best;
    size_t best_distance = SIZE_MAX;
    // A slip is a few letters, and never the whole word.
    size_t limit = std::max<size_t>(1, std::min<size_t>(3, word.size() / 2));
    for (const auto& name : names) {
        // lengths further apart than a slip are no slip: a long word costs
        // nothing here
        if (word.size() > name.size() + limit || name.size() > word.size() + limit) continue;
        // Levenshtein distance, one row at a time.
        std::vector<size_t> row(name.size() + 1);
        for (size_t j = 0; j <= name.size(); ++j) row[j] = j;
        for (size_t k = 1; k <= word.size(); ++k) {
            size_t diagonal = row[0];
            row[0] = k;
            for (size_t j = 1; j <= name.size(); ++j) {
                size_t above = row[j];
                size_t change = diagonal + (word[k - 1] == name[j - 1] ? 0 : 1);
                row[j] = std::min({above + 1, row[j - 1] + 1, change});
                diagonal = above;
            }
        }
        if (row.back() < best_distance) {
            best_distance = row.back();
            best = name;
        }
    }
    return best_distance <= limit ? best : "";
}

std::string name_list(const std::vector<std::string>& names) {
    std::string list;
    for (size_t k = 0; k < names.size(); ++k)
        list += (k == 0 ? "" : k + 1 == names.size() ? " or " : ", ") + names[k];
    return list;
}

const std::string& script_line() {
    static const std::string none;
    return line_being_parsed ? *line_being_parsed : none;
}

std::string script_relative_path(const std::string& name) {
    if (name.empty() || name[0] == '/' || script_folder.empty()) return name;
    return script_folder + "/" + name;
}

void expectation_failed(int line, const std::string& message) {
    step_message(line, message);
    if (failed_checks) *failed_checks = true;
}

namespace {

void set_state_item(const std::string& name, std::function<std::string()> value,
                    std::function<long long()> number) {
    for (auto& item : state_items())
        if (item.name == name) {
            item.value = std::move(value);
            item.number = std::move(number);
            return;
        }
    state_items().push_back({name, std::move(value), std::move(number)});
}

} // namespace

void add_state_item(const std::string& name, std::function<long long()> value) {
    set_state_item(
        name, [value] { return std::to_string(value()); }, value);
}

void add_state_text(const std::string& name, std::function<std::string()> value) {
    set_state_item(name, std::move(value), nullptr);
}

void print_state(std::ostream& out) {
    for (const auto& item : state_items()) out << item.name << '=' << item.value() << '\n';
}

std::vector<std::string> state_item_names() {
    std::vector<std::string> names;
    for (const auto& item : state_items()) names.push_back(item.name);
    return names;
}

ItemKind read_state_item(const std::string& name, long long& number, std::string& text) {
    for (const auto& item : state_items())
        if (item.name == name) {
            if (!item.number) {
                text = item.value();
                return ItemKind::Text;
            }
            number = item.number();
            return ItemKind::Number;
        }
    return ItemKind::None;
}

bool state_item_value(const std::string& name, std::string& value) {
    for (const auto& item : state_items())
        if (item.name == name) {
            value = item.value();
            return true;
        }
    return false;
}

std::ostream& report() {
    return *report_stream;
}
void set_report(std::ostream* out) {
    report_stream = out ? out : &std::cout;
}

namespace {
const std::vector<std::pair<std::string, int>> unit_keys = {
    {"up", 1}, {"stepup", 2}, {"enter", 4}, {"stepdown", 8}, {"down", 16}, {"output", 32}};
} // namespace

bool parse_key_name(const std::string& text, int& code) {
    for (const auto& [name, value] : unit_keys)
        if (name == text) {
            code = value;
            return true;
        }
    return false;
}

std::vector<std::string> key_names() {
    std::vector<std::string> names;
    for (const auto& entry : unit_keys) names.push_back(entry.first);
    return names;
}

std::string key_names_hint(const std::string& word) {
    std::string near = nearest_name(word, key_names());
    return " ('" + word + "' is not a key" +
           (near.empty() ? "." : ": did you mean '" + near + "'?") + " The keys are " +
           name_list(key_names()) + ")";
}

bool parse_keys(const std::string& text, int& code) {
    code = 0;
    if (text == "none") return true;
    size_t start = 0;
    for (;;) {
        size_t plus = text.find('+', start);
        int one;
        if (!parse_key_name(text.substr(start, plus - start), one)) return false;
        code |= one;
        if (plus == std::string::npos) return true;
        start = plus + 1;
    }
}

// Adds the longest time a step can take to `longest`; false once the sum
// passes the range.
bool within_clock_range(const Step& step, uint64_t& longest) {
    uint64_t most = step.cycles;
    if (step.kind == Step::Kind::Tap) most = uint64_t(step.count) * kTapLimitCycles;
    if (most > kScriptCycleRange - longest) return false;
    longest += most;
    return true;
}

// One line of a script, numbered `number`, onto `steps`; a blank line or a
// comment adds none. The error has no line number.
bool parse_numbered_line(const std::string& raw, int number, uint64_t& longest,
                         std::vector<Step>& steps, std::string& error) {
    std::string line = raw;
    if (size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    Args words = split_words(line);
    if (words.empty()) return true;
    auto& table = commands();
    auto it = words.size() > 1 ? table.find(words[0] + " " + words[1]) : table.end();
    size_t used = 2;
    if (it == table.end()) {
        it = table.find(words[0]);
        used = 1;
    }
    if (it == table.end()) {
        error = unknown_command(words);
        return false;
    }
    Step step;
    step.line = number;
    std::string expected;
    Args args(words.begin() + long(used), words.end());
    line_being_parsed = &raw;
    bool parsed = it->second(args, step, expected);
    line_being_parsed = nullptr;
    if (!parsed) {
        error = it->first + ": expected " + expected;
        return false;
    }
    if (!within_clock_range(step, longest)) {
        error = "the script would run past the clock's range of " +
                std::to_string(kScriptCycleRange / kCyclesPerSecond) + " virtual s";
        return false;
    }
    if (session_recording_wanted()) { // only a recording keeps the line's words
        step.text = it->first;
        for (const std::string& arg : args) step.text += " " + arg;
    }
    steps.push_back(std::move(step));
    return true;
}

bool parse_script(std::istream& in, std::vector<Step>& steps, std::string& error) {
    register_core_commands();
    bool recording = session_recording_wanted();
    size_t first = steps.size();
    std::string line;
    int number = 0;
    uint64_t longest = 0; // the longest the steps so far can take
    while (std::getline(in, line)) {
        if (!parse_numbered_line(line, ++number, longest, steps, error)) {
            error = "line " + std::to_string(number) + ": " + error;
            return false;
        }
    }
    // a line of it asked for a recording: its lines before, once more with
    // their words
    if (!recording && session_recording_wanted()) {
        in.clear();
        if (in.seekg(0)) {
            steps.resize(first);
            return parse_script(in, steps, error);
        }
    }
    return true;
}

bool parse_line(const std::string& text, std::vector<Step>& steps, std::string& error) {
    register_core_commands();
    if (text.find('\n') != std::string::npos) {
        error = "one line at a time";
        return false;
    }
    uint64_t longest = 0;
    return parse_numbered_line(text, 1, longest, steps, error);
}

bool parse_script_file(const std::string& path, std::vector<Step>& steps, std::string& error) {
    std::string text;
    return read_input_file(path, kScriptLimit, text, error) &&
           parse_script_bytes(path, text, steps, error);
}

bool parse_script_bytes(const std::string& path, const std::string& text, std::vector<Step>& steps,
                        std::string& error) {
    if (text.find('\0') != std::string::npos) {
        error = (path == "-" ? "standard input" : path) + ": not a script (it holds a NUL byte)";
        return false;
    }
    std::istringstream in(text);
    size_t slash = path.rfind('/');
    script_folder = slash == std::string::npos ? "." : path.substr(0, slash);
    bool parsed = parse_script(in, steps, error);
    script_folder.clear();
    return parsed;
}

namespace {
Runner* running_script = nullptr;
} // namespace

void stop_script(int status) {
    if (running_script) running_script->stop(status);
}

namespace {
int run_steps(const std::vector<Step>& steps, const NextLine& next, const StepMessages& messages,
              const ScriptSnapshots& snapshots = {}) {
    int status = 0;
    {
        Runner runner(steps, next, messages, snapshots);
        running_script = &runner;
        status = runner.run();
        running_script = nullptr;
    }
    eeprom_settle(); // the end of a script is not a power cut
    // whatever else went wrong, a lost output is the run's end and its status
    if (output_failure().empty()) return status;
    std::fprintf(stderr, "%s: %s\n", program_name(), output_failure().c_str());
    return kExitOutputFailed;
}
} // namespace

int run_script(const std::vector<Step>& steps) {
    return run_steps(steps, nullptr, nullptr);
}

int run_script(const std::vector<Step>& steps, const ScriptSnapshots& snapshots) {
    return run_steps(steps, nullptr, nullptr, snapshots);
}

int run_fed_script(const NextLine& next, const StepMessages& messages) {
    static const std::vector<Step> none;
    return run_steps(none, next, messages);
}

} // namespace sim

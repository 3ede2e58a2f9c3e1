#include "sim/windows/control.h"

#include <cmath>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "sim/ground/values.h"
#include "sim/host/clock.h"
#include "sim/host/firmware_process.h"
#include "sim/script/bench_actions.h"
#include "sim/script/item_meanings.h"
#include "sim/script/runner.h"
#include "sim/unit/bench_setup.h"

namespace sim {
namespace {

// A line longer than this is no command.
constexpr size_t kLineLimit = 64 * 1024;

// The length of the UTF-8 sequence at `at`, or 0 where the bytes are none.
size_t utf8_length(const std::string& text, size_t at) {
    unsigned char lead = uint8_t(text[at]);
    size_t length = lead < 0x80                   ? 1
                    : lead >= 0xC2 && lead < 0xE0 ? 2
                    : lead >= 0xE0 && lead < 0xF0 ? 3
                    : lead >= 0xF0 && lead < 0xF5 ? 4
                                                  : 0;
    if (length == 0 || at + length > text.size()) return 0;
    for (size_t k = 1; k < length; ++k)
        if ((uint8_t(text[at + k]) & 0xC0) != 0x80) return 0;
    return length;
}

// A JSON string; bytes that are no UTF-8 (a line sent as such) are U+FFFD.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (size_t at = 0; at < text.size();) {
        unsigned char c = uint8_t(text[at]);
        size_t length = utf8_length(text, at);
        if (length == 0) {
            out += "\\ufffd";
            ++at;
        } else if (length > 1) {
            out += text.substr(at, length);
            at += length;
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
            ++at;
        } else if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
            ++at;
        } else {
            out += char(c);
            ++at;
        }
    }
    return out + "\"";
}

std::string number(double value) {
    if (!std::isfinite(value)) return "null";
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.10g", value);
    return buf;
}

std::string list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t k = 0; k < items.size(); ++k) {
        if (k) out += ',';
        out += quoted(items[k]);
    }
    return out + "]";
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Every state item as a number in its unit (Uset 5 V, not 500 counts).
std::string state_json() {
    std::string out = "{";
    bool first = true;
    for (const std::string& name : state_item_names()) {
        std::string text;
        double value = 0;
        long long count;
        ItemKind kind = read_state_item(name, count, text);
        if (kind == ItemKind::Number)
            value = double(count);
        else if (kind == ItemKind::None || !parse_real(text, value))
            continue;
        const ItemMeaning* meaning = item_meaning(name);
        const char* unit = meaning ? meaning->unit : "";
        if (meaning) value *= meaning->per_count;
        if (!first) out += ',';
        out += quoted(name) + ":{\"value\":" + number(value) + ",\"unit\":" + quoted(unit) + "}";
        first = false;
    }
    return out + "}";
}

// The words of `unit new [--eeprom FILE] [--seed N] [--vcd FILE]`, each
// option at most once; false with what was expected.
bool parse_unit_new(const std::vector<std::string>& words, UnitStart& start, std::string& error) {
    const BenchAction& unit = *find_action("unit");
    error = std::string("expected ") + unit.synopsis;
    if (words.size() < 2 || !is_control_word(unit, words[1])) return false;
    for (size_t k = 2; k < words.size(); k += 2) {
        std::string* value = words[k] == "--eeprom" ? &start.eeprom
                             : words[k] == "--seed" ? &start.seed
                             : words[k] == "--vcd"  ? &start.vcd
                                                    : nullptr;
        if (!value || !value->empty() || k + 1 == words.size()) return false;
        *value = words[k + 1];
    }
    uint64_t seed;
    if (!start.seed.empty() && !parse_bench_seed(start.seed, seed, error)) return false;
    return bench_files_distinct({}, start.eeprom, start.vcd, error);
}

class Control {
public:
    explicit Control(const ControlUnits& units) : units_(units) {}

    int run() {
        std::signal(SIGPIPE, SIG_IGN); // a client gone is the end of the input
        std::ostream* before = &report();
        set_report(&printed_);
        int status;
        for (;;) {
            status = run_fed_script(
                [this](int ended, std::vector<Step>& steps) { return next(ended, steps); },
                [this](int, const std::string& message) { messages_.push_back(message); });
            if (!renewing_) break;
            // the new unit answers its line as it starts
            renewing_ = false;
            ended_ = units_.ended(status);
            Status started = units_.start(renewal_);
            start_refusal_ = started.ok() ? "" : started.message;
            pending_ = true;
        }
        set_report(before == &std::cout ? nullptr : before);
        return status;
    }

private:
    // The reply to the line before, then the next line's steps.
    bool next(int ended, std::vector<Step>& steps) {
        if (ending_) return false;
        if (pending_ && !reply(start_refusal_.empty() ? ended : kExitBadInput, start_refusal_))
            return false;
        start_refusal_.clear();
        for (;;) {
            pending_ = false;
            if (!read_line()) return power_off_save(steps);
            std::string error;
            if (refused(error)) {
                if (!reply(kExitBadInput, error)) return false;
                continue;
            }
            if (std::vector<std::string> words = split_words(line_.substr(0, line_.find('#')));
                !words.empty() && words[0] == "unit") {
                renewal_ = {};
                if (parse_unit_new(words, renewal_, error)) {
                    renewing_ = true; // the end of this unit's input
                    return false;
                }
                if (!reply(kExitBadInput, "unit: " + error)) return false;
                continue;
            }
            if (!parse_line(line_, steps, error)) {
                if (!reply(kExitBadInput, error)) return false;
                continue;
            }
            pending_ = true;
            return true;
        }
    }

    // The end of the input is the unit switched off: the save line falls,
    // the firmware saves its record, and the run ends once the save is over.
    bool power_off_save(std::vector<Step>& steps) {
        if (ending_ || !powered()) return false;
        ending_ = true;
        std::string error;
        for (const char* line : {"saveline low", "wait 100ms"})
            if (!parse_line(line, steps, error)) return false;
        return true;
    }

    bool read_line() {
        if (ending_) return false;
        if (!std::getline(std::cin, line_)) return false;
        if (!line_.empty() && line_.back() == '\r') line_.pop_back();
        return true;
    }

    // What a script may not send, nor may this window; a line past the limit.
    bool refused(std::string& error) const {
        if (line_.size() > kLineLimit) {
            error = "a line of at most " + std::to_string(kLineLimit) + " bytes";
            return true;
        }
        std::vector<std::string> words = split_words(line_.substr(0, line_.find('#')));
        // a word of no window's language is the parser's to refuse
        return !words.empty() && !may_send(words, Sender::Control, error) && !error.empty();
    }

    bool reply(int ended, const std::string& refusal) {
        std::string error = refusal;
        if (ended == kExitBadInput && error.empty() && !messages_.empty()) {
            error = messages_.back();
            messages_.pop_back();
        }
        const char* status = ended == kExitOk             ? "ok"
                             : ended == kExitExpectFailed ? "failed"
                                                          : "error";
        std::string out = "{\"status\":\"" + std::string(status) + "\"";
        if (ended == kExitBadInput) out += ",\"error\":" + quoted(error);
        if (ended_ >= 0) out += ",\"ended\":" + std::to_string(ended_);
        ended_ = -1;
        out += ",\"line\":" + quoted(line_);
        out += ",\"printed\":" + list(lines_of(printed_.str()));
        out += ",\"messages\":" + list(messages_);
        out += ",\"time\":" + number(double(now()) / double(kCyclesPerSecond));
        out += ",\"state\":" + state_json() + "}\n";
        printed_.str("");
        printed_.clear();
        messages_.clear();
        return std::fwrite(out.data(), 1, out.size(), stdout) == out.size() &&
               std::fflush(stdout) == 0;
    }

    const ControlUnits& units_;
    UnitStart renewal_;         // the unit a `unit new` asked for
    bool renewing_ = false;     // the run ends for it
    int ended_ = -1;            // the exit status of the unit it ended, for its reply
    std::string start_refusal_; // why the new unit's files were refused
    std::ostringstream printed_;
    std::vector<std::string> messages_;
    std::string line_;
    bool pending_ = false;
    bool ending_ = false;
};

} // namespace

int run_control(const ControlUnits& units) {
    Control control(units);
    return control.run();
}

} // namespace sim

/*
 * Turns text messages from the page into commands, works them on the unit, and writes the unit's
 * state back as JSON. parse_web_command sorts a message into a page control, a bench line or a
 * console line, and apply_web_command then calls the unit or queues the line. Console lines pass
 * through one shared Console object, where a StepRun asks for the next waiting line as each one
 * ends. Its text is kept with a running byte count, which unit_state_json sends along with the
 * screen, outputs, settings record and capture. The console and the resend counters are plain
 * process-wide state with no lock, so these calls belong on the unit's thread.
 */
#include "sim/windows/web/web_state.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <sstream>

#include "sim/models/lcd_controller.h"
#include "sim/models/settings_record.h"
#include "sim/outputs/capture.h"
#include "sim/outputs/trace_signals.h"
#include "sim/script/bench_actions.h"
#include "sim/script/runner.h"
#include "sim/unit/unit.h"
#include "sim/windows/terminal.h"

namespace sim {
namespace {

// Takes a format with exactly one double in it; text beyond 63 characters is cut off by the
// buffer's size.
std::string format(const char* fmt, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

} // namespace

// ---- where the server listens

bool host_allowed(const std::string& host, const ListenAddress& address, int port) {
    // The last colon splits name from port, so with port 8080 "localhost:8080" gives "localhost"
    // and "8080". A host without a port is refused, as is one whose port is written any other way,
    // such as "08080".
    size_t colon = host.rfind(':');
    if (colon == std::string::npos || host.substr(colon + 1) != std::to_string(port)) return false;
    std::string name = host.substr(0, colon);
    if (address.loopback() && name == "localhost") return true;
    if (address.any()) return name == "localhost" || ipv4_literal(name);
    return name == address.host;
}

bool origin_allowed(const std::string& origin, const std::string& host) {
    return !host.empty() && origin == "http://" + host;
}

// ---- what the page sends

namespace {

// The page's own controls: a key held as long as the page holds it, the speed.
bool page_control(const std::vector<std::string>& words, WebCommand& c, std::string& error) {
    using K = WebCommand::Kind;
    // There is at least one word here: parse_web_command turns away an empty message first. The
    // branches may set c.kind before they have checked the rest, so after a false return the
    // command is only partly filled and must not be applied.
    const std::string& command = words[0];
    bool two = words.size() == 2;
    if (command == "key") {
        // This text is also the start of the message for an unknown key, which gets a hint about
        // the key names added.
        const std::string expected = "key: expected down or up and a key name";
        if (words.size() != 3 || (words[1] != "down" && words[1] != "up")) {
            error = expected;
            return false;
        }
        if (!parse_key_name(words[2], c.code)) {
            error = expected + key_names_hint(words[2]);
            return false;
        }
        c.kind = words[1] == "down" ? K::KeyDown : K::KeyUp;
        return true;
    }
    if (command == "keys") {
        c.kind = K::KeysRelease;
        if (two && words[1] == "release") return true;
        error = "keys: expected release";
        return false;
    }
    if (command == "time") {
        if (two && (words[1] == "pause" || words[1] == "run")) {
            c.kind = words[1] == "pause" ? K::Pause : K::Run;
            return true;
        }
        c.kind = K::Step;
        // The step must be above 0 and at most 60: "time step 0.5" leaves 0.5 in c.value, while
        // "time step 0" and "time step 61" are refused.
        if (words.size() == 3 && words[1] == "step" && parse_real(words[2], c.value) &&
            c.value > 0 && c.value <= 60)
            return true;
        error = "time: expected pause, run, or step and 0 to 60 seconds";
        return false;
    }
    if (command == "capture") {
        bool stop = false;
        // parse_capture sees only the words after "capture". It fills the request or sets stop,
        // and its status supplies both the error text and the result.
        Status refused = parse_capture(std::vector<std::string>(words.begin() + 1, words.end()),
                                       c.capture, stop);
        c.kind = stop ? K::CaptureStop : K::Capture;
        error = refused.message;
        return refused.ok();
    }
    // Whatever no branch above has taken is read as a speed, so a new page word needs its own
    // branch before this point. The refusal also relies on "speed" being in the action table,
    // since the pointer is dereferenced unchecked.
    c.kind = K::Speed;
    if (two && parse_speed(words[1], c.value)) return true;
    error = action_refused(*find_action("speed")).message;
    return false;
}

// A bench control beyond its script line: the action's control words
// ("load up|down", "saveline pulse", "power cycle|enter"), bound to the
// unit's calls.
bool page_extra(const std::vector<std::string>& words, WebCommand& c) {
    using K = WebCommand::Kind;
    // False here means only that the words are not such a control; no error is set, and
    // parse_web_command goes on to its other readings.
    if (words.size() != 2) return false;
    const BenchAction* action = find_action(words[0]);
    if (!action || !is_control_word(*action, words[1])) return false;
    const std::string &command = words[0], &what = words[1];
    if (command == "load") {
        c.kind = K::LoadStep;
        // The direction is +1 or -1, and step_load gets it as it is.
        c.code = what == "up" ? 1 : -1;
    } else if (command == "saveline") {
        c.kind = K::SavePulse;
    } else if (command == "power") {
        c.kind = what == "cycle" ? K::PowerCycle : K::PowerCycleEnter;
    } else {
        return false; // a control word the page has no binding for
    }
    return true;
}

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const auto& word : words) text += (text.empty() ? "" : " ") + word;
    return text;
}

} // namespace

bool parse_web_command(const std::string& message, WebCommand& c, std::string& error) {
    error.clear();
    // the console's lines run in order on its run, the bench's lines too
    constexpr std::string_view kConsole = "console ";
    // The prefix includes its space, so a bare "console" is not taken for it and is parsed as an
    // ordinary message.
    bool from_console = message.compare(0, kConsole.size(), kConsole) == 0;
    std::string text = from_console ? message.substr(kConsole.size()) : message;
    // The limit counts the text after the prefix: a console message may be 72 bytes in all, 8 of
    // prefix and 64 of line.
    if (text.size() > kWebCommandMax) {
        error = "expected a message of at most " + std::to_string(kWebCommandMax) + " bytes";
        return false;
    }
    // Bytes from 0x80 up are refused whether char is signed or not: they come out either below the
    // space or above the tilde. Tabs are refused too; a newline is the one control character let
    // through.
    for (char ch : text)
        if ((ch < ' ' || ch > '~') && ch != '\n') {
            error = "expected printable ASCII";
            return false;
        }
    std::vector<std::string> words = split_words(text);
    if (words.empty()) {
        error = "expected a command";
        return false;
    }
    // This comes before the script's reading, since "load up" and "load 10" share their first
    // word: the first becomes a LoadStep here, the second goes on to parse_line.
    if (page_extra(words, c)) return true;
    if (!may_send(words, Sender::Page, error)) return false;
    // Receives a refusal that is not an error: a word that scripts may not use is simply tried as
    // a page control below.
    std::string not_a_line;
    if (may_send(words[0], Sender::Script, not_a_line)) { // the bench's actions, as script lines
        // "load 10" becomes a Line, applied at once, while "console load 10" becomes a Console
        // line that waits its turn. A script word that is not a bench action is a Console line
        // with or without the prefix.
        c.kind = find_action(words[0]) && !from_console ? WebCommand::Kind::Line
                                                        : WebCommand::Kind::Console;
        c.line.clear();
        c.text = joined(words);
        return parse_line(c.text, c.line, error);
    }
    if (!page_control(words, c, error)) return false;
    // Only the pause is made a console line; the other page controls keep their kind even after
    // the prefix. The single step put in here is a placeholder whose action console_line fills in,
    // because that needs the unit.
    if (from_console && c.kind == WebCommand::Kind::Pause) { // where the lines before end
        c.kind = WebCommand::Kind::Console;
        c.text = joined(words);
        c.line.assign(1, Step{});
    }
    return true;
}

// ---- the console: its lines run by the runner's own steps, one after
// another, fed to one run while they come faster than they end

namespace {

// The console's whole state, one for the process. A finished run only clears `running`; the
// StepRun object itself stays until console_start or console_reset drops it, so it is not
// destroyed from inside its own callback.
struct Console {
    std::deque<WebCommand> waiting; // lines not yet begun
    std::vector<Step> steps;        // the first line of the run under way
    std::unique_ptr<StepRun> run;
    bool running = false;
    std::ostringstream prints;
    ConsoleText kept;
} console;

constexpr int kConsoleResent = 60; // states, two seconds of the stream

// Cuts the oldest bytes but counts every byte written: with 32760 bytes kept, writing 20 more
// drops the first 12, and `end` still grows by 20. A reader can thus tell new text from old even
// when the kept length no longer changes.
void console_write(const std::string& text) {
    console.kept.text += text;
    console.kept.end += text.size();
    size_t size = console.kept.text.size();
    if (size > kConsoleKept) console.kept.text.erase(0, size - kConsoleKept);
}

// Empties the stream after copying it, or the same prints would be added again at the next call.
// It is called before other text is written, which keeps prints and messages in the order they
// came.
void console_take_prints() {
    console_write(console.prints.str());
    console.prints.str("");
}

// The next line's steps, echoed as it begins; false when none waits.
bool console_next(std::vector<Step>& steps) {
    // The ended line's prints go in before the next line's echo.
    console_take_prints();
    if (console.waiting.empty()) return false;
    WebCommand line = std::move(console.waiting.front());
    console.waiting.pop_front();
    console_write("> " + line.text + "\n");
    steps = std::move(line.line);
    return true;
}

void console_start(Unit& u) {
    console.run.reset(); // the run before has ended: no more of its callbacks
    // With nothing waiting, `running` is still false, so the next console_line starts a run.
    if (!console_next(console.steps)) return;
    StepRun::Ends ends;
    ends.finished = [](int status) {
        console_take_prints();
        if (status == kExitOutputFailed) console_write("the unit lost an output\n");
        console.running = false;
    };
    // The unit is held by reference, so it must outlive the run; console_reset drops the run.
    ends.power = [&u](bool on) { u.set_power(on); };
    ends.prints = &console.prints;
    ends.messages = [](int, const std::string& message) {
        console_take_prints();
        console_write(message + "\n");
    };
    // Returning true hands the next line's steps to the same run. A failed check is only noted in
    // the text, and the lines after it still run.
    ends.next_line = [](int ended, std::vector<Step>& next) {
        if (ended == kExitExpectFailed) console_write("(a check did not hold)\n");
        return console_next(next);
    };
    // Set before start(), because a run that finishes inside start() clears the flag through
    // `finished`. Set afterwards, it would stay true and later lines would wait for a run that is
    // over.
    console.running = true;
    console.run = std::make_unique<StepRun>(console.steps, std::move(ends));
    console.run->start();
}

// Takes its own copy of the command, as it rewrites the steps' actions and then moves the whole
// into the queue. The text must hold at least one word, which parse_web_command ensures.
void console_line(Unit& u, WebCommand c) {
    // a bench action or an EEPROM's change among the lines is kept in the
    // session as the bench's controls are
    std::string first = split_words(c.text)[0];
    if (first == "time") c.line[0].act = [&u] { u.pause(true); };
    if (find_action(first) || first == "eeprom")
        for (Step& step : c.line)
            if (step.kind == Step::Kind::Act)
                step.act = [&u, text = c.text, act = step.act] { u.bench_action(text, act); };
    console.waiting.push_back(std::move(c));
    // While a run is under way the line just waits, and the run's next_line callback picks it up.
    if (!console.running) console_start(u);
}

} // namespace

ConsoleText console_text() {
    // Prints still in the stream are moved over first, so that the text is up to date in the
    // middle of a line.
    console_take_prints();
    return console.kept;
}

void console_reset() {
    // The queue is emptied before the stop, so a next_line call made during it would find nothing
    // to begin. The text is cleared last, which also discards anything written while stopping, and
    // `end` starts again from 0.
    console.waiting.clear();
    if (console.run) console.run->stop();
    console.run.reset();
    console.running = false;
    console.prints.str("");
    console.kept = ConsoleText{};
}

void apply_page_message(Unit& unit, const PageMessage& in) {
    switch (in.what) {
    case PageMessage::What::Control:
        return apply_web_command(unit, in.command, in.holder);
    case PageMessage::What::Renew:
        return unit.renew_keys(in.holder);
    case PageMessage::What::Gone:
        return unit.release_keys(in.holder);
    case PageMessage::What::Image: // leaves by the power cut: last
        return unit.replace_eeprom(in.image);
    case PageMessage::What::Ask:
        return;
    }
}

void apply_web_command(Unit& u, const WebCommand& c, uint64_t holder) {
    using K = WebCommand::Kind;
    switch (c.kind) {
    case K::Console:
        return console_line(u, c);
    case K::Line: {
        // the power switch is the unit's own; the rest act on the bench as
        // the script's steps, kept in the session as their line
        std::vector<Step> acts;
        // Power steps take effect right here, while the Act steps are gathered and handed over
        // together afterwards as one bench action under the line's text. A line with power steps
        // alone makes no bench action.
        for (const Step& step : c.line) {
            if (step.kind == Step::Kind::Act) acts.push_back(step);
            if (step.kind == Step::Kind::PowerOff || step.kind == Step::Kind::PowerOn)
                u.set_power(step.kind == Step::Kind::PowerOn);
        }
        // The steps are captured by value, so the action does not depend on the command still
        // existing when it is called.
        if (!acts.empty())
            u.bench_action(c.text, [acts] {
                for (const Step& step : acts) step.act();
            });
        return;
    }
    case K::KeyDown:
        return u.key_down(c.code, holder);
    case K::KeyUp:
        return u.key_up(c.code, holder);
    case K::KeysRelease:
        return u.release_keys(holder);
    case K::LoadStep:
        return u.step_load(c.code);
    case K::SavePulse:
        return u.save_line_pulse();
    case K::PowerCycle:
        return u.power_cycle(false);
    case K::PowerCycleEnter:
        return u.power_cycle(true);
    case K::Speed:
        u.set_speed(c.value); // checked as the message was read
        return;
    case K::Pause:
        return u.pause(true);
    case K::Run:
        return u.pause(false);
    case K::Step:
        return u.step(c.value);
    case K::Capture:
        u.capture(c.capture); // a refusal is in the capture's state
        return;
    case K::CaptureStop:
        return u.capture_stop();
    }
}

// ---- what the server sends

std::string json_string(const std::string& text) {
    std::string out = "\"";
    // Read as unsigned char, since a signed UTF-8 byte would be negative and be escaped as a
    // control character.
    for (unsigned char ch : text) {
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += char(ch);
        } else if (ch < 0x20 || ch == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", ch);
            out += buf;
        } else {
            out += char(ch); // UTF-8 goes through as it is
        }
    }
    return out + "\"";
}

namespace {

std::string byte_span(int first, int count) {
    return count == 1 ? std::to_string(first)
                      : std::to_string(first) + "-" + std::to_string(first + count - 1);
}

// A field's value in its unit; `v` holds the bytes that count.
std::string field_value(const RecordFieldLayout& f, uint32_t v) {
    switch (f.meaning) {
    case RecordMeaning::Number:
        return std::to_string(v);
    case RecordMeaning::Centivolts:
        // A stored 1250 reads "12.50 V".
        return format("%.2f V", v / 100.0);
    case RecordMeaning::Milliamps:
        return format("%.3f A", v / 1000.0);
    case RecordMeaning::Hertz:
        return std::to_string(v) + " Hz";
    case RecordMeaning::Percent:
        return std::to_string(v) + " %";
    case RecordMeaning::MilliampSeconds:
        // The sum is signed, so the four bytes are taken as two's complement. 3600 mA s make one
        // mAh: 5400 reads "5400 mA s (1.500 mAh)".
        return format("%.0f mA s", double(int32_t(v))) + format(" (%.3f mAh)", int32_t(v) / 3600.0);
    case RecordMeaning::Kept:
        return "";
    }
    return "";
}

} // namespace

std::vector<RecordField> decode_record(const std::vector<uint8_t>& b) {
    std::vector<RecordField> fields;
    // A short image gives an empty list rather than some of the fields.
    if (b.size() < size_t(kRecordBytes)) return fields;
    for (const RecordFieldLayout& f : kRecordLayout) {
        RecordField r;
        r.bytes = byte_span(f.offset, f.size);
        r.name = f.name;
        uint32_t v = 0;
        bool blank = true;
        for (int k = 0; k < f.size; ++k) {
            uint8_t byte = b[size_t(f.offset + k)];
            char hex[4];
            std::snprintf(hex, sizeof hex, "%s%02X", k ? " " : "", byte);
            r.hex += hex;
            // The lowest byte comes first: stored bytes 2C 01 give 0x012C, or 300. Only the first
            // f.read bytes count towards the value, at most four in 32 bits, while the hex text
            // and the blank test cover the whole field.
            if (k < f.read) v |= uint32_t(byte) << (8 * k);
            blank = blank && byte == 0xFF;
        }
        r.value = field_value(f, v);
        // A field of 4 bytes at offset 8 with 2 of them read gets " (bytes 10-11 not read)".
        if (f.read < f.size)
            r.value += " (" + std::string(f.size - f.read == 1 ? "byte " : "bytes ") +
                       byte_span(f.offset + f.read, f.size - f.read) + " not read)";
        // Blank means that every byte is 0xFF, the erased state of an EEPROM. The decoded number
        // is still shown before the mark.
        if (blank && f.meaning != RecordMeaning::Kept) r.value += " (blank)";
        fields.push_back(r);
    }
    return fields;
}

std::string unit_state_json(const Unit& unit, uint64_t seq) {
    UnitReadout r = unit.readout();
    auto items = unit.state_items();
    long long reg = 0;
    // The duty among the state items replaces the readout's own value when present; without a
    // "reg" item the legend is looked up for 0.
    for (const auto& [name, value] : items) {
        if (name == "reg") parse_int(value, reg);
        if (name == "duty") parse_int(value, r.duty_set);
    }
    std::ostringstream j;
    auto flag = [](bool b) { return b ? "true" : "false"; };
    j << "{\"seq\":" << seq << ",\"t\":" << format("%.3f", r.seconds)
      << ",\"speed\":" << format("%g", r.speed) << ",\"behind\":" << flag(r.behind)
      << ",\"paused\":" << flag(r.paused) << ",\"powered\":" << flag(r.powered)
      << ",\"halted\":" << json_string(r.halted_at) << ",\"keys\":" << r.keys_held;
    j << ",\"lcd\":\"";
    static const char* kHex = "0123456789abcdef";
    // Two hex digits a byte, high half first, column by column within each page. The string has
    // the same length with the power off, so a byte's place in it never moves.
    for (int page = 0; page < kLcdPages; ++page)
        for (int col = 0; col < kLcdColumns; ++col) {
            uint8_t v = r.powered ? lcd_byte(page, col) : 0; // unpowered glass shows nothing
            j << kHex[v >> 4] << kHex[v & 15];
        }
    j << "\"";
    const PowerReadout& p = r.power;
    // Millivolts and milliamps go out as volts and amps, and an open load is null instead of a
    // number.
    j << ",\"out\":{\"v\":" << format("%.3f", p.vout_mv / 1000.0)
      << ",\"i\":" << format("%.3f", p.iout_ma / 1000.0) << ",\"cc\":" << flag(p.cc_mode)
      << ",\"switch\":" << flag(r.out_switch)
      << ",\"load\":" << (p.load_open ? std::string("null") : format("%g", p.load_ohms))
      << ",\"heatsink\":" << format("%.1f", p.heatsink_c)
      << ",\"forced\":" << flag(r.heatsink_forced) << ",\"fan\":" << flag(p.fan_on) << "}";
    const GeneratorReadout& g = r.generator;
    j << ",\"gen\":{\"on\":" << flag(g.on) << ",\"steady\":" << flag(g.steady)
      << ",\"level\":" << flag(g.level) << ",\"hz\":" << format("%.1f", g.hz)
      << ",\"high\":" << format("%.1f", g.duty_pct) << ",\"duty_set\":" << r.duty_set << "}";
    j << ",\"beep\":" << flag(r.beeping) << ",\"eeprom\":{\"path\":" << json_string(r.eeprom_path)
      << ",\"writing\":" << flag(r.eeprom_writing) << ",\"writes\":" << r.eeprom_writes << "}"
      << ",\"saveline\":" << flag(r.save_line_high);
    j << ",\"items\":[";
    for (size_t k = 0; k < items.size(); ++k)
        j << (k ? "," : "") << "[" << json_string(items[k].first) << ","
          << json_string(items[k].second) << "]";
    j << "],\"record\":[";
    // If these bytes are fewer than kRecordBytes, the "record" array is simply empty.
    auto fields = decode_record(unit.eeprom_bytes(28));
    for (size_t k = 0; k < fields.size(); ++k)
        j << (k ? "," : "") << "[" << json_string(fields[k].bytes) << ","
          << json_string(fields[k].name) << "," << json_string(fields[k].hex) << ","
          << json_string(fields[k].value) << "]";
    ScreenLegend legend = screen_legend(int(reg));
    j << "],\"screen\":{\"reg\":" << reg << ",\"name\":" << json_string(legend.name)
      << ",\"keys\":[";
    for (size_t k = 0; k < legend.keys.size(); ++k)
        j << (k ? "," : "") << "[" << json_string(legend.keys[k].first) << ","
          << json_string(legend.keys[k].second) << "]";
    j << "]},\"keylog\":[";
    const auto& changes = unit.key_changes();
    for (size_t k = 0; k < changes.size(); ++k)
        j << (k ? "," : "") << "[" << changes[k].at_us << "," << changes[k].keys << "]";
    // the console's text goes out for a while after it changes, so that a
    // message the stream skips or a tab that just came misses none of it
    ConsoleText shown = console_text();
    // Kept across calls and shared by all who are sent states: the count is of states built, not
    // of states each page received.
    static uint64_t sent_end = 0;
    static int sent_times = 0;
    // A change is told by the byte count, since text at its full length can change without
    // growing. The text then goes out with this state and the 59 after it; from the 61st on it is
    // empty while `end` is still sent.
    if (shown.end != sent_end) sent_end = shown.end, sent_times = 0;
    if (++sent_times > kConsoleResent) shown.text.clear();
    j << "],\"console\":{\"end\":" << shown.end << ",\"text\":" << json_string(shown.text) << "}";
    CaptureStatus capture = capture_status();
    // Indexed by the capture state's number, so the names must stay in the order of that enum.
    static const char* kCaptureStates[] = {"none", "armed", "recording", "done"};
    // The trigger is an index into the trace table, and a negative one, meaning none, goes out as
    // null. The last two braces close the capture and then the whole object.
    j << ",\"capture\":{\"n\":" << capture.number << ",\"state\":\""
      << kCaptureStates[int(capture.state)] << "\",\"bytes\":" << capture.bytes
      << ",\"note\":" << json_string(capture.note) << ",\"trigger\":"
      << (capture.trigger < 0 ? std::string("null")
                              : json_string(trace::kTable[capture.trigger].name))
      << ",\"rise\":" << flag(capture.edge_to == 1) << "}}";
    return j.str();
}

// An empty, overlong or otherwise malformed id gives 0.
uint64_t holder_of(const std::string& page_id) {
    constexpr size_t kPageIdMax = 64;
    if (page_id.empty() || page_id.size() > kPageIdMax) return 0;
    // The cast matters: isalnum is undefined for a negative char.
    for (char ch : page_id)
        if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '-') return 0;
    // Setting the lowest bit keeps a valid id from ever hashing to 0, the value for a refused one.
    // The hash is only sure to be the same within one run of the program, so it should not be
    // stored.
    return std::hash<std::string>{}(page_id) | 1;
}

} // namespace sim

#include "sim/script/session_record.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <deque>
#include <filesystem>
#include <map>
#include <sstream>

#include "sim/ground/files.h"
#include "sim/host/chip.h"
#include "sim/host/clock.h"
#include "sim/host/output_failure.h"
#include "sim/models/eeprom.h"
#include "sim/script/runner.h"

namespace sim {
namespace {

// Without --record the oldest lines go past this many, a tenth at a time.
constexpr size_t kLinesKept = 20000;
// How often, at most, the recorder marks a moment the ring may start from,
// and a power-on.
constexpr uint64_t kMarkEverySeconds = 60;
constexpr uint64_t kPowerOnMarkEverySeconds = 10;
constexpr uint64_t kUs = 1000000;

// The commands that only look at the unit or write a file of the bench's,
// and `wait`, whose time is the gap between the lines kept.
const char* const kNotKept[] = {"wait",  "print",    "expect", "png",
                                "trace", "snapshot", "log",    "record"};

struct Entry {
    uint64_t at_us = 0, end_us = 0;
    std::string line;
    bool open = false; // a line still under way
};

// A moment the ring may start from: the EEPROM and the bench as they were.
struct Mark {
    uint64_t seq = 0; // the first entry after it
    uint64_t at_us = 0;
    std::vector<uint8_t> image;
    std::vector<std::string> bench;
    bool power_on = false; // at a power-on: the firmware started afresh, as a replay does
};

struct Recorder {
    bool wanted = false, on = false, unit = false;
    std::string file; // --record
    std::deque<Entry> entries;
    uint64_t first_seq = 0; // the sequence number of entries.front()
    int open = 0;
    bool cut = false;
    uint64_t begin_us = 0;
    std::vector<uint8_t> start_image;
    std::deque<Mark> marks;
    // the bench's state as the lines kept have set it, by what they set
    std::map<std::string, std::string> bench;
} rec;

uint64_t now_us_up() {
    return (now() + kCyclesPerUs - 1) / kCyclesPerUs;
}

std::vector<uint8_t> eeprom_image() {
    std::vector<uint8_t> image(kEepromSize);
    for (int a = 0; a < kEepromSize; ++a) image[size_t(a)] = eeprom_peek(a);
    return image;
}

std::string first_word(const std::string& line) {
    return line.substr(0, line.find(' '));
}

// What a line sets of the bench, so that the last line of each puts the
// bench back as it was: "load", "temp", "saveline", "power", "adc 1".
std::string sets(const std::string& line) {
    std::string word = first_word(line);
    if (word == "load" || word == "temp" || word == "saveline" || word == "power") return word;
    std::vector<std::string> words = split_words(line);
    if (word == "adc" && words.size() == 3) return "adc " + words[1];
    if (word == "eeprom" && words.size() == 2) {
        if (words[1] == "missing" || words[1] == "present") return "eeprom presence";
        if (words[1] == "stuck-low" || words[1] == "release") return "eeprom data line";
    }
    return "";
}

std::vector<std::string> bench_lines() {
    std::vector<std::string> lines;
    for (const auto& [what, line] : rec.bench) {
        // what a unit starts with needs no line
        if (line == "load open" || line == "temp model" || line == "saveline high" ||
            line == "power on" || line == "eeprom present" || line == "eeprom release" ||
            line.ends_with(" model"))
            continue;
        lines.push_back(line);
    }
    return lines;
}

// A moment the ring may start from: no line under way and no key held, so
// that the replay from there has nothing half done; about once a minute.
void mark(uint64_t at, bool power_on) {
    rec.marks.push_back(
        {rec.first_seq + rec.entries.size(), at, eeprom_image(), bench_lines(), power_on});
    // the ring starts at most two of its lengths back (a power-on, exact,
    // rather than the newest mark)
    while (rec.marks.size() > 1 && rec.marks[1].at_us + 2 * kRingSeconds * kUs <= at)
        rec.marks.pop_front();
}

void mark_if_due() {
    uint64_t at = now() / kCyclesPerUs;
    if (rec.open > 0 || inputs.keys_held != 0) return;
    if (!rec.marks.empty() && at < rec.marks.back().at_us + kMarkEverySeconds * kUs) return;
    mark(at, false);
}

// Just after a power-on with no key held and nothing under way: the unit is
// what a replay's power-on from this image makes it.
void mark_power_on(int open_besides) {
    uint64_t at = now() / kCyclesPerUs;
    if (rec.open > open_besides || inputs.keys_held != 0) return;
    for (const Mark& m : rec.marks)
        if (m.power_on && at < m.at_us + kPowerOnMarkEverySeconds * kUs) return;
    mark(at, true);
}

void keep(Entry entry) {
    // a window's action that a line of the script language under way has
    // already kept (the page's console sends its bench lines through the unit)
    if (!rec.entries.empty() && rec.entries.back().line == entry.line &&
        rec.entries.back().at_us == entry.at_us)
        return;
    if (std::string what = sets(entry.line); !what.empty()) rec.bench[what] = entry.line;
    if (entry.open) ++rec.open;
    bool power_on = entry.line == "power on";
    int open = entry.open ? 1 : 0;
    rec.entries.push_back(std::move(entry));
    if (power_on) mark_power_on(open);
    if (!rec.file.empty() || rec.entries.size() <= kLinesKept) return;
    size_t dropped = kLinesKept / 10;
    for (size_t k = 0; k < dropped; ++k)
        if (rec.entries[k].open) --rec.open;
    rec.entries.erase(rec.entries.begin(), rec.entries.begin() + long(dropped));
    rec.first_seq += dropped;
    rec.cut = true;
    while (!rec.marks.empty() && rec.marks.front().seq < rec.first_seq) rec.marks.pop_front();
}

const std::vector<uint8_t>& blank_image() {
    static const std::vector<uint8_t> blank(kEepromSize, 0xFF);
    return blank;
}

// From a power-on with the EEPROM as the unit had it, on any unit: a script
// run from its start, or a running unit (the page's console and link); its
// lines as short as the page's console takes them.
const char* const kHeader = "# The session of a running unit. To replay it: psu-sim\n"
                            "# --script FILE, or the page's console or link (its first\n"
                            "# lines put in the EEPROM as the unit had it, the power off).\n";

// The opening: the power off, the EEPROM as `image`, the bench's `lines`,
// and the power on unless the bench had it off.
void write_opening(std::ostream& out, const std::vector<uint8_t>& image,
                   const std::vector<std::string>& lines) {
    out << "power off\neeprom blank\n";
    for (const std::string& line : eeprom_change_lines(image, blank_image())) out << line << "\n";
    bool off = false;
    for (const std::string& line : lines) {
        if (line == "power off") {
            off = true;
            continue;
        }
        out << line << "\n";
    }
    if (!off) out << "power on\n";
}

// The entries from `seq` on, from `t` microseconds, up to now, as lines.
void write_entries(std::ostream& out, uint64_t seq, uint64_t t) {
    for (uint64_t s = std::max(seq, rec.first_seq); s < rec.first_seq + rec.entries.size(); ++s) {
        const Entry& e = rec.entries[size_t(s - rec.first_seq)];
        if (e.at_us > t) out << "wait " << e.at_us - t << "us\n";
        t = std::max(t, e.at_us);
        out << e.line << "\n";
        t = std::max(t, e.open ? now_us_up() : e.end_us);
    }
    uint64_t end = now() / kCyclesPerUs;
    if (end > t) out << "wait " << end - t << "us\n";
    out << "print screen\n";
}

Status write_text(const std::string& path, const std::string& text) {
    std::string reason;
    if (!output_path_ok(path, reason)) return failure(kExitOutputFailed, path + ": " + reason);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return failure(kExitOutputFailed, "cannot write " + path + ": " + system_reason());
    bool written = write_all(fd, text.data(), text.size());
    std::string why = written ? "" : system_reason();
    if (::close(fd) != 0 && written) {
        written = false;
        why = system_reason();
    }
    if (!written) return failure(kExitOutputFailed, "cannot write " + path + ": " + why);
    return {};
}

std::string dated_session_path() {
    char name[64];
    std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    std::strftime(name, sizeof name, "psu-session-%Y%m%d-%H%M%S.psu", &local);
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::current_path(ec);
    return (ec ? std::filesystem::path(name) : dir / name).string();
}

} // namespace

std::vector<std::string> eeprom_change_lines(const std::vector<uint8_t>& image,
                                             const std::vector<uint8_t>& over) {
    constexpr int kPerLine = 16;
    std::vector<std::string> lines;
    for (int from = 0; from + kPerLine <= int(image.size()); from += kPerLine) {
        if (std::equal(image.begin() + from, image.begin() + from + kPerLine, over.begin() + from))
            continue;
        char text[32];
        std::snprintf(text, sizeof text, "eeprom bytes 0x%03X ", from);
        std::string line = text;
        for (int k = from; k < from + kPerLine; ++k) {
            std::snprintf(text, sizeof text, "%02X", image[size_t(k)]);
            line += text;
        }
        lines.push_back(line);
    }
    return lines;
}

void want_session_recording() {
    rec.wanted = true;
}

bool session_recording_wanted() {
    return rec.wanted || rec.on;
}

void record_session_to(const std::string& path) {
    rec.file = path;
    rec.wanted = !path.empty() || rec.wanted;
}

void begin_session(bool always) {
    rec.on = always || rec.wanted;
    rec.unit = always;
    rec.entries.clear();
    rec.first_seq = 0;
    rec.open = 0;
    rec.cut = false;
    rec.bench.clear();
    rec.marks.clear();
    rec.start_image.clear();
    if (!rec.on) return;
    rec.begin_us = now() / kCyclesPerUs;
    rec.start_image = eeprom_image();
    rec.marks.push_back({0, rec.begin_us, rec.start_image, {}, true});
}

bool session_recording() {
    return rec.on;
}

void record_action(uint64_t at_us, const std::string& line) {
    if (!rec.on) return;
    mark_if_due();
    keep({at_us, at_us, line, false});
}

bool acts_on_unit(const std::string& line) {
    std::string word = first_word(line);
    if (word.empty()) return false;
    for (const char* other : kNotKept)
        if (word == other) return false;
    return true;
}

uint64_t record_line_begin(const std::string& line) {
    if (!rec.on || !acts_on_unit(line)) return 0;
    // the running unit keeps its power switch itself, whoever switched it
    if (rec.unit && first_word(line) == "power") return 0;
    mark_if_due();
    uint64_t at = now_us_up();
    keep({at, at, line, true});
    return rec.first_seq + rec.entries.size(); // the entry's sequence number + 1
}

void record_line_end(uint64_t id) {
    if (id == 0 || id <= rec.first_seq || id > rec.first_seq + rec.entries.size()) return;
    Entry& e = rec.entries[size_t(id - 1 - rec.first_seq)];
    if (!e.open) return;
    e.open = false;
    e.end_us = now_us_up();
    --rec.open;
}

std::string session_script_text() {
    std::ostringstream out;
    out << kHeader;
    if (rec.cut) out << "# (the session was long: its first lines are not kept)\n";
    write_opening(out, rec.start_image, {});
    write_entries(out, rec.first_seq, rec.begin_us);
    return out.str();
}

std::string session_ring_text() {
    if (rec.marks.empty()) return session_script_text(); // cut past every mark
    // the newest power-on at least a ring's length back, else the newest
    // mark that far back, else the oldest
    uint64_t at = now() / kCyclesPerUs;
    const Mark* from = &rec.marks.front();
    const Mark* power_on = nullptr;
    for (const Mark& m : rec.marks) {
        if (m.at_us + kRingSeconds * kUs > at) continue;
        from = &m;
        if (m.power_on) power_on = &m;
    }
    if (power_on) from = power_on;
    std::ostringstream out;
    out << kHeader;
    if (from->seq > 0) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "# Its last minutes, from %s at %.3f s,\n"
                      "# the EEPROM and the bench as they were then.\n",
                      from->power_on ? "the power-on" : "a moment", double(from->at_us) / 1e6);
        out << text;
    }
    write_opening(out, from->image, from->bench);
    write_entries(out, from->seq, from->at_us);
    return out.str();
}

Status write_session_ring(const std::string& path, std::string& written) {
    written = path.empty() ? dated_session_path() : path;
    return write_text(written, session_ring_text());
}

Status finish_session_record() {
    if (rec.file.empty() || !rec.on) return {};
    std::string path = rec.file;
    rec.file.clear(); // once
    Status done = write_text(path, session_script_text());
    if (!done.ok()) done.message = "--record: " + done.message;
    return done;
}

} // namespace sim

namespace sim {

// `record [FILE]`: the ring written out. Without FILE (the debugger's and
// the terminal's form) the program names the file and says where it went.
void register_record_commands() {
    command_usage("record", "record [FILE]",
                  "the session's last minutes as a script that replays them (default "
                  "psu-session-DATE-TIME.psu, its path printed)");
    add_command("record", [](const Args& a, Step& s, std::string& exp) {
        exp = "nothing, or the name of a file that can be written";
        if (a.size() > 1) return false;
        std::string reason;
        if (a.size() == 1 && !output_path_ok(a[0], reason)) {
            exp += " (" + a[0] + ": " + reason + ")";
            return false;
        }
        want_session_recording();
        std::string path = a.empty() ? "" : a[0];
        int line = s.line;
        s.act = [path, line] {
            std::string written;
            Status done = write_session_ring(path, written);
            if (!path.empty()) {
                if (!done.ok())
                    fail_output("line " + std::to_string(line) + ": record: " + done.message);
                return;
            }
            report() << (done.ok() ? "record: the session's last minutes in " + written
                                   : "record: " + done.message)
                     << "\n";
        };
        return true;
    });
}

} // namespace sim

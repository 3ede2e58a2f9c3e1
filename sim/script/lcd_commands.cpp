// Script commands of the LCD: the screen as text and as a picture, the
// frames on the link, the controller's status.
#include <cstdio>
#include <sstream>

#include "sim/ground/files.h"
#include "sim/ground/status.h"
#include "sim/host/output_failure.h"
#include "sim/models/lcd_controller.h"
#include "sim/outputs/lcd_text.h"
#include "sim/outputs/png.h"
#include "sim/script/runner.h"

namespace sim {
namespace {

// Sets the message before the test, so a caller can return false at once. On success the message
// has no meaning.
bool nothing_after(const Args& args, std::string& expected) {
    expected = "nothing after the command";
    return args.empty();
}

std::string status_text() {
    // One copy of the status is taken, so the whole line describes the same moment.
    LcdStatus s = lcd_status();
    std::ostringstream out;
    out << "lcd page=" << s.page << " column=" << s.column << " unknown=" << s.unknown_commands;
    if (!s.last_unknown.empty()) {
        out << " last=";
        // Codes are two-digit hex joined by commas: 0x0A and 0xFF give "last=0A,FF". The field is
        // left out when there are none.
        for (size_t k = 0; k < s.last_unknown.size(); ++k) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%02X", s.last_unknown[k]);
            out << (k ? "," : "") << hex;
        }
    }
    out << '\n';
    return out.str();
}

// One line a page that shows anything: its text, its big digits, and what
// the text says in English where that differs.
std::string lcd_text_report() {
    std::ostringstream out;
    for (const LcdTextLine& line : lcd_text_lines()) {
        out << "page " << line.page << ": \"" << line.small << '"';
        if (!line.big.empty()) out << " big=" << line.big;
        std::string english = lcd_text_in_english(line.small);
        // The translation is printed only where it differs, so a page already in English does not
        // appear twice.
        if (english != line.small) out << " english=\"" << english << '"';
        out << '\n';
    }
    // A blank display gets a line of its own, so that it cannot be mistaken for a command that
    // printed nothing.
    if (out.str().empty()) out << "(a blank screen)\n";
    return out.str();
}

} // namespace

void register_lcd_commands() {
    command_usage("print screen", "print screen",
                  "the display memory: 72 lines of 96, '#' lit, '.' dark");
    add_command("print screen", [](const Args& a, Step& s, std::string& exp) {
        if (!nothing_after(a, exp)) return false;
        // The screen is read inside act, so it is the one shown when the step runs and not when
        // the line was parsed.
        s.act = [] { report() << lcd_screen_text(); };
        return true;
    });
    command_usage("print text", "print text",
                  "the LCD's text, page by page, read with the firmware's fonts, and in English");
    add_command("print text", [](const Args& a, Step& s, std::string& exp) {
        if (!nothing_after(a, exp)) return false;
        s.act = [] { report() << lcd_text_report(); };
        return true;
    });
    command_usage("print frames", "print frames",
                  "the LCD frames since the last print frames, in hex");
    add_command("print frames", [](const Args& a, Step& s, std::string& exp) {
        if (!nothing_after(a, exp)) return false;
        // This call belongs to parsing and not to act: logging that began with the step would miss
        // the frames sent before it.
        lcd_log_frames(); // from the start of the run
        s.act = [] {
            // The count is read before the frames are taken, and its line is printed first because
            // the dropped frames came before those that follow.
            uint64_t dropped = lcd_frames_dropped();
            std::vector<uint16_t> frames = lcd_take_frames();
            if (dropped) report() << "# " << dropped << " earlier frames dropped\n";
            report() << lcd_frames_text(frames);
        };
        return true;
    });
    command_usage("print lcd", "print lcd",
                  "the LCD controller's page, column and unknown commands");
    add_command("print lcd", [](const Args& a, Step& s, std::string& exp) {
        if (!nothing_after(a, exp)) return false;
        s.act = [] { report() << status_text(); };
        return true;
    });
    command_usage("png", "png FILE", "the screen as a PNG picture");
    add_command("png", [](const Args& a, Step& s, std::string& exp) {
        exp = "the name of a PNG file that can be written";
        if (a.size() != 1) return false;
        // checked now, created only when the step runs
        std::string reason;
        // A path that cannot be used is refused while the script is read. The write can still fail
        // later, for instance on a full disk, so act checks its result again.
        if (!output_path_ok(a[0], reason)) {
            exp += " (" + a[0] + ": " + reason + ")";
            return false;
        }
        // Copied because the arguments and the step are only references here, while the closure
        // runs after this parser has returned.
        std::string path = a[0];
        int line = s.line;
        s.act = [path, line] {
            std::string why;
            // A failed write goes to fail_output with the script line, apart from the failed
            // expectations about the unit.
            if (!write_lcd_png(path, why))
                fail_output("line " + std::to_string(line) + ": png: cannot write " + path + ": " +
                            why);
        };
        return true;
    });
}

} // namespace sim

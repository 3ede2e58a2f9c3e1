// The interactive front end: the unit in a terminal, a window onto the
// running unit (sim/unit/unit.h), which paces it to the wall clock. The terminal
// waits on the keyboard while the unit is ahead, turns key presses into the
// unit's controls and redraws the LCD and the side panel.
#include "sim/windows/terminal.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <langinfo.h>
#include <string>

#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <curses.h>

#include "sim/ground/status.h"
#include "sim/models/lcd_controller.h"
#include "sim/outputs/png.h"
#include "sim/script/session_record.h"
#include "sim/unit/unit.h"
#include "sim/windows/key_map.h"
#include "sim/windows/windows.h"

namespace sim {

// A relative XDG_DATA_HOME is ignored and HOME is tried instead; the directory is only named here,
// not created.
std::string default_eeprom_path() {
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && *data == '/') return std::string(data) + "/psu-sim/eeprom.bin";
    const char* home = std::getenv("HOME");
    if (home && *home) return std::string(home) + "/.local/share/psu-sim/eeprom.bin";
    return "";
}

namespace {

using std::chrono::milliseconds;

// How often the terminal is redrawn.
constexpr auto kRedraw = milliseconds(40);

constexpr int kPanelWidth = 29;
// Must equal the number of help rows in draw_frame(), because layout_for() reserves this many
// lines under the LCD.
constexpr int kHelpRows = 4;

// ---- the terminal ------------------------------------------------------

volatile std::sig_atomic_t stop_signal = 0;
bool curses_active = false;

// Reached from atexit, from the signal handlers and as the window's close step, so it may run more
// than once. The flag is cleared before endwin(), which makes later calls do nothing.
void restore_terminal() {
    if (!curses_active) return;
    curses_active = false;
    endwin();
}

// The first signal only records its number, and serve() then ends the run in order. A second one,
// of whichever of the four kinds, gives the terminal back and lets the default action end the
// process.
void on_stop_signal(int sig) {
    if (stop_signal != 0) { // asked twice: the front end is stuck, leave now
        restore_terminal();
        std::signal(sig, SIG_DFL);
        std::raise(sig);
    }
    stop_signal = sig;
}

// Raising the signal again under its default action keeps the true cause of death visible to the
// parent process.
void on_crash_signal(int sig) {
    restore_terminal(); // best effort: the program is going down anyway
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void install_signal_handlers() {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) std::signal(sig, on_stop_signal);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) std::signal(sig, on_crash_signal);
}

// Only the character set comes from the environment: numbers are written as
// everywhere else ("0.16 V" under any LANG).
bool utf8_locale() {
    std::setlocale(LC_CTYPE, "");
    if (std::string(nl_langinfo(CODESET)) == "UTF-8") return true;
    // Terminals speak UTF-8 nearly everywhere; the C locale just does not say so.
    return std::setlocale(LC_CTYPE, "C.UTF-8") && std::string(nl_langinfo(CODESET)) == "UTF-8";
}

// Numbering starts at 1 because curses keeps pair 0 for the terminal's default colours.
enum Pair { kGlass = 1, kLit = 2 };

// The checks run before curses takes over the screen, so their messages reach an ordinary
// terminal. The locale must also be set before newterm(), as curses relies on it to handle wide
// characters.
bool start_terminal(std::string& error) {
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        error = "the interactive mode needs a terminal (or run a script with --script FILE)";
        return false;
    }
    if (!utf8_locale()) {
        error = "the interactive mode needs a UTF-8 locale";
        return false;
    }
    install_signal_handlers();
    // newterm() is used because it reports failure by returning null, where initscr() would end
    // the program itself.
    if (!newterm(nullptr, stdout, stdin)) {
        error = "cannot drive this terminal (TERM?)";
        return false;
    }
    curses_active = true;
    std::atexit(restore_terminal);
    // The later code leans on these modes: nonl() lets Enter arrive as '\r', keypad() turns escape
    // sequences into single key codes, and nodelay() makes get_wch() return ERR when no input
    // waits, which ends the loop in read_keyboard(). The short escape delay keeps a lone Esc from
    // holding up input.
    cbreak();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    set_escdelay(25);
    curs_set(0);
    if (has_colors()) {
        start_color();
        use_default_colors();
        // Dark dots on pale glass.
        if (COLORS >= 256)
            init_pair(kGlass, 16, 187);
        else
            init_pair(kGlass, COLOR_BLACK, COLOR_WHITE);
        init_pair(kLit, COLOR_BLACK, COLOR_YELLOW);
    }
    return true;
}

// ---- the front end -----------------------------------------------------

struct Layout {
    bool fits = false;
    LcdScale scale = LcdScale::Braille;
    int lcd_w = 0, lcd_h = 0; // the LCD in characters, inside its frame
    int panel_x = 0, help_y = 0;
};

// Tries the scales from largest to smallest and takes the first that fits beside the panel and
// above the help. A picture 48 characters wide needs 48 + 2 for the frame + 1 gap + 29 = 80
// columns, and its panel starts at column 51. If none fits, `fits` stays false and draw() shows a
// message instead.
Layout layout_for(int cols, int rows) {
    Layout l;
    for (LcdScale s : {LcdScale::FullBlock, LcdScale::HalfBlock, LcdScale::Braille}) {
        int w = lcd_text_columns(s), h = lcd_text_rows(s);
        if (cols >= w + 2 + 1 + kPanelWidth && rows >= h + 2 + kHelpRows) {
            l.fits = true;
            l.scale = s;
            l.lcd_w = w;
            l.lcd_h = h;
            l.panel_x = w + 3;
            l.help_y = h + 2;
            break;
        }
    }
    return l;
}

// Copies code point by code point, which relies on wchar_t holding a whole one, as it does on
// Linux.
std::wstring wide(const std::u32string& s) {
    return std::wstring(s.begin(), s.end());
}

// The terminal as a window onto the running unit.
class TerminalWindow : public UnitWindow {
public:
    // Curses must be running by now, since relayout() asks it for the screen's size and draws the
    // frame.
    explicit TerminalWindow(std::string program) : program_(std::move(program)) { relayout(); }

    // Spends the time up to `until` on keys and redraws. The keyboard is read once before the
    // loop, so presses still count when `until` has already passed and the loop doesn't run.
    void serve(Unit& unit, WallTime until) override {
        unit_ = &unit;
        read_keyboard();
        WallTime wall;
        while (!unit.stopping() && (wall = WallClock::now()) < until) {
            if (wall - last_draw_ >= kRedraw) draw(wall);
            // The cast drops fractions, so 1 ms is added: with 0.4 ms left poll() waits 1 ms
            // instead of returning at once and spinning. The cap of 40 ms brings the loop back in
            // time for the next redraw.
            auto left = std::chrono::duration_cast<milliseconds>(until - wall).count() + 1;
            if (left > kRedraw.count()) left = kRedraw.count();
            pollfd in{STDIN_FILENO, POLLIN, 0};
            if (poll(&in, 1, int(left)) > 0) {
                // A dead terminal would make each later poll() return at once, so the run ends
                // here.
                if (in.revents & (POLLHUP | POLLERR | POLLNVAL)) return terminal_gone(unit);
                read_keyboard();
            }
            // A signal interrupts poll(), which then returns -1 and falls through to this test.
            if (stop_signal) return terminal_gone(unit);
        }
        // Catches a signal that came when the loop had ended or had not run at all.
        if (stop_signal) terminal_gone(unit);
    }

    // The terminal has hung up (or we are told to stop): what it held goes up
    // with it.
    static void terminal_gone(Unit& unit) {
        unit.release_keys();
        unit.quit();
    }

    // Shares last_draw_ with serve(), so both together redraw at most once per 40 ms, apart from
    // the redraw that relayout() forces.
    void show(Unit& unit, WallTime wall) override {
        unit_ = &unit;
        if (wall - last_draw_ >= kRedraw) draw(wall);
    }

private:
    // ---- keys and bench controls

    void read_keyboard() {
        wint_t ch;
        int kind;
        // Takes all waiting input. The kind must be tested because key codes and characters
        // overlap: 259 is the curses code of the up arrow and also the character U+0103.
        while ((kind = get_wch(&ch)) != ERR) {
            if (kind == KEY_CODE_YES)
                function_key(int(ch));
            else
                character_key(ch);
        }
    }

    // The terminal's keys as the key map names them.
    void function_key(int k) {
        switch (k) {
        case KEY_UP:
            return key(kTermUp);
        case KEY_DOWN:
            return key(kTermDown);
        case KEY_PPAGE:
            return key(kTermPageUp);
        case KEY_RIGHT:
            return key(kTermRight);
        case KEY_NPAGE:
            return key(kTermPageDown);
        case KEY_LEFT:
            return key(kTermLeft);
        case KEY_ENTER:
            return key(kTermEnter);
        case KEY_RESIZE:
            relayout();
            return;
        default:
            return;
        }
    }

    void character_key(wint_t c) { key(int(c)); }

    // What the key map binds the key to.
    void key(int k) {
        const KeyBinding* binding = binding_of(k);
        if (!binding) return;
        Unit& u = *unit_;
        switch (binding->does) {
        case KeyDoes::UnitKey:
            return u.terminal_key(binding->arg);
        case KeyDoes::LoadOpen:
            return u.set_load_open();
        case KeyDoes::LoadPreset:
            return u.load_preset(binding->arg);
        case KeyDoes::LoadStep:
            return u.step_load(binding->arg);
        case KeyDoes::HeatsinkBy:
            return u.heatsink_by(binding->arg);
        case KeyDoes::HeatsinkModel:
            return u.heatsink_model();
        case KeyDoes::SavePulse:
            return u.save_line_pulse();
        case KeyDoes::SaveToggle:
            return u.toggle_save_line();
        case KeyDoes::PowerCycle:
            return u.power_cycle(false);
        case KeyDoes::PowerCycleEnter:
            return u.power_cycle(true);
        case KeyDoes::Picture:
            return screenshot();
        case KeyDoes::SessionRing:
            return session_ring();
        case KeyDoes::PanelView:
            screen_view_ = !screen_view_;
            return;
        case KeyDoes::Quit:
            return u.quit();
        case KeyDoes::Redraw:
            clearok(curscr, TRUE);
            return;
        }
    }

    // The path is kept on failure too, so that the panel can show which file could not be written.
    void screenshot() {
        shot_path_ = screenshot_path();
        std::string why;
        shot_note_ = write_lcd_png(shot_path_, why) ? "picture written:"
                                                    : "cannot write picture (" + why + "):";
        screen_view_ = false; // where the note is
    }

    // The ring's file, told where the picture's note is.
    void session_ring() {
        Status written = write_session_ring("", shot_path_);
        shot_note_ = written.ok() ? "last minutes written:" : "cannot write the session:";
        if (!written.ok()) shot_path_ = written.message;
        screen_view_ = false;
    }

    // ---- drawing

    void relayout() {
        // The frame and help are drawn only here, and draw() leaves them alone. Resetting
        // last_draw_ puts the last redraw far in the past, so the next check in serve() or show()
        // draws without delay.
        int rows, cols;
        getmaxyx(stdscr, rows, cols);
        layout_ = layout_for(cols, rows);
        erase();
        if (layout_.fits) draw_frame();
        last_draw_ = {};
    }

    void draw_frame() {
        mvaddch(0, 0, ACS_ULCORNER);
        mvhline(0, 1, ACS_HLINE, layout_.lcd_w);
        mvaddch(0, layout_.lcd_w + 1, ACS_URCORNER);
        mvvline(1, 0, ACS_VLINE, layout_.lcd_h);
        mvvline(1, layout_.lcd_w + 1, ACS_VLINE, layout_.lcd_h);
        mvaddch(layout_.lcd_h + 1, 0, ACS_LLCORNER);
        mvhline(layout_.lcd_h + 1, 1, ACS_HLINE, layout_.lcd_w);
        mvaddch(layout_.lcd_h + 1, layout_.lcd_w + 1, ACS_LRCORNER);
        std::vector<std::string> legend = key_legend();
        for (int r = 0; r < kHelpRows && r < int(legend.size()); ++r)
            mvaddstr(layout_.help_y + r, 0, legend[size_t(r)].c_str());
    }

    // Needs unit_, which serve() and show() set before they call it. With a layout that fits
    // nothing is erased as a whole; each part overwrites its own cells.
    void draw(WallTime wall) {
        last_draw_ = wall;
        if (!layout_.fits) {
            erase();
            mvaddstr(0, 0, (program_ + " needs a terminal of at least 80 x 24; q quits").c_str());
            refresh();
            return;
        }
        UnitReadout r = unit_->readout();
        draw_lcd(r);
        draw_panel(r);
        refresh();
    }

    void draw_lcd(const UnitReadout& r) {
        auto rows = lcd_rows(layout_.scale, [&r](int x, int y) {
            return r.powered && lcd_pixel(x, y); // unpowered glass shows nothing
        });
        attron(COLOR_PAIR(kGlass));
        // Row 0 and column 0 belong to the frame, so the picture starts at 1, 1.
        for (size_t k = 0; k < rows.size(); ++k) mvaddwstr(int(k) + 1, 1, wide(rows[k]).c_str());
        attroff(COLOR_PAIR(kGlass));
        if (!r.halted_at.empty()) {
            std::string note = " halted at " + r.halted_at + " ";
            attron(COLOR_PAIR(kLit) | A_BOLD);
            // Cut to the LCD's width so that a long place name can't run over the frame.
            mvaddnstr(1, 1, note.c_str(), layout_.lcd_w);
            attroff(COLOR_PAIR(kLit) | A_BOLD);
        }
    }

    int panel_width() const { return std::max(kPanelWidth, COLS - layout_.panel_x); }

    // The firmware's screen number, as the state items give it.
    int current_screen() const {
        for (const auto& [name, value] : unit_->state_items())
            if (long long reg = 0; name == "reg" && parse_int(value, reg)) return int(reg);
        return 0;
    }

    // Clears to the end of the line first, so a shorter value leaves no remains of a longer one.
    // The value starts at column 10 of the panel, so a label of ten or more characters runs into
    // it.
    void panel_line(int row, const std::string& label, const std::string& value, bool lit = false) {
        int x = layout_.panel_x;
        move(row, x);
        clrtoeol();
        mvaddstr(row, x, label.c_str());
        if (lit) attron(COLOR_PAIR(kLit) | A_BOLD);
        mvaddstr(row, x + 10, value.c_str());
        if (lit) attroff(COLOR_PAIR(kLit) | A_BOLD);
    }

    // The bench's readouts and, below them, the screen's legend and text
    // where there is room (224 x 78), the legend alone where only it fits
    // (128 x 42); Tab shows the screen's whole account instead.
    void draw_panel(const UnitReadout& r) {
        int rows = layout_.help_y;
        std::vector<std::string> screen = screen_panel_lines(current_screen(), panel_width() - 1);
        std::vector<std::string> shot = picture_lines();
        // The readouts take at least 17 rows. A picture note of 3 lines starts at row 17 and
        // raises that to 20.
        int bench_rows = std::max(kSettingsRow + 2, kPictureRow + int(shot.size()));
        bool both = bench_rows + 1 + int(screen.size()) <= rows;
        // where only the legend fits below the readouts, the text is Tab's
        size_t legend =
            size_t(std::find(screen.begin(), screen.end(), kLcdTextHeading) - screen.begin());
        // The 2 extra rows are the blank line above the legend and the Tab hint below it.
        bool legend_fits = bench_rows + 2 + int(legend) <= rows;
        if (!both && legend_fits && !screen_view_) {
            screen.resize(legend);
            screen.push_back("Tab: the LCD's text");
        }
        // Counts the rows filled so far. The last loop blanks the rest down to the help, since
        // text from a longer screen would otherwise stay there.
        int row = 0;
        if (both || !screen_view_) {
            draw_bench(r, shot, rows);
            row = std::min(rows, bench_rows);
            if (both || legend_fits) panel_text(row++, "");
        }
        if (both || legend_fits || screen_view_)
            for (size_t k = 0; k < screen.size() && row < rows; ++k) panel_row(row++, screen[k]);
        while (row < rows) panel_row(row++, "");
    }

    // The note of the last picture and its whole path, wrapped.
    std::vector<std::string> picture_lines() const {
        // Empty until the first picture is asked for, which leaves the panel's rows to the
        // settings.
        if (shot_note_.empty()) return {};
        std::vector<std::string> lines = wrap_text(shot_path_, panel_width() - 1);
        lines.insert(lines.begin(), shot_note_);
        return lines;
    }

    // The readouts fill rows 0 to 14, the settings heading and path follow on 15 and 16, and the
    // picture's note comes after them.
    static constexpr int kSettingsRow = 15, kPictureRow = 17;

    void draw_bench(const UnitReadout& r, const std::vector<std::string>& shot, int rows) {
        char buf[64];
        const PowerReadout& p = r.power;
        std::snprintf(buf, sizeof buf, "x%g  t %.1f s", r.speed, r.seconds);
        panel_line(0, program_.c_str(), buf);
        panel_line(1, "", r.behind ? "behind real time" : "", r.behind);
        std::snprintf(buf, sizeof buf, "%.2f V  %.3f A", p.vout_mv / 1000.0, p.iout_ma / 1000.0);
        panel_line(2, "output", buf);
        // With the output off or no load connected, the row for the regulating mode stays blank.
        bool regulating = r.out_switch && !p.load_open;
        panel_line(3, "", !regulating ? "" : p.cc_mode ? "constant current" : "constant voltage");
        panel_line(4, "switch", r.out_switch ? "on" : "off");
        panel_line(5, "load", p.load_open ? "open" : format_ohms(p.load_ohms));
        std::snprintf(buf, sizeof buf, "%.1f \u00b0C%s", p.heatsink_c,
                      r.heatsink_forced ? " forced" : "");
        panel_line(6, "heatsink", buf);
        panel_line(7, "fan", p.fan_on ? "on" : "off", p.fan_on);
        const GeneratorReadout& g = r.generator;
        if (!g.on)
            panel_line(8, "generator", "off");
        else if (g.steady)
            panel_line(8, "generator", g.level ? "steady high" : "steady low");
        else
            panel_line(8, "generator", format_frequency(g.hz));
        // The setting and what the pin does with it are two numbers: say which is which.
        std::snprintf(buf, sizeof buf, "duty (set) %lld %%", r.duty_set);
        panel_line(9, "", g.on ? buf : "");
        std::snprintf(buf, sizeof buf, "high (pin) %.1f %%", g.duty_pct);
        panel_line(10, "", g.on ? buf : "");
        panel_line(11, "beeper", r.beeping ? "\u266a beep" : "-", r.beeping);
        std::snprintf(buf, sizeof buf, "%s%u writes", r.eeprom_writing ? "writing, " : "",
                      unsigned(r.eeprom_writes));
        panel_line(12, "EEPROM", buf, r.eeprom_writing);
        panel_line(13, "save line", r.save_line_high ? "high" : "low", !r.save_line_high);
        panel_line(14, "power", r.powered ? "on" : "off", !r.powered);
        // A long path of a picture takes the settings' rows while it shows.
        int first = std::max(kSettingsRow, std::min(kPictureRow, rows - int(shot.size())));
        if (first > kSettingsRow) {
            panel_line(kSettingsRow, "settings", "");
            panel_text(kSettingsRow + 1, r.eeprom_path.empty() ? "(not kept)" : r.eeprom_path);
        }
        for (size_t k = 0; k < shot.size() && first + int(k) < rows; ++k)
            panel_row(first + int(k), shot[k]);
    }

    // A line of the panel as it is (it fits).
    void panel_row(int row, const std::string& text) {
        move(row, layout_.panel_x);
        clrtoeol();
        mvaddstr(row, layout_.panel_x, text.c_str());
    }

    // A line of the panel that may be longer than the panel: its end is kept.
    void panel_text(int row, std::string text) {
        // Sizes are in bytes: of a 40-byte path the last 27 are kept after the ellipsis. Skipping
        // continuation bytes then avoids starting in the middle of a UTF-8 character.
        int room = std::max(0, kPanelWidth - 1);
        if (int(text.size()) > room) {
            size_t from = text.size() - size_t(room - 1);
            while (from < text.size() && (text[from] & 0xC0) == 0x80) ++from; // whole characters
            text = "\u2026" + text.substr(from);
        }
        move(row, layout_.panel_x);
        clrtoeol();
        mvaddstr(row, layout_.panel_x, text.c_str());
    }

    std::string program_;
    Unit* unit_ = nullptr;
    Layout layout_;
    WallTime last_draw_;
    std::string shot_note_, shot_path_; // the last picture of the LCD
    bool screen_view_ = false;          // the panel shows the screen (when not both)
};

} // namespace

// Hands the open, run and close steps to start_window(). Errors come back as a status, and
// exceptions from building or running the unit are turned into one inside the run step.
int run_interactive(const UnitOptions& options) {
    WindowStart terminal;
    terminal.open = [] {
        std::string error;
        return start_terminal(error) ? Status{} : bad_input(error);
    };
    terminal.run = [](const UnitOptions& unit_options) {
        try {
            Unit unit(unit_options);
            TerminalWindow window(program_name());
            int status = unit.run(window);
            return failure(status, unit.failure());
        } catch (const std::exception& e) {
            return bad_input(e.what());
        }
    };
    terminal.close = restore_terminal;
    int status = start_window(options, terminal);
    if (stop_signal) { // end as the signal asked, now that the terminal is back
        std::signal(stop_signal, SIG_DFL);
        std::raise(stop_signal);
    }
    return status;
}

std::string screenshot_path() {
    // The name is precise to a second, so two pictures within one second get the same path.
    char name[64];
    std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    std::strftime(name, sizeof name, "psu-lcd-%Y%m%d-%H%M%S.png", &local);
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::current_path(ec);
    // If the current folder can't be found, the bare name is returned, which is still a relative
    // path.
    return (ec ? std::filesystem::path(name) : dir / name).string();
}

} // namespace sim

// The interactive front end: the unit in a terminal. The firmware runs on
// the substitute board as in the scenario runner; a recurring bench event
// paces virtual time to the wall clock (sleeping on the keyboard while
// ahead), turns key presses into held keys, works the bench controls and
// redraws the LCD and the side panel.
#include "sim/interactive.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <langinfo.h>
#include <string>

#include "core/keys.h"

// The unit's key codes under names of their own: curses takes KEY_UP and the
// others for the terminal's keys.
namespace {
// These must be set above the include of curses.h: here the KEY_ names still come from
// core/keys.h, while below it the same spellings are the terminal's codes. function_key() relies
// on both, matching the curses names and passing on these.
constexpr int kUnitUp = KEY_UP, kUnitStepUp = KEY_STEP_UP, kUnitEnter = KEY_ENTER,
              kUnitStepDown = KEY_STEP_DOWN, kUnitDown = KEY_DOWN, kUnitOutput = KEY_OUTPUT;
}

#ifndef NCURSES_WIDECHAR
// Must be defined before curses.h is read, or get_wch() and mvaddwstr() may stay undeclared.
#define NCURSES_WIDECHAR 1
#endif
#include <curses.h>

#include "sim/clock.h"
#include "sim/cpu.h"
#include "sim/eeprom.h"
#include "sim/eeprom_file.h"
#include "sim/exit_status.h"
#include "sim/lcd.h"
#include "sim/power_stage.h"
#include "sim/scenario.h"

namespace sim {

// An empty result means that no file is kept: run_interactive() then opens none and the panel
// shows "(not kept)".
std::string default_eeprom_path() {
    const char* data = std::getenv("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored and HOME decides; /data gives /data/psu-sim/eeprom.bin.
    if (data && *data == '/') return std::string(data) + "/psu-sim/eeprom.bin";
    const char* home = std::getenv("HOME");
    if (home && *home) return std::string(home) + "/.local/share/psu-sim/eeprom.bin";
    return "";
}

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How often the front end wakes, in wall-clock time.
constexpr auto kSlice = milliseconds(10);
// Also the longest sleep in pace(), so a long wait for the wall clock still redraws about 25 times
// a second.
constexpr auto kRedraw = milliseconds(40);
// Behind the wall clock by more than this, the front end stops catching up.
constexpr auto kMaxLag = milliseconds(200);
// Auto-repeat of a terminal comes every 30-100 ms; presses closer than this
// continue one hold.
constexpr double kRepeatGapSeconds = 0.12;
// The shortest time an indicator stays lit, to be seen at all.
constexpr auto kBeeperLit = milliseconds(150);
constexpr auto kEepromLit = milliseconds(300);
// This and the save pulse are bench time, converted by cycles_of() without the speed: at speed 2
// the half second of power off lasts a quarter of a second on the wall.
constexpr double kPowerOffSeconds = 0.5;
constexpr double kSavePulseSeconds = 0.2;

// panel_line() puts values 10 columns in, which leaves 19 of these for the value.
constexpr int kPanelWidth = 29;
constexpr int kHelpRows = 4;

// ---- the terminal ------------------------------------------------------

volatile std::sig_atomic_t stop_signal = 0;
// True from a successful newterm() to the first restore_terminal(), which leave(), atexit and the
// signal handlers may each call.
bool curses_active = false;

// The flag drops before endwin(), so a signal that arrives during endwin() finds nothing left to
// restore instead of entering it again.
void restore_terminal() {
    if (!curses_active) return;
    curses_active = false;
    endwin();
}

// The first signal is only recorded: pace() sees it and quits in order, so that the EEPROM can
// settle, and leave() raises it again at the end.
void on_stop_signal(int sig) {
    if (stop_signal != 0) { // asked twice: the front end is stuck, leave now
        restore_terminal();
        std::signal(sig, SIG_DFL);
        std::raise(sig);
    }
    stop_signal = sig;
}

// The default action is put back before the signal is raised again, so the process ends with that
// signal's own status instead of coming back here.
void on_crash_signal(int sig) {
    restore_terminal(); // best effort: the program is going down anyway
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void install_signal_handlers() {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) std::signal(sig, on_stop_signal);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) std::signal(sig, on_crash_signal);
}

// Has to run before newterm(), since curses takes its character handling from the locale. The
// fallback changes LC_CTYPE alone and leaves the user's other categories as the environment set
// them.
bool utf8_locale() {
    std::setlocale(LC_ALL, "");
    if (std::string(nl_langinfo(CODESET)) == "UTF-8") return true;
    // Terminals speak UTF-8 nearly everywhere; the C locale just does not say so.
    return std::setlocale(LC_CTYPE, "C.UTF-8") && std::string(nl_langinfo(CODESET)) == "UTF-8";
}

enum Pair { kGlass = 1, kLit = 2 };

// On false, `error` holds the reason and curses has not been started, so the caller can print at
// once. The checks run before anything changes the terminal.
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
    // newterm() returns null for an unusable terminal, where initscr() would end the program
    // before the error could be reported.
    if (!newterm(nullptr, stdout, stdin)) {
        error = "cannot drive this terminal (TERM?)";
        return false;
    }
    curses_active = true;
    std::atexit(restore_terminal);
    cbreak();
    noecho();
    // Without newline translation Enter arrives as '\r'; character_key() takes '\n' as well.
    nonl();
    keypad(stdscr, TRUE);
    // get_wch() then returns ERR when no key is waiting, which is what ends the loop in
    // read_keyboard(). A blocking read would stop virtual time.
    nodelay(stdscr, TRUE);
    // After an Esc byte curses waits this many milliseconds for the rest of a key sequence. Its
    // default of a second would hold up pace() and push it past kMaxLag.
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
    // While false, the other fields keep their defaults and draw() shows only the size message.
    bool fits = false;
    LcdScale scale = LcdScale::Braille;
    int lcd_w = 0, lcd_h = 0; // the LCD in characters, inside its frame
    int panel_x = 0, help_y = 0;
};

// Takes the first scale in the list that leaves room for the frame, a gap, the panel and the help.
// An LCD of 64 by 16 characters would need 64 + 3 + 29 = 96 columns and 16 + 2 + 4 = 22 rows, with
// the panel at column 67 and the help at row 18.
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

std::wstring wide(const std::u32string& s) {
    return std::wstring(s.begin(), s.end());
}

// Runs on one thread: run() enters the firmware or the idle clock, and pace() comes back in from
// there as a bench event. Key handlers called from pace() therefore do not start or stop the
// firmware themselves; they set powered_ or quit_ and ask for a halt, and run() acts once control
// has returned to it.
class Frontend {
public:
    // The slice is at least one cycle, so pace() books itself later than now even at a tiny speed.
    // The repeat gap is scaled by the speed because the terminal repeats in wall time: at speed 2,
    // 0.12 s on the wall are 0.24 s of virtual time. The speed must be above zero, as wall_for()
    // divides by it.
    explicit Frontend(const InteractiveOptions& opt, std::string eeprom_path)
        : speed_(opt.speed), eeprom_path_(std::move(eeprom_path)),
          slice_cycles_(std::max<uint64_t>(
              1,
              uint64_t(kCyclesPerSecond * speed_ * std::chrono::duration<double>(kSlice).count()))),
          hold_(uint64_t(kRepeatGapSeconds * speed_ * kCyclesPerSecond), TICK_RELOAD) {}

    int run() {
        anchor_wall_ = Clock::now();
        anchor_cycle_ = now();
        relayout();
        // The hold learns of each key read by the firmware, which may change what is held or when
        // it ends. The hook captures this object, so both ways out of run() clear it.
        on_keys_read = [this](int code) {
            hold_.read(code, now());
            apply_hold();
        };
        schedule(now(), [this] { pace(); });
        while (!quit_) {
            // A halt left from the round before would stop the firmware at its first board
            // operation.
            clear_halt();
            if (powered_) {
                power_on_and_run();
                // With no halt pending, the firmware came back by itself; that ends the session as
                // a failure.
                if (!halt_pending()) {
                    failure_ = "the firmware's main returned";
                    break;
                }
            } else {
                // Without power only bench events pass the time, pace() among them, until
                // power_cycle() or quit() asks for a halt.
                idle_until(UINT64_MAX);
            }
            if (!output_failure().empty()) { // the EEPROM's file: the unit stops here
                failure_ = output_failure();
                on_keys_read = nullptr;
                return kExitOutputFailed;
            }
        }
        on_keys_read = nullptr;
        eeprom_settle(); // quitting is not a power cut
        if (!output_failure().empty()) {
            failure_ = output_failure();
            return kExitOutputFailed;
        }
        return failure_.empty() ? kExitOk : kExitBadInput;
    }

    const std::string& failure() const { return failure_; }

private:
    // ---- time

    Clock::time_point wall_for(uint64_t cycle) const {
        // Wall time due for a cycle, counted from the anchor pair. At speed 2, four seconds' worth
        // of cycles after the anchor are due two wall seconds after it. The cycle must not lie
        // before the anchor, as the difference is unsigned.
        double seconds = double(cycle - anchor_cycle_) / double(kCyclesPerSecond) / speed_;
        return anchor_wall_ +
               std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    }

    // The recurring bench event.
    void pace() {
        // Booked first, so the chain of slices goes on whatever the keys handled below do.
        schedule(now() + slice_cycles_, [this] { pace(); });
        Clock::time_point target = wall_for(now());
        Clock::time_point wall = Clock::now();
        // At 300 ms behind, both anchors move to the present and the lost time is dropped. At 150
        // ms they stay, and the loop below does not sleep until the firmware has caught up.
        if (wall > target + kMaxLag) { // behind: go on from here, do not rush
            anchor_wall_ = wall;
            anchor_cycle_ = now();
            lagging_until_ = wall + std::chrono::seconds(1);
            target = wall;
        }
        watch_indicators(wall);
        read_keyboard();
        // A pending halt ends the wait, so quitting or a power cycle does not first sleep out the
        // slice.
        while (!halt_pending() && (wall = Clock::now()) < target) {
            if (wall - last_draw_ >= kRedraw) draw(wall);
            // The cast drops the fraction, so one is added: with 0.4 ms left poll() gets 1 and
            // sleeps, where 0 would spin.
            auto left = std::chrono::duration_cast<milliseconds>(target - wall).count() + 1;
            if (left > kRedraw.count()) left = kRedraw.count();
            pollfd in{STDIN_FILENO, POLLIN, 0};
            if (poll(&in, 1, int(left)) > 0) read_keyboard();
            if (stop_signal) quit();
        }
        if (stop_signal) quit();
        // When behind, the loop above does not run at all, and this is the draw that keeps the
        // screen moving.
        if (Clock::now() - last_draw_ >= kRedraw) draw(Clock::now());
    }

    // Looks once a slice. Comparing the counters as well as the present state catches a beep or a
    // write that began and ended between two looks.
    void watch_indicators(Clock::time_point wall) {
        if (chip.beeper_moe || beep_record.beeps != seen_beeps_) {
            seen_beeps_ = beep_record.beeps;
            beeper_lit_until_ = std::max(beeper_lit_until_, wall + kBeeperLit);
        }
        if (eeprom_busy() || eeprom_write_cycles() != seen_writes_) {
            seen_writes_ = eeprom_write_cycles();
            eeprom_lit_until_ = std::max(eeprom_lit_until_, wall + kEepromLit);
        }
    }

    uint64_t cycles_of(double seconds) const { return uint64_t(seconds * kCyclesPerSecond); }

    // ---- keys and bench controls

    void read_keyboard() {
        // Empties the queue in one go. KEY_CODE_YES marks a curses key code; the same number
        // without it is an ordinary character.
        wint_t ch;
        int kind;
        while ((kind = get_wch(&ch)) != ERR) {
            if (kind == KEY_CODE_YES)
                function_key(int(ch));
            else
                character_key(ch);
        }
    }

    void function_key(int k) {
        switch (k) {
        case KEY_UP:
            return device_key(kUnitUp);
        case KEY_DOWN:
            return device_key(kUnitDown);
        case KEY_PPAGE:
        case KEY_RIGHT:
            return device_key(kUnitStepUp);
        case KEY_NPAGE:
        case KEY_LEFT:
            return device_key(kUnitStepDown);
        // The keypad's Enter, where the terminal tells it apart; the main one comes through
        // character_key().
        case KEY_ENTER:
            return device_key(kUnitEnter);
        case KEY_RESIZE:
            relayout();
            return;
        default:
            return;
        }
    }

    void character_key(wint_t c) {
        switch (c) {
        case '\r':
        case '\n':
            return device_key(kUnitEnter);
        case 'o':
        case 'O':
        case ' ':
            return device_key(kUnitOutput);
        // last_load_ is left alone, so that + or - can bring the load back from open.
        case '0':
            set_load_open();
            return;
        case '+':
        case '=':
            return step_load(+1);
        case '-':
        case '_':
            return step_load(-1);
        case 't':
            return heatsink_by(+5);
        case 'T':
            return heatsink_by(-5);
        case 'm':
            heatsink_forced_ = false;
            release_heatsink();
            return;
        case 's':
            return save_line_pulse();
        case 'S':
            inputs.save_line = !inputs.save_line;
            return;
        case 'p':
            return power_cycle(false);
        case 'i':
            return power_cycle(true);
        case 'q':
        case 'Q':
            return quit();
        case 12: // ^L
            clearok(curscr, TRUE);
            return;
        default:
            if (c >= '1' && c <= '6') return load_preset(int(c - '1'));
            return;
        }
    }

    // Keys pressed without power are dropped, so they cannot turn up as held at the next power-on.
    void device_key(int code) {
        if (!powered_) return;
        hold_.press(code, now());
        apply_hold();
    }

    // The keys as the hold has them, and the event that ends the hold.
    void apply_hold() {
        // Called after each change of the hold. It publishes the held keys and keeps at most one
        // release event booked: an unchanged release time keeps the present event, a new one
        // replaces it, and UINT64_MAX means that none is due.
        inputs.keys_held = hold_.held(now());
        uint64_t at = hold_.release_at();
        if (at == release_scheduled_at_) return;
        if (release_event_) cancel(release_event_);
        release_event_ = 0;
        release_scheduled_at_ = at;
        if (at != UINT64_MAX)
            release_event_ = schedule(at, [this] {
                // This event has run, so its id is cleared before apply_hold() could cancel it,
                // and the booked time is reset so that the next hold does not pass for one already
                // booked.
                release_event_ = 0;
                release_scheduled_at_ = UINT64_MAX;
                apply_hold();
            });
    }

    void load_preset(int k) {
        static constexpr double kPresets[] = {2, 5, 10, 20, 100, 1000};
        last_load_ = kPresets[k];
        set_load_ohms(last_load_);
    }

    void step_load(int direction) {
        PowerReadout r = power_readout();
        // From open, either key first restores the last load, 10 ohms at the start, without
        // stepping; the next press steps from there.
        if (!r.load_open) last_load_ = next_load_step(r.load_ohms, direction);
        set_load_ohms(last_load_);
    }

    void heatsink_by(double delta) {
        // Rounded first, so forced values are whole degrees: 27.4 goes to 27 and then 32. The
        // limits hold afterwards, so 148 + 5 gives 150.
        double t = std::round(power_readout().heatsink_c) + delta;
        t = std::clamp(t, -50.0, 150.0);
        heatsink_forced_ = true;
        force_heatsink(t);
    }

    void save_line_pulse() {
        inputs.save_line = 0;
        schedule(now() + cycles_of(kSavePulseSeconds), [] { inputs.save_line = 1; });
    }

    // Runs inside pace(): power_off() makes the firmware stop at its next board operation, run()
    // then finds powered_ false and idles, and the event booked here restores power and ends the
    // idling. Presses during the off time are ignored.
    void power_cycle(bool holding_enter) {
        if (!powered_ || power_cycle_pending_) return;
        power_cycle_pending_ = true;
        powered_ = false;
        // Released here so that a key held at the switch-off is not still down when the firmware
        // starts again.
        hold_.release();
        apply_hold();
        power_off();
        schedule(now() + cycles_of(kPowerOffSeconds), [this, holding_enter] {
            power_cycle_pending_ = false;
            powered_ = true;
            if (holding_enter) { // held until the start-up has read it
                hold_.press(kUnitEnter, now());
                apply_hold();
            }
            request_halt(); // leave the idle clock; the firmware starts
        });
    }

    void quit() {
        quit_ = true;
        request_halt();
    }

    // ---- drawing

    void relayout() {
        int rows, cols;
        getmaxyx(stdscr, rows, cols);
        layout_ = layout_for(cols, rows);
        erase();
        if (layout_.fits) draw_frame();
        // Puts the last draw far in the past, so the next check in pace() draws at once.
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
        const char* help[kHelpRows] = {
            "Unit  \u2191 Up  \u2193 Down  PgUp/\u2192 Step-up  PgDn/\u2190 Step-down  "
            "Enter  o Output",
            "Load  0 open  1-6 2/5/10/20/100/1k \u03a9  +/- E24 step  Heatsink t/T \u00b15 "
            "\u00b0C m model",
            "Bench s save line low and back  S hold low  p power cycle  i power on with Enter",
            "      q quit"};
        for (int r = 0; r < kHelpRows; ++r) mvaddstr(layout_.help_y + r, 0, help[r]);
    }

    void draw(Clock::time_point wall) {
        last_draw_ = wall;
        if (!layout_.fits) {
            erase();
            mvaddstr(0, 0, "psu-sim needs a terminal of at least 80 x 24; q quits");
            refresh();
            return;
        }
        draw_lcd();
        draw_panel(wall);
        refresh();
    }

    void draw_lcd() {
        auto rows = lcd_rows(layout_.scale, [this](int x, int y) {
            return powered_ && lcd_pixel(x, y); // unpowered glass shows nothing
        });
        attron(COLOR_PAIR(kGlass));
        for (size_t r = 0; r < rows.size(); ++r) mvaddwstr(int(r) + 1, 1, wide(rows[r]).c_str());
        attroff(COLOR_PAIR(kGlass));
    }

    // Clears to the end of the row first, or a shorter value would leave the tail of the old one.
    // This works because the panel is the rightmost thing on its rows.
    void panel_line(int row, const std::string& label, const std::string& value, bool lit = false) {
        int x = layout_.panel_x;
        move(row, x);
        clrtoeol();
        mvaddstr(row, x, label.c_str());
        if (lit) attron(COLOR_PAIR(kLit) | A_BOLD);
        mvaddstr(row, x + 10, value.c_str());
        if (lit) attroff(COLOR_PAIR(kLit) | A_BOLD);
    }

    void draw_panel(Clock::time_point wall) {
        char buf[64];
        PowerReadout p = power_readout();
        std::snprintf(buf, sizeof buf, "x%g  t %.1f s", speed_, double(now()) / kCyclesPerSecond);
        panel_line(0, "psu-sim", buf);
        bool behind = wall < lagging_until_;
        panel_line(1, "", behind ? "behind real time" : "", behind);
        std::snprintf(buf, sizeof buf, "%.2f V  %.3f A", p.vout_mv / 1000.0, p.iout_ma / 1000.0);
        panel_line(2, "output", buf);
        // The regulation mode is shown only with the output on and a load connected; otherwise the
        // row is blanked.
        bool regulating = chip.out_switch && !p.load_open;
        panel_line(3, "", !regulating ? "" : p.cc_mode ? "constant current" : "constant voltage");
        panel_line(4, "switch", chip.out_switch ? "on" : "off");
        panel_line(5, "load", p.load_open ? "open" : format_ohms(p.load_ohms));
        std::snprintf(buf, sizeof buf, "%.1f \u00b0C%s", p.heatsink_c,
                      heatsink_forced_ ? " forced" : "");
        panel_line(6, "heatsink", buf);
        panel_line(7, "fan", p.fan_on ? "on" : "off", p.fan_on);
        GeneratorReadout g = generator_readout(chip);
        // Each of the three cases writes both rows, so no duty figure stays behind from an earlier
        // state.
        if (!g.on) {
            panel_line(8, "generator", "off");
            panel_line(9, "", "");
        } else if (g.steady) {
            panel_line(8, "generator", g.level ? "steady high" : "steady low");
            panel_line(9, "", "");
        } else {
            panel_line(8, "generator", format_frequency(g.hz));
            std::snprintf(buf, sizeof buf, "duty %.1f %%", g.duty_pct);
            panel_line(9, "", buf);
        }
        bool beeping = wall < beeper_lit_until_;
        panel_line(10, "beeper", beeping ? "\u266a beep" : "-", beeping);
        bool writing = wall < eeprom_lit_until_;
        std::snprintf(buf, sizeof buf, "%s%u writes", writing ? "writing, " : "",
                      unsigned(eeprom_write_cycles()));
        panel_line(11, "EEPROM", buf, writing);
        panel_line(12, "save line", inputs.save_line ? "high" : "low", !inputs.save_line);
        panel_line(13, "power", powered_ ? "on" : "off", !powered_);
        panel_line(15, "settings", "");
        std::string path = eeprom_path_.empty() ? "(not kept)" : eeprom_path_;
        int room = std::max(0, kPanelWidth - 1);
        if (int(path.size()) > room) {
            // Keeps the end of the path, which tells files apart. With room for 28, a path of 40
            // bytes starts at byte 40 - 27 = 13, and the ellipsis takes the remaining column. The
            // loop below moves on past UTF-8 continuation bytes, so the cut does not split a
            // character.
            size_t from = path.size() - size_t(room - 1);
            while (from < path.size() && (path[from] & 0xC0) == 0x80) ++from; // whole characters
            path = "\u2026" + path.substr(from);
        }
        move(16, layout_.panel_x);
        clrtoeol();
        mvaddstr(16, layout_.panel_x, path.c_str());
    }

    double speed_;
    std::string eeprom_path_;
    uint64_t slice_cycles_;
    KeyHold hold_;
    Layout layout_;
    Clock::time_point anchor_wall_, last_draw_, lagging_until_, beeper_lit_until_,
        eeprom_lit_until_;
    // Belongs with anchor_wall_: the two name the same moment and must be moved together, or
    // wall_for() jumps.
    uint64_t anchor_cycle_ = 0;
    uint32_t seen_beeps_ = 0, seen_writes_ = 0;
    EventId release_event_ = 0;
    uint64_t release_scheduled_at_ = UINT64_MAX;
    bool powered_ = true, quit_ = false, power_cycle_pending_ = false, heatsink_forced_ = false;
    double last_load_ = 10;
    std::string failure_;
};

// The terminal comes back before the message is printed, or the text would go to the curses screen
// and vanish with it. After a stop signal the process ends by that signal, so its parent sees the
// true cause; otherwise the status is returned.
int leave(int status, const std::string& message) {
    restore_terminal();
    if (!message.empty()) std::fprintf(stderr, "psu-sim: %s\n", message.c_str());
    if (stop_signal) { // end as the signal asked, now that the terminal is back
        std::signal(stop_signal, SIG_DFL);
        std::raise(stop_signal);
    }
    return status;
}

} // namespace

// The EEPROM file is opened before curses starts, so a refusal is printed on the plain terminal.
// From start_terminal() on, each way out goes through leave().
int run_interactive(const InteractiveOptions& options) {
    std::string path = options.eeprom.empty() ? default_eeprom_path() : options.eeprom;
    if (!path.empty()) {
        std::error_code ec;
        std::filesystem::path parent = std::filesystem::path(path).parent_path();
        // The error code only keeps this from throwing; the result is left to the opening of the
        // file that follows.
        if (!parent.empty()) std::filesystem::create_directories(parent, ec);
        std::string attach_error;
        if (int refused = eeprom_file_open(path, attach_error); refused != kExitOk) {
            std::fprintf(stderr, "psu-sim: %s\n", attach_error.c_str());
            return refused;
        }
    }
    std::string error;
    // a blank EEPROM's new file goes in place only once the unit can run
    if (!start_terminal(error)) {
        eeprom_file_close();
        return leave(kExitBadInput, error);
    }
    if (!eeprom_file_commit(error)) return leave(kExitOutputFailed, error);
    int status;
    std::string failure;
    try {
        Frontend front(options, path);
        status = front.run();
        // Copied out because the front end is gone when leave() prints it.
        failure = front.failure();
    } catch (const std::exception& e) {
        // An exception is turned into a status here, so that leave() still restores the terminal
        // before the text is shown.
        status = 2;
        failure = e.what();
    }
    return leave(status, failure);
}

} // namespace sim

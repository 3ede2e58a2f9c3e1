// Script commands that check the unit instead of printing it: `expect` on a
// state item, on the whole screen or on a text drawn on it, and `wait until`
// a state item holds. A check that does not hold is reported with its line
// and the run goes on, ending with status 1.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>

#include "sim/ground/files.h"
#include "sim/host/clock.h"
#include "sim/models/lcd_controller.h"
#include "sim/outputs/lcd_text.h"
#include "sim/script/item_meanings.h"
#include "sim/script/runner.h"

namespace sim {
namespace {

// ITEM OP VALUE [TOLERANCE] on a state item.
struct Condition {
    // op holds one of =, !=, <, <=, >, >= or ~, with == already folded into =. value keeps the
    // script's spelling, and text is the condition as the messages quote it.
    std::string item, op, value, text;
    // Both are in the item's counts, not its unit: Uset~5V 1% gives number 500 and tolerance 5.
    double number = 0, tolerance = 0;
    bool numeric = false;
};

// This text also works as a marker: parse_wait_until compares the error with it to tell a
// malformed condition from a more specific complaint, so the messages set elsewhere must differ
// from it.
const char* const kConditionForms =
    "ITEM=VALUE, ITEM!=VALUE, ITEM<VALUE, ITEM<=VALUE, ITEM>VALUE, ITEM>=VALUE or "
    "ITEM~VALUE TOLERANCE";

// The second words of the print commands: "print screen" gives "screen".
std::vector<std::string> print_words() {
    std::vector<std::string> words;
    // rfind with position 0 tests only the start of the name. The bare "print" command has no
    // space after it and so does not list itself.
    for (const std::string& name : command_names())
        if (name.rfind("print ", 0) == 0) words.push_back(name.substr(6));
    return words;
}

// Joins the words of the half-open range [from, to) with single spaces, so that a condition may be
// written with or without spaces around its comparison.
std::string joined(const Args& args, size_t from, size_t to) {
    std::string text;
    for (size_t k = from; k < to; ++k) text += (k > from ? " " : "") + args[k];
    return text;
}

// Writes `expected` only when the name is unknown, so a caller's own message survives a successful
// check.
bool known_item(const std::string& name, std::string& expected) {
    std::vector<std::string> names = state_item_names();
    for (const auto& n : names)
        if (n == name) return true;
    std::string near = nearest_name(name, names);
    expected = "a state item, got '" + name + "'" +
               (near.empty() ? "" : " (did you mean '" + near + "'?)") + "; the items are " +
               name_list(names);
    return false;
}

// The comparison that starts at `at` ("==" reads as "="); its length, 0 for none.
size_t comparison_at(const std::string& text, size_t at, std::string& op) {
    // The two-character comparisons must come before their one-character beginnings: otherwise
    // "<=5" would be read as "<" with the value "=5".
    for (std::string candidate : {"==", "!=", "<=", ">=", "=", "<", ">", "~"})
        if (text.compare(at, candidate.size(), candidate) == 0) {
            op = candidate == "==" ? "=" : candidate;
            return candidate.size();
        }
    return 0;
}

// A tolerance in the item's counts or units, or in percent of the value.
bool tolerance_value(Condition& c, const std::string& text, std::string& expected) {
    if (!text.empty() && text.back() == '%') {
        double percent;
        if (!parse_real(text.substr(0, text.size() - 1), percent) || percent < 0) {
            expected = "a tolerance in percent from 0 up (1%)";
            return false;
        }
        // c.number must be set before this, since the percentage is taken of it: 1% of Uset=5V is
        // 500 * 1 / 100 = 5 counts. The absolute value keeps the tolerance positive for a negative
        // number.
        c.tolerance = std::abs(c.number) * percent / 100;
        return true;
    }
    // An empty or negative tolerance leaves the message the caller set, while text that is no
    // number gets the one from item_value.
    return !text.empty() && item_value(c.item, text, c.tolerance, expected) && c.tolerance >= 0;
}

// Cuts the text into item, comparison, value and tolerance, then converts the numbers to counts.
// `expected` starts as the general forms and is replaced where a narrower message fits, so it
// means something only when the result is false.
bool parse_condition(const std::string& text, Condition& c, std::string& expected) {
    expected = kConditionForms;
    // The item name runs to the first character that is not a letter, digit or underscore. The
    // cast matters because isalnum is undefined for negative char values.
    size_t end = 0;
    while (end < text.size() && (std::isalnum(uint8_t(text[end])) || text[end] == '_')) ++end;
    c.item = text.substr(0, end);
    if (c.item.empty()) return false;
    if (!known_item(c.item, expected)) return false;
    size_t at = text.find_first_not_of(' ', end);
    if (at == std::string::npos) return false;
    size_t op_size = comparison_at(text, at, c.op);
    if (op_size == 0) return false;
    std::istringstream rest(text.substr(at + op_size));
    std::string tolerance, extra;
    // Reading a third word into `extra` is what detects surplus text: "Uset ~ 5V 10" fills value
    // and tolerance, and one word more is refused.
    rest >> c.value >> tolerance >> extra;
    if (c.value.empty() || !extra.empty()) return false;
    // ITEM=VALUE~P%: VALUE within P percent of it
    if (size_t tilde = c.value.find('~'); c.op == "=" && tilde != std::string::npos) {
        // The tolerance is already part of the value here, so a separate word would be a second
        // one.
        if (!tolerance.empty()) return false;
        tolerance = c.value.substr(tilde + 1);
        c.value.erase(tilde);
        // From here on Uset=5V~1% is handled like Uset~5V 1%. The tilde and what follows it must
        // be cut from the value first, or item_value would refuse "5V~1%".
        c.op = "~";
        if (tolerance.empty() || tolerance.back() != '%') {
            expected = "a tolerance in percent after ITEM=VALUE~ (5V~1%)";
            return false;
        }
    }
    // every item is a number: a value that cannot be one is refused here, not in the run
    if (!item_value(c.item, c.value, c.number, expected)) return false;
    c.numeric = true;
    if (c.op == "~") {
        expected = "a tolerance after ITEM~VALUE";
        if (!tolerance_value(c, tolerance, expected)) return false;
        c.text = c.item + "~" + c.value + " (within " + tolerance + ")";
    } else {
        // Only ~ takes a second word, so "Uset=5V 10" is refused instead of the 10 being ignored.
        if (!tolerance.empty()) return false;
        c.text = c.item + c.op + c.value;
    }
    return true;
}

// The item's value as a number where it is one: a numeric item's count as it
// is, a text item's read as a number.
bool item_number(const std::string& item, double& value) {
    // read_state_item fills either count or text, and the returned kind says which. A text item
    // such as gen_hz showing "1000.0" becomes 1000 and can be used with < or ~.
    long long count;
    std::string text;
    if (read_state_item(item, count, text) == ItemKind::Number) {
        value = double(count);
        return true;
    }
    return parse_real(text, value);
}

// The item's value as `print state` shows it, for the messages.
std::string item_text(const std::string& item) {
    std::string text;
    state_item_value(item, text);
    return text;
}

bool holds(const Condition& c) {
    // v is meaningful only when item_number succeeds, so each use of it below depends on
    // `numeric`.
    double v;
    bool numeric = item_number(c.item, v);
    if (c.op == "=" || c.op == "!=") {
        // Equality falls back to comparing the shown text with the script's spelling when the item
        // does not read as a number at this moment.
        bool equal = (numeric && c.numeric) ? v == c.number : item_text(c.item) == c.value;
        // Turns the result round for !=, so both comparisons share one test.
        return equal == (c.op == "=");
    }
    // Text that is no number fails the ordering comparisons and ~ alike.
    if (!numeric) return false;
    if (c.op == "<") return v < c.number;
    if (c.op == "<=") return v <= c.number;
    if (c.op == ">") return v > c.number;
    if (c.op == ">=") return v >= c.number;
    // Only ~ is left here. Both ends count as within: 500 with tolerance 5 holds from 495 to 505.
    return v >= c.number - c.tolerance && v <= c.number + c.tolerance;
}

// `expect CONDITION for DURATION`: it holds throughout, and fails at the
// first moment it does not (looked at every change, as `wait until` does).
bool parse_expect_for(const Args& a, Step& s, std::string& exp) {
    Condition c;
    // Leaves out the last two words, "for" and the duration. The caller has made sure that at
    // least one word stands before them.
    if (!parse_condition(joined(a, 0, a.size() - 2), c, exp)) return false;
    std::string span = a.back();
    if (!parse_duration(span, s.cycles)) {
        exp = "for and a duration such as 250ms, 2s or 40us";
        return false;
    }
    s.kind = Step::Kind::Wait;
    // The start time is written by act and read by met, which are separate closures holding
    // copies, so they share it through a pointer. It is taken when the step starts, not when the
    // line is parsed.
    auto from = std::make_shared<uint64_t>(0);
    s.act = [from] { *from = now(); };
    int line = s.line;
    // The wait is for the opposite of the condition: meeting it is the failure, reported by met,
    // and using up the duration is the pass. That is why no `after` is set here.
    s.until = [c] { return !holds(c); };
    s.met = [c, line, span, from] {
        char after[48];
        std::snprintf(after, sizeof after, "%.6f",
                      double(now() - *from) / double(kCyclesPerSecond));
        expectation_failed(line, "expected " + c.text + " for " + span + ", found " + c.item + "=" +
                                     item_text(c.item) + " after " + after + " s");
    };
    return true;
}

bool parse_expect(const Args& a, Step& s, std::string& exp) {
    // The size test keeps the index from going below zero and leaves at least one word for the
    // condition, as in "Uset=5V for 2s".
    if (a.size() >= 3 && a[a.size() - 2] == "for") return parse_expect_for(a, s, exp);
    Condition c;
    if (!parse_condition(joined(a, 0, a.size()), c, exp)) return false;
    int line = s.line;
    // Looks at the item once, when the step runs. The condition and line number are captured by
    // value because the locals are gone by then.
    s.act = [c, line] {
        if (!holds(c))
            expectation_failed(line, "expected " + c.text + ", found " + c.item + "=" +
                                         item_text(c.item));
    };
    return true;
}

// `wait until ITEM changes`: from the value the item has as the wait starts.
void wait_for_change(const std::string& item, const std::string& longest, Step& s) {
    // act stores the starting value and the other two closures read it, so all three hold the same
    // string.
    auto start = std::make_shared<std::string>();
    s.kind = Step::Kind::Wait;
    s.act = [item, start] { state_item_value(item, *start); };
    s.until = [item, start] {
        // This local hides the clock function now() inside the closure.
        std::string now;
        state_item_value(item, now);
        // Compares the shown text, so number and text items work alike, and a change too small to
        // alter the text does not count.
        return now != *start;
    };
    int line = s.line;
    // Runs when the time is used up. The item still shows its starting text then, so that text is
    // what the message gives.
    s.after = [item, start, line, longest] {
        expectation_failed(line,
                           "waited " + longest + " for " + item + " to change, still " + *start);
    };
}

bool parse_wait_until(const Args& a, Step& s, std::string& exp) {
    size_t end = a.size();
    std::string longest = "10s";
    // The optional limit is taken off the end first, so that what remains is either "ITEM changes"
    // or a condition: "Uset=5V max 2s" leaves end at 1 and longest at "2s".
    if (end >= 2 && a[end - 2] == "max") {
        longest = a[end - 1];
        end -= 2;
    }
    if (end == 2 && a[1] == "changes") {
        if (!known_item(a[0], exp)) return false;
        if (!parse_duration(longest, s.cycles)) {
            exp = "max and a duration such as 250ms, 2s or 40us";
            return false;
        }
        wait_for_change(a[0], longest, s);
        return true;
    }
    Condition c;
    if (!parse_condition(joined(a, 0, end), c, exp)) {
        // Only the general message gets the extra forms. A complaint about an unknown item or a
        // bad value stays as it is.
        if (exp == kConditionForms)
            exp += " or ITEM changes, then an optional max DURATION (default 10s)";
        return false;
    }
    // The default of 10s goes through the same conversion as a limit from the script, so s.cycles
    // is set either way.
    if (!parse_duration(longest, s.cycles)) {
        exp = "max and a duration such as 250ms, 2s or 40us";
        return false;
    }
    s.kind = Step::Kind::Wait;
    s.until = [c] { return holds(c); };
    int line = s.line;
    s.after = [c, line, longest] {
        expectation_failed(line, "waited " + longest + " for " + c.text + ", still " + c.item +
                                     "=" + item_text(c.item));
    };
    return true;
}

// A screen file as `print screen` writes it: a regular file of its size at
// most (not a device without end, not a FIFO that waits for a writer).
bool read_screen_file(const std::string& path, std::string& screen) {
    // Each row has one more byte for its newline: 72 rows of 96 columns make 97 * 72 = 6984 bytes.
    constexpr size_t kScreenFileSize = size_t(kLcdColumns + 1) * kLcdRows;
    std::string bytes, error;
    if (!read_input_file(path, kScreenFileSize, bytes, error, InputKind::RegularFile)) return false;
    std::istringstream in(bytes);
    std::string line;
    int rows = 0;
    while (std::getline(in, line)) {
        if (line.size() != size_t(kLcdColumns) || line.find_first_not_of("#.") != std::string::npos)
            return false;
        // The newline is put back after each row, so a file without a final newline still gives
        // the same string as a full dump. On failure `screen` may hold the rows read so far.
        screen += line + '\n';
        ++rows;
    }
    return rows == kLcdRows;
}

// The rows where the screen differs from the expected one, a few of them.
std::string screen_differences(const std::string& expected, const std::string& found) {
    // Limits only the rows printed; the totals still cover the whole screen.
    constexpr int kRowsShown = 4;
    int pixels = 0, rows = 0;
    std::string shown;
    for (int y = 0; y < kLcdRows; ++y) {
        // Row y starts at y * (columns + 1) because of the newlines, so row 2 of a 96-column
        // screen starts at 194. Both strings must hold all rows, as substr throws for a start
        // beyond the end.
        std::string want = expected.substr(size_t(y) * (kLcdColumns + 1), kLcdColumns);
        std::string got = found.substr(size_t(y) * (kLcdColumns + 1), kLcdColumns);
        int differ = 0;
        for (int x = 0; x < kLcdColumns; ++x) differ += want[size_t(x)] != got[size_t(x)];
        if (differ == 0) continue;
        pixels += differ;
        // rows goes up for each differing row, printed or not, because the increment is part of
        // the test.
        if (rows++ < kRowsShown)
            shown += "\n  row " + std::to_string(y) + " expected " + want + "\n  row " +
                     std::to_string(y) + " found    " + got;
    }
    return std::to_string(pixels) + " pixels differ in " + std::to_string(rows) + " rows" + shown;
}

bool parse_expect_screen(const Args& a, Step& s, std::string& exp) {
    exp = "a file of 72 lines of 96 '#' and '.', as print screen writes";
    if (a.size() != 1) return false;
    // The file is read while the line is parsed, so a missing or malformed one is refused before
    // the run, and later changes to it have no effect on the check.
    std::string path = script_relative_path(a[0]), expected;
    if (!read_screen_file(path, expected)) {
        exp += ", got '" + path + "'";
        return false;
    }
    int line = s.line;
    std::string name = a[0];
    s.act = [expected, line, name] {
        std::string found = lcd_screen_text();
        if (found != expected)
            expectation_failed(line, "expected the screen of " + name + ": " +
                                         screen_differences(expected, found));
    };
    return true;
}

// The quoted text of an `expect text` line, with \" and \\ inside it; `rest`
// is what follows the closing quote, before any comment.
bool quoted_text(const std::string& line, std::string& text, std::string& rest) {
    // Works on the raw line rather than on split words, so spaces and a # inside the quotes stay
    // as written.
    size_t open = line.find('"');
    if (open == std::string::npos) return false;
    for (size_t k = open + 1; k < line.size(); ++k) {
        // A backslash takes the next character as it is, so \n gives the letter n. One at the very
        // end of the line is plain text, and the line then fails for want of a closing quote.
        if (line[k] == '\\' && k + 1 < line.size()) {
            text += line[++k];
        } else if (line[k] == '"') {
            // Without a # the find gives npos; the length is then still larger than what remains,
            // and substr stops at the end of the line.
            rest = line.substr(k + 1, line.find('#', k + 1) - (k + 1));
            return true;
        } else {
            text += line[k];
        }
    }
    return false;
}

// Lists what the display shows, for a failed text check. A negative `only` means all pages.
std::string pages_shown(int only) {
    std::string out;
    for (int p = 0; p < kLcdPages; ++p) {
        if (only >= 0 && p != only) continue;
        std::string small = lcd_page_text(p), big = lcd_big_digits(p);
        // Blank pages are skipped only when all are listed. A page asked for by number appears
        // even when empty, so the message shows that it was looked at.
        if (small.empty() && big.empty() && only < 0) continue;
        out += "\n  page " + std::to_string(p) + ": \"" + small + "\"";
        if (!big.empty()) out += "  big digits: " + big;
    }
    return out.empty() ? " a blank screen" : out;
}

bool parse_expect_text(const Args&, Step& s, std::string& exp) {
    exp = "a text in double quotes and an optional page 0-8";
    std::string text, rest;
    if (!quoted_text(script_line(), text, rest) || text.empty()) return false;
    std::istringstream words(rest);
    std::string page_word, number, extra;
    words >> page_word >> number >> extra;
    // Stays -1, meaning any page, unless the line names one. Once a word follows the quotes, it
    // must be "page" with a number in range and nothing after it.
    long long page = -1;
    if (!page_word.empty() && (page_word != "page" || !parse_int(number, page) || page < 0 ||
                               page >= kLcdPages || !extra.empty()))
        return false;
    std::vector<int> rows;
    std::string bad;
    // The text is turned into glyph rows while parsing, so a character the display lacks is
    // refused with the script line and not in the run.
    if (!lcd_glyph_rows(text, rows, bad)) {
        exp = "a text the display can show (ASCII and Cyrillic letters), got '" + bad + "'";
        return false;
    }
    int line = s.line;
    int only = int(page);
    s.act = [rows, text, line, only] {
        // One page showing the text is enough; the failure is reported only after the loop has
        // found none.
        for (int p = 0; p < kLcdPages; ++p)
            if ((only < 0 || p == only) && lcd_find_text(rows, p) >= 0) return;
        std::string where = only < 0 ? "" : " on page " + std::to_string(only);
        expectation_failed(line, "expected the text \"" + text + "\"" + where + ", found" +
                                     pages_shown(only));
    };
    return true;
}

// `print ITEM...`: the items' lines as `print state` gives them.
bool parse_print_items(const Args& a, Step& s, std::string& exp) {
    if (a.empty()) {
        exp = "state items or " + name_list(print_words());
        return false;
    }
    // All names are checked before the step is built, so one wrong name means that none are
    // printed. A mistyped print command also lands here, hence the two suggestions.
    for (const std::string& item : a) {
        std::string unknown;
        if (known_item(item, unknown)) continue;
        std::vector<std::string> words = print_words();
        std::string near = nearest_name(item, words);
        exp = name_list(words) + ", got '" + item + "'" +
              (near.empty() ? "" : " (did you mean 'print " + near + "'?)") + "; or " + unknown;
        return false;
    }
    s.act = [a] {
        for (const std::string& item : a) {
            std::string value;
            state_item_value(item, value);
            report() << item << '=' << value << '\n';
        }
    };
    return true;
}

} // namespace

// The parsers registered here run while the script is read and prepare a Step. The unit's state is
// looked at later, by the functions they leave in that Step.
void register_expect_commands() {
    add_command("print", parse_print_items);
    command_usage("print", "print ITEM...", "the state items' name=value lines");
    add_command("expect", parse_expect);
    command_usage("expect", "expect ITEM=VALUE [for DURATION]",
                  "check a state item (also != < <= > >=, ITEM~VALUE TOLERANCE and "
                  "ITEM=VALUE~P%); for: throughout, failing at the first moment it does not");
    add_command("expect screen", parse_expect_screen);
    command_usage("expect screen", "expect screen FILE",
                  "check the whole screen against a print screen dump");
    add_command("expect text", parse_expect_text);
    command_usage("expect text", "expect text \"TEXT\" [page P]",
                  "check that a text is drawn on the LCD");
    add_command("wait until", parse_wait_until);
    command_usage("wait until", "wait until ITEM=VALUE [max DURATION]",
                  "wait for a state item to hold, looked at every change (default max 10s); "
                  "also ITEM changes");
}

} // namespace sim

// docs/hardware.md against the register-level board: every row of its pin
// table is what the set-up leaves in the port registers and what the board
// operations read and drive; its timer table is what the timers hold.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/stm32/regs.h"
#include "tests/stm32/register_model.h"

using regmodel::peek;
using regmodel::poke;

namespace {

using Row = std::vector<std::string>;

// Strips spaces only; a cell of nothing but spaces becomes empty.
std::string trimmed(const std::string& s) {
    size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// The rows of the first table after the heading `section`, header left out.
std::vector<Row> table_rows(const std::string& section) {
    // The document is found from this source's own path, cut at the last /tests/, so the path the
    // compiler was given must contain that directory. If the file does not open, the rows stay
    // empty and the callers' comparisons fail as well.
    std::string path = __FILE__;
    path = path.substr(0, path.rfind("/tests/")) + "/docs/hardware.md";
    std::ifstream in(path);
    EXPECT_TRUE(in) << path;
    std::vector<Row> rows;
    bool in_section = false;
    int line_in_table = 0;
    for (std::string line; std::getline(in, line);) {
        // The heading must match in full; any other second-level heading ends the section.
        if (line.rfind("## ", 0) == 0) in_section = line == "## " + section;
        if (!in_section) continue;
        if (line.rfind("|", 0) != 0) {
            // Text before the table is skipped, while the first line after it that is no table row
            // ends the reading, so a second table in the section is not taken in.
            if (line_in_table > 0) break;
            continue;
        }
        if (++line_in_table <= 2) continue; // the header and its rule
        Row row;
        // Without its leading bar, "| a | b |" splits into just "a" and "b"; the closing bar adds
        // no empty cell.
        std::stringstream cells(line.substr(1));
        for (std::string cell; std::getline(cells, cell, '|');) row.push_back(trimmed(cell));
        rows.push_back(row);
    }
    return rows;
}

struct Pin {
    uint32_t port;
    unsigned n;
};

bool parse_pin(const std::string& name, Pin& pin) {
    if (name.size() < 3 || name[0] != 'P' || (name[1] != 'A' && name[1] != 'B')) return false;
    // PA10 gives port A and 10. What follows the port letter must begin with a number, or stoi
    // throws.
    pin = {name[1] == 'A' ? GPIOA_BASE : GPIOB_BASE, unsigned(std::stoi(name.substr(2)))};
    return true;
}

// Picks one pin's field out of a port register: pin 10 with width 2 is bits 20 and 21.
uint32_t field(uint32_t port, uint32_t reg, unsigned pin, unsigned width) {
    return (peek(port + reg) >> (width * pin)) & ((1u << width) - 1);
}

// For registers with two bits a pin. A register that the reset table does not list counts as 0.
uint32_t reset_field(uint32_t port, uint32_t reg, unsigned pin) {
    for (const auto& r : REGISTER_RESETS)
        if (r.address == port + reg) return (r.value >> (2 * pin)) & 3;
    return 0;
}

// Four bits a pin, over two registers: PA8 is the lowest field of the high one.
uint32_t alternate_function(const Pin& p) {
    return (peek(p.port + (p.n < 8 ? GPIO_AFRL : GPIO_AFRH)) >> (4 * (p.n % 8))) & 0xF;
}

void set_up() {
    // A fresh model for each call, so levels poked or outputs raised for one pin do not reach the
    // next.
    regmodel::reset();
    init_clock();
    init_gpio();
    init_spi();
    init_tim1();
    init_tim3();
    init_tim16();
    init_adc();
    SysTick_Config(TICK_RELOAD);
}

// The key code of a key named in the function column, 0 for none.
int key_code(const std::string& function) {
    // Each key has a bit of its own, so 0 is free to mean that the function is no key.
    const std::map<std::string, int> keys = {{"Up key", 1},    {"Step-up key", 2},
                                             {"Enter key", 4}, {"Step-down key", 8},
                                             {"Down key", 16}, {"Output key", 32}};
    auto it = keys.find(function);
    return it == keys.end() ? 0 : it->second;
}

// What the pin's function does through the board operations.
void check_function(const Pin& p, const Row& row) {
    const std::string& function = row[6];
    const std::string& active = row[7];
    uint32_t idr = p.port + GPIO_IDR;
    if (int code = key_code(function)) {
        EXPECT_EQ(active, "low: pressed");
        // Only this pin goes low while the others stay high, so read_keys() must give this key's
        // code and nothing more. The level is put back afterwards.
        poke(idr, 0xFFFF & ~bit(p.n));
        EXPECT_EQ(read_keys(), code) << function;
        poke(idr, 0xFFFF);
    } else if (function.rfind("save line", 0) == 0) {
        poke(idr, 0xFFFF & ~bit(p.n));
        EXPECT_EQ(read_save_line(), 0) << "the save line is active low";
        poke(idr, 0xFFFF);
    } else if (function == "output switch" || function.rfind("thermostat", 0) == 0) {
        // A switched output is tried in its active direction only: the board operation is called
        // with 1 and the latch bit of the listed pin must be high.
        EXPECT_EQ(active.rfind("high", 0), 0u) << function;
        if (function == "output switch")
            set_out_switch(1);
        else
            set_therm_out(1);
        EXPECT_EQ(field(p.port, GPIO_ODR, p.n, 1), 1u) << function << " drives its pin high";
    }
}

void check_pin(const Row& row) {
    // The columns are pin, mode, output, pull, alternate function, level, function and active
    // level. A failed ASSERT leaves this function only, and the test goes on with the next row.
    ASSERT_EQ(row.size(), 8u) << row[0];
    Pin p;
    ASSERT_TRUE(parse_pin(row[0], p)) << row[0];
    SCOPED_TRACE(row[0]);
    const std::map<std::string, uint32_t> modes = {{"input", MODE_INPUT},
                                                   {"output", MODE_OUTPUT},
                                                   {"alternate", MODE_ALTERNATE},
                                                   {"analog", MODE_ANALOG}};
    ASSERT_TRUE(modes.count(row[1])) << row[1];
    EXPECT_EQ(field(p.port, GPIO_MODER, p.n, 2), modes.at(row[1]));

    const std::string& output = row[2];
    if (output == "push-pull, fast") {
        EXPECT_EQ(field(p.port, GPIO_OTYPER, p.n, 1), 0u);
        EXPECT_EQ(field(p.port, GPIO_OSPEEDR, p.n, 2), SPEED_HIGH);
    } else if (output == "open drain") {
        EXPECT_EQ(field(p.port, GPIO_OTYPER, p.n, 1), 1u);
        // Compared with the reset value and not with 0, because the reset speed is not 0 for every
        // pin.
        EXPECT_EQ(field(p.port, GPIO_OSPEEDR, p.n, 2), reset_field(p.port, GPIO_OSPEEDR, p.n));
    } else {
        EXPECT_EQ(output, "–");
        EXPECT_EQ(field(p.port, GPIO_OTYPER, p.n, 1), 0u);
        EXPECT_EQ(field(p.port, GPIO_OSPEEDR, p.n, 2), reset_field(p.port, GPIO_OSPEEDR, p.n));
    }

    const std::map<std::string, uint32_t> pulls = {{"none", 0}, {"pull-up", 1}, {"pull-down", 2}};
    ASSERT_TRUE(pulls.count(row[3])) << row[3];
    EXPECT_EQ(field(p.port, GPIO_PUPDR, p.n, 2), pulls.at(row[3]));

    // "AF2" gives 2; a dash stands for field 0.
    uint32_t af = row[4] == "–" ? 0 : uint32_t(std::stoul(row[4].substr(2)));
    EXPECT_EQ(alternate_function(p), af);

    // A level is checked only where the table gives one; for a dash the latch is not looked at.
    if (row[5] == "low" || row[5] == "high") {
        EXPECT_EQ(field(p.port, GPIO_ODR, p.n, 1), row[5] == "high" ? 1u : 0u);
    } else {
        EXPECT_EQ(row[5], "–");
    }
    // Last, because it drives outputs and would upset the level check above.
    check_function(p, row);
}

} // namespace

TEST(HardwareDoc, EveryPinOfThePackageIsInThePinTableAsTheSetUpLeavesIt) {
    std::vector<Row> rows = table_rows("Pins");
    std::vector<std::string> listed;
    for (const Row& row : rows) {
        // Set up again for each row, since check_function leaves outputs switched on.
        set_up();
        check_pin(row);
        listed.push_back(row[0]);
    }
    // ports A and B of the 32-pin package: PA0-PA15, PB0, PB1, PB3-PB7
    std::vector<std::string> package;
    for (int n = 0; n < 16; ++n) package.push_back("PA" + std::to_string(n));
    for (int n : {0, 1, 3, 4, 5, 6, 7}) package.push_back("PB" + std::to_string(n));
    // Compares order as well as content: a missing, doubled or misplaced row fails, even if each
    // listed pin passed by itself.
    EXPECT_EQ(listed, package);
}

TEST(HardwareDoc, TheTimerTableIsWhatTheTimersHold) {
    if (CORE_CLOCK_HZ != 52000000) GTEST_SKIP() << "the table gives the 52 MHz build";
    set_up();
    struct Registers {
        // Register addresses, not values; 0 marks a register that the timer lacks or the table
        // does not give.
        uint32_t psc, arr, ccr[2];
    };
    const std::map<std::string, Registers> timers = {
        {"TIM1", {TIM1_PSC, TIM1_ARR, {TIM1_CCR1, 0}}},
        {"TIM3", {TIM3_PSC, TIM3_ARR, {TIM3_CCR3, TIM3_CCR4}}},
        {"TIM16", {TIM16_PSC, TIM16_ARR, {TIM16_CCR1, 0}}},
        {"SysTick", {0, SYST_RVR, {0, 0}}}};
    std::vector<Row> rows = table_rows("Timers");
    ASSERT_EQ(rows.size(), timers.size());
    for (const Row& row : rows) {
        SCOPED_TRACE(row[0]);
        ASSERT_TRUE(timers.count(row[0]));
        const Registers& r = timers.at(row[0]);
        // SysTick has no prescaler register here, so that cell of its row is not checked.
        if (r.psc) {
            EXPECT_EQ(std::to_string(peek(r.psc)), row[1]);
        }
        EXPECT_EQ(std::to_string(peek(r.arr)), row[2]);
        // Joined the way the table writes them: compare values of 1500 and 600 become "1500, 600",
        // and a timer without any becomes a dash.
        std::string ccr;
        for (uint32_t reg : r.ccr)
            if (reg) ccr += (ccr.empty() ? "" : ", ") + std::to_string(peek(reg));
        EXPECT_EQ(ccr.empty() ? "–" : ccr, row[3]);
    }
}

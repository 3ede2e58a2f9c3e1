// A small screen of texts, big digits and an inverted text, drawn by the
// firmware's text operations and printed by the runner's `print screen`,
// against a checked-in picture. PSU_UPDATE_GOLDEN=1 rewrites the picture.
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "display/cp1251.h"
#include "display/lcd.h"
#include "display/text.h"
#include "sim/script/runner.h"
#include "tests/fixtures/display_fixture.h"
#include "tests/fixtures/golden.h"

using Screen = DisplayTest;

namespace {

void draw_fixture() {
    lcd_init();
    lcd_clear();
    LcdPutLine(TXT("напр"), 0, 3, 1);
    LcdPutLine(TXT("ток 1.000 A"), 0, 30, 0);
    LcdBigLine(TXT("12"), 1, 0, 0);
    LcdPutLine(TXT("_"), 2, 22, 0);
    LcdBigLine(TXT("05"), 1, 28, 0);
    LcdPutLine(TXT("B"), 2, 52, 0);
    LcdBigLine(TXT("-7"), 1, 64, 1);
    itoa(-45, text);
    LcdPutLine(text, 3, 0, 0);
    put_small_field(7, 3, 90, 3);
    LcdPutLine(TXT("абвгдежзийклмноп"), 4, 0, 0);
    LcdPutLine(TXT("рстуфхцчшщъыьэюя"), 5, 0, 0);
    LcdPutLine(TXT("0123456789.:+-%|"), 6, 0, 0);
    LcdPutLine(TXT(" "), 7, 0, 1);
    LcdPutLine(TXT("выход   вкл"), 7, 12, 0);
}

// A script line run on its own, as the runner runs it.
std::string run_command(const std::string& line) {
    std::vector<sim::Step> steps;
    std::string error;
    std::istringstream in(line);
    EXPECT_TRUE(sim::parse_script(in, steps, error)) << error;
    std::ostringstream out;
    sim::set_report(&out);
    for (const sim::Step& s : steps) s.act();
    sim::set_report(nullptr);
    return out.str();
}

} // namespace

TEST_F(Screen, PrintScreenOfAFixtureMatchesItsGolden) {
    draw_fixture();
    expect_golden("display_fixture.txt", run_command("print screen\n"));
}

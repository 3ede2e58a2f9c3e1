// The LCD's decoded text in English, and the terminal panel's wrapping.
#include <gtest/gtest.h>

#include "sim/outputs/lcd_text.h"
#include "sim/windows/terminal.h"

namespace {

TEST(ScreenText, EnglishKeepsNumbersMarksAndBracketsWhereTheyStand) {
    const std::pair<const char*, const char*> cases[] = {
        {" [напр]    ▒", " [voltage]    ▒"},
        {"[ ] источник тока", "[ ] current source"}, // the phrase, not "current" + "тока"
        {" ток   ▒", " current   ▒"},
        {"25.1с   огр ток", "25.1C   current limit"},
        {"R  10ом     0 мач", "R  10ohm     0 mAh"},
        {" 5.00   ▒ _▒ ▒ в", " 5.00   ▒ _▒ ▒ V"},
        {"вкючался 1   раз", "switched on 1   times"},
        {"[      выкл      ]", "[      off      ]"},
        {"1.000 ▒ _▒ ▒ ▒ A", "1.000 ▒ _▒ ▒ ▒ A"},
        {"тока", "тока"}, // a word the screens do not use alone stays
    };
    for (const auto& [russian, english] : cases)
        EXPECT_EQ(sim::lcd_text_in_english(russian), english) << russian;
}

TEST(ScreenText, WrapCutsAtSpacesElseAnywhereCountingCharacters) {
    using Lines = std::vector<std::string>;
    EXPECT_EQ(sim::wrap_text("output on or off, and save", 12),
              (Lines{"output on or", "off, and", "save"}));
    EXPECT_EQ(sim::wrap_text("/tmp/a/psu-lcd-1.png", 8), (Lines{"/tmp/a/p", "su-lcd-1", ".png"}));
    EXPECT_EQ(sim::wrap_text("источник", 4), (Lines{"исто", "чник"})); // not bytes
    EXPECT_EQ(sim::wrap_text("", 4), (Lines{""}));
}

} // namespace

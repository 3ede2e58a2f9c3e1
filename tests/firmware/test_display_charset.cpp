// Texts become Windows-1251 bytes at compile time; a character outside the
// display's set stops the build. The failing cases run the compiler on a
// snippet each.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "display/cp1251.h"

namespace {

struct Compiled {
    bool ok;
    std::string output;
};

Compiled compile_text(const std::string& literal) {
    namespace fs = std::filesystem;
    fs::path file = fs::temp_directory_path() / ("psu_txt_" + std::to_string(getpid()) + ".cpp");
    std::ofstream(file) << "#include \"display/cp1251.h\"\nconst char* t = TXT(\"" << literal
                        << "\");\n";
    std::string cmd = std::string(PSU_CXX) + " -std=c++20 -fsyntax-only -I" PSU_SOURCE_DIR " " +
                      file.string() + " 2>&1";
    Compiled result{false, ""};
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return result;
    std::array<char, 512> buf;
    while (size_t n = fread(buf.data(), 1, buf.size(), p)) result.output.append(buf.data(), n);
    result.ok = pclose(p) == 0;
    fs::remove(file);
    return result;
}

} // namespace

TEST(Charset, TextsAreWindows1251AtCompileTime) {
    EXPECT_STREQ(TXT("ток 1.5 A"), "\xF2\xEE\xEA 1.5 A");
    EXPECT_STREQ(TXT("аяюэ"), "\xE0\xFF\xFE\xFD");
    EXPECT_STREQ(TXT(" ~"), " ~");
    static_assert(sizeof(TXT("вкл")) == 4, "one byte a letter and the terminator");
}

TEST(Charset, ACharacterOutsideTheSetFailsTheBuild) {
    Compiled good = compile_text("выкл 20.01 B");
    ASSERT_TRUE(good.ok) << good.output;
    for (const char* bad : {"Ток",  // a capital: the screens write small letters
                            "ёлка", // ё has no glyph
                            "10 \xC2\xB0"
                            "C",              // degree sign
                            "5 \xE2\x82\xAC", // a three-byte character
                            "a\\tb"}) {       // a control character
        Compiled c = compile_text(bad);
        EXPECT_FALSE(c.ok) << bad;
        EXPECT_NE(c.output.find("character_outside_the_display_character_set"), std::string::npos)
            << bad << "\n"
            << c.output;
    }
}

// The README's commands do what it says: its picture recipe draws the
// picture it shows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace {

// Binary mode keeps the bytes unchanged, so one function serves both the README text and the
// picture comparison. A file that cannot be opened gives an empty string.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// The commands in backquotes of the paragraph after the voltage screen's
// picture, up to "in a script".
std::string recipe_script(const std::string& readme, const std::string& png) {
    // Each search starts at the mark found before it, so an earlier "in a script" cannot match. A
    // missing mark gives an empty script, which the test rejects before running anything.
    size_t picture = readme.find("](docs/voltage-screen.png)");
    if (picture == std::string::npos) return "";
    size_t start = readme.find("\n(", picture);
    size_t end = readme.find("in a script", start);
    if (start == std::string::npos || end == std::string::npos) return "";
    std::string paragraph = readme.substr(start, end - start);
    std::string script;
    std::regex command("`([^`]+)`");
    // Each backquoted command becomes one script line, in the README's order; `png FILE` turns
    // into "png " and the temporary path.
    for (std::sregex_iterator it(paragraph.begin(), paragraph.end(), command), last; it != last;
         ++it)
        script += std::regex_replace((*it)[1].str(), std::regex("FILE"), png) + "\n";
    return script;
}

} // namespace

TEST(Readme, ThePictureRecipeDrawsThePicture) {
    std::string dir = testing::TempDir();
    std::string png = dir + "readme-voltage.png", script_path = dir + "readme-recipe.psu";
    std::string script = recipe_script(read_file(PSU_SOURCE_DIR "/README.md"), png);
    ASSERT_NE(script.find("png " + png), std::string::npos) << script;
    // The unnamed stream closes at the end of this statement, so the script is on disk before the
    // simulator opens it.
    std::ofstream(script_path) << script;
    std::string run = std::string(PSU_SIM) + " --script " + script_path + " >/dev/null";
    ASSERT_EQ(std::system(run.c_str()), 0) << script;
    // The comparison is byte for byte, so the same pixels encoded differently would also fail.
    EXPECT_EQ(read_file(png), read_file(PSU_SOURCE_DIR "/docs/voltage-screen.png"))
        << "the README's recipe:\n"
        << script << "does not draw docs/voltage-screen.png";
    std::remove(png.c_str());
    std::remove(script_path.c_str());
}

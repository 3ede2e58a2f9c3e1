// The trace's one table of signals, as the option takes it and as the
// shell's completion offers it.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

#include "sim/outputs/trace_signals.h"
#include "sim/outputs/vcd.h"

namespace {

// The words the completion offers after --vcd-signals.
std::set<std::string> completion_words() {
    // PSU_SOURCE_DIR is a string literal joined to the path at compile time. A file that cannot be
    // opened leaves the text empty, and the search below then finds nothing.
    std::ifstream in(PSU_SOURCE_DIR "/sim/cli/psu-sim.bash-completion");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string opening = "local names=\"";
    size_t start = text.find(opening);
    if (start == std::string::npos) return {};
    start += opening.size();
    // The words run up to the closing quote and are split on whitespace. Collecting them in a set
    // drops their order and any repeats, so the comparison with the table is about membership
    // only.
    std::istringstream words(text.substr(start, text.find('"', start) - start));
    return {std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
}

TEST(TraceSignals, TheCompletionOffersEveryWordOfTheTable) {
    std::vector<std::string> table = sim::trace_signal_words();
    EXPECT_EQ(completion_words(), std::set<std::string>(table.begin(), table.end()));
}

TEST(TraceSignals, TheOptionTakesEveryWordOfTheTableAndNoOther) {
    std::string error;
    for (const std::string& word : sim::trace_signal_words())
        EXPECT_TRUE(sim::vcd_select(word, error)) << word << ": " << error;
    EXPECT_FALSE(sim::vcd_select("lcd,volts", error));
    EXPECT_NE(error.find("unknown signal 'volts'"), std::string::npos) << error;
    // The selection outlives the call that makes it, so it is put back for the tests that follow.
    sim::vcd_select_all();
}

} // namespace

// The terminal's one key map: the README's table is the one it makes, no key
// does two things, and the legend fits the terminal it is drawn on.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "sim/script/bench_actions.h"
#include "sim/windows/key_map.h"

namespace {

TEST(KeyMap, TheReadmesTableIsTheMaps) {
    std::ifstream in(std::string(PSU_SOURCE_DIR) + "/README.md");
    std::string readme((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A README that can't be opened reads as an empty string; stopping here keeps that apart from
    // an outdated table.
    ASSERT_FALSE(readme.empty());
    std::string table = sim::key_readme_table();
    // The table has to appear byte for byte, so a change to the key map needs the README changed
    // with it; the failure prints the text to paste.
    EXPECT_NE(readme.find(table), std::string::npos)
        << "README.md's table of the terminal's keys should read:\n"
        << table;
}

TEST(KeyMap, EveryKeyDoesOneThingThatTheTerminalMaySend) {
    std::set<int> seen;
    for (const sim::KeyGroup& group : sim::key_map())
        for (const sim::KeyBinding& binding : group.bindings) {
            std::string refusal;
            // Bindings without a script command give null and have no permission to check.
            if (const char* command = sim::command_of(binding.does)) {
                EXPECT_TRUE(sim::may_send(command, sim::Sender::Terminal, refusal)) << command;
            }
            for (int key : binding.keys) {
                EXPECT_TRUE(seen.insert(key).second) << "key " << key << " is bound twice";
                // Compares addresses, so key_map() has to hand out the same objects on each call,
                // not copies.
                EXPECT_EQ(sim::binding_of(key), &binding);
            }
        }
    EXPECT_EQ(sim::binding_of('x'), nullptr);
}

TEST(KeyMap, EveryPresetHasItsKey) {
    for (int k = 0; k < sim::kLoadPresetCount; ++k) {
        // Digit keys count from 1 and presets from 0: key '1' carries arg 0.
        const sim::KeyBinding* preset = sim::binding_of('1' + k);
        ASSERT_NE(preset, nullptr);
        EXPECT_EQ(preset->does, sim::KeyDoes::LoadPreset);
        EXPECT_EQ(preset->arg, k);
    }
}

size_t columns(const std::string& utf8) {
    size_t n = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are not counted, so a three-byte arrow
    // is one column.
    for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
    return n;
}

TEST(KeyMap, TheLegendFitsEightyColumns) {
    std::vector<std::string> legend = sim::key_legend();
    EXPECT_EQ(legend.size(), 4u);
    for (const std::string& row : legend) EXPECT_LE(columns(row), 80u) << row;
    std::string help = sim::key_help();
    for (const sim::KeyGroup& group : sim::key_map())
        if (!group.help_keys.empty()) {
            EXPECT_NE(help.find(group.help_keys), std::string::npos) << group.help_keys;
        }
}

} // namespace

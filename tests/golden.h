// Comparison with checked-in golden files under tests/golden/.
// PSU_UPDATE_GOLDEN=1 rewrites them from what the test produced.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

inline void expect_golden(const std::string& name, const std::string& actual) {
    std::string path = std::string(PSU_SOURCE_DIR) + "/tests/golden/" + name;
    if (const char* update = std::getenv("PSU_UPDATE_GOLDEN"); update && *update == '1')
        std::ofstream(path) << actual;
    std::ifstream in(path);
    ASSERT_TRUE(in) << path;
    std::stringstream golden;
    golden << in.rdbuf();
    EXPECT_EQ(actual, golden.str()) << "differs from " << path;
}

// Test fixtures for the settings storage: the bus pins set up as at start-up,
// and what the device model's bus monitor saw, as one text.
#pragma once

#include <string>
#include <vector>

#include "bench_fixture.h"
#include "board/board.h"
#include "sim/eeprom.h"

class StorageTest : public BenchTest {
protected:
    void SetUp() override {
        BenchTest::SetUp();
        init_gpio();
        init_tim1();
        sim::clear_bus_log();
    }
};

// The bus log joined by spaces, e.g. "S A0a 01a 02a Sr A1a 5An P".
inline std::string bus_text(size_t from = 0) {
    std::string text;
    const auto& log = sim::bus_log();
    for (size_t k = from; k < log.size(); ++k) text += (text.empty() ? "" : " ") + log[k];
    return text;
}

// How often `word` stands in the bus log.
inline int bus_count(const std::string& word) {
    int n = 0;
    for (const auto& entry : sim::bus_log()) n += entry == word;
    return n;
}

// A saved record's bytes 0-27 as a save writes them.
inline void poke_record(const std::vector<int>& bytes) {
    for (size_t k = 0; k < bytes.size(); ++k) sim::eeprom_poke(int(k), uint8_t(bytes[k]));
}

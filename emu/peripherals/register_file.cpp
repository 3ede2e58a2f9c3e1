#include "emu/peripherals/register_file.h"

#include <algorithm>
#include <iterator>

#include "board/stm32/regs.h"

namespace chip_model {

bool in_peripheral_window(uint32_t addr) {
    for (const Window& window : kPeripheralWindows)
        if (addr - window.base < window.size) return true;
    return false;
}

int RegisterFile::index_of(uint32_t addr) {
    uint32_t first = 0;
    for (const Window& window : kPeripheralWindows) {
        if (addr - window.base < window.size) return int(first + (addr - window.base) / 4);
        first += window.size / 4;
    }
    return -1;
}

void RegisterFile::reset() {
    std::fill(std::begin(words_), std::end(words_), 0u);
    for (const RegisterReset& reset : REGISTER_RESETS) at(reset.address) = reset.value;
}

uint32_t& RegisterFile::at(uint32_t addr) {
    int index = index_of(addr);
    if (index < 0) {
        outside_ = 0;
        return outside_;
    }
    return words_[index];
}

uint32_t RegisterFile::peek(uint32_t addr) const {
    int index = index_of(addr);
    return index < 0 ? 0 : words_[index];
}

} // namespace chip_model

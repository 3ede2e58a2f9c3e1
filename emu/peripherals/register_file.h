// The chip's peripheral registers as flat arrays of words, one array per
// window of the address space the peripherals occupy. Both models of the
// chip keep their registers here: the emulated chip's peripherals and the
// model register file the register-level board is tested against.
#pragma once

#include <cstdint>

namespace chip_model {

struct Window {
    uint32_t base, size; // bytes
};
// TIM3; ADC, TIM1, SPI1, TIM16; RCC and the flash interface; GPIOA and
// GPIOB; SysTick, NVIC and SCB.
constexpr Window kPeripheralWindows[] = {{0x40000000, 0x1000},
                                         {0x40012000, 0x3000},
                                         {0x40021000, 0x2000},
                                         {0x48000000, 0x1000},
                                         {0xE000E000, 0x1000}};

bool in_peripheral_window(uint32_t addr);

class RegisterFile {
public:
    // Every register 0, then the chip's reset values (REGISTER_RESETS).
    void reset();
    // The word at a word address; an address outside the windows reaches a
    // word of its own that keeps nothing.
    uint32_t& at(uint32_t addr);
    uint32_t peek(uint32_t addr) const;

private:
    static constexpr uint32_t kWords = (0x1000 + 0x3000 + 0x2000 + 0x1000 + 0x1000) / 4;
    uint32_t words_[kWords] = {};
    uint32_t outside_ = 0;
    static int index_of(uint32_t addr); // -1 outside the windows
};

} // namespace chip_model

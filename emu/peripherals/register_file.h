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
// Every peripheral block of the part, whether the bench uses it or not:
// TIM3; TIM14, RTC, WWDG and IWDG; I2C1; PWR; SYSCFG and EXTI; ADC, TIM1,
// SPI1, USART1, TIM16 and TIM17; DMA, RCC, the flash interface and CRC;
// GPIOA to GPIOF; the core's DWT and breakpoint unit; SysTick, NVIC and SCB
// (with the debug registers). The debug unit's page (DBGMCU) is the chip's
// identity (emu/peripherals/identity.h).
constexpr Window kPeripheralWindows[] = {
    {0x40000000, 0x1000}, {0x40002000, 0x2000}, {0x40005000, 0x1000}, {0x40007000, 0x1000},
    {0x40010000, 0x1000}, {0x40012000, 0x3000}, {0x40020000, 0x4000}, {0x48000000, 0x2000},
    {0xE0001000, 0x2000}, {0xE000E000, 0x1000}};

// Each 4 KB page of the windows in turn holds 1024 words of the file.
constexpr int kNoPage = -1;
constexpr int page_slot(uint32_t page) {
    int slot = 0;
    for (const Window& window : kPeripheralWindows) {
        uint32_t first = window.base >> 12, pages = window.size >> 12;
        if (page - first < pages) return slot + int(page - first);
        slot += int(pages);
    }
    return kNoPage;
}
constexpr int kPages = 18;

constexpr bool windows_are_the_pages() {
    int slot = 0;
    for (const Window& window : kPeripheralWindows)
        for (uint32_t page = window.base; page - window.base < window.size; page += 0x1000)
            if (page_slot(page >> 12) != slot++) return false;
    return slot == kPages;
}
static_assert(windows_are_the_pages(), "a page for every 4 KB of the windows, in order");

constexpr bool in_peripheral_window(uint32_t addr) {
    return page_slot(addr >> 12) != kNoPage;
}

class RegisterFile {
public:
    // Every register 0, then the chip's reset values (REGISTER_RESETS).
    void reset();
    // The word at a word address; an address outside the windows reaches a
    // word of its own that keeps nothing.
    uint32_t& at(uint32_t addr) {
        int index = index_of(addr);
        if (index < 0) {
            outside_ = 0;
            return outside_;
        }
        return words_[index];
    }
    uint32_t peek(uint32_t addr) const {
        int index = index_of(addr);
        return index < 0 ? 0 : words_[index];
    }

    // Every word in turn, for a snapshot of the file.
    static constexpr int kWords = kPages * 1024;
    uint32_t* words() { return words_; }

private:
    uint32_t words_[kWords] = {};
    uint32_t outside_ = 0;
    static int index_of(uint32_t addr) {
        int slot = page_slot(addr >> 12);
        return slot == kNoPage ? -1 : slot * 1024 + int((addr & 0xFFF) >> 2);
    }
};

} // namespace chip_model

// SPI1 of the emulated chip: each frame written goes to the LCD, and keeps
// the link busy for its time on the wire.
#include "board/stm32/regs.h"
#include "emu/peripherals/blocks.h"
#include "emu/peripherals/chip_rules.h"
#include "sim/host/chip.h"
#include "sim/host/clock.h"
#include "sim/host/snapshot.h"

namespace emu {
namespace {

// One 9-bit frame at PCLK / 2.
constexpr uint64_t kFrameCycles = 18;

uint64_t busy_until = 0;
const bool kept = sim::keep_bytes_in_snapshots("SPI1", busy_until);

} // namespace

uint32_t spi_status() {
    return SPI_SR_TXE | (sim::now() < busy_until ? SPI_SR_BSY : 0);
}

void spi_frame_written(uint32_t value) {
    chip_model::check_spi_frame(registers, sim::now() < busy_until, report_breach);
    unsigned bits = ((registers.at(SPI1_CR2) >> 8) & 0xF) + 1;
    if (registers.at(SPI1_CR1) & SPI_CR1_SPE) sim::lcd_frame(uint16_t(value & ((1u << bits) - 1)));
    busy_until = sim::now() + kFrameCycles;
}

uint64_t spi_busy_until() {
    return busy_until;
}

void spi_reset() {
    busy_until = 0;
}

} // namespace emu

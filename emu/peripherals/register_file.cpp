/*
 * Starts the register file over: all words zeroed first, then two reset tables laid on top, the
 * later table winning a shared address.
 */
#include "emu/peripherals/register_file.h"

#include <algorithm>
#include <iterator>

#include "board/stm32/regs.h"
#include "emu/peripherals/register_map.h"

namespace chip_model {

void RegisterFile::reset() {
    std::fill(std::begin(words_), std::end(words_), 0u);
    for (const RegisterReset& reset : REGISTER_RESETS) at(reset.address) = reset.value;
    for (const RegisterReset& reset : kIdleBlockResets) at(reset.address) = reset.value;
}

} // namespace chip_model

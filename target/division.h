// Integer division for the Cortex-M0, which has no divide instruction: one
// shift-and-subtract routine stands in for the run-time library's, under
// the names the compiler calls (__aeabi_idiv, __aeabi_idivmod,
// __aeabi_uidiv, __aeabi_uidivmod). Quotients truncate toward zero and a
// remainder takes the dividend's sign, as C++ division does; the most
// negative int divided by -1 wraps to itself. A division by zero gives the
// largest quotient of the dividend's sign (0 for 0) and the dividend as the
// remainder.
#pragma once

#include <cstdint>

struct Quotient {
    uint32_t quotient;
    uint32_t remainder;
};

Quotient divide_unsigned(uint32_t n, uint32_t d);
Quotient divide_signed(int32_t n, int32_t d);

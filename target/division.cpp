#include "target/division.h"

Quotient divide_unsigned(uint32_t n, uint32_t d) {
    if (d == 0) return {n ? 0xFFFFFFFFu : 0u, n};
    // Line the divisor up under the dividend's top bit, then take one
    // quotient bit per shift back: as many steps as the quotient has bits,
    // a handful for the firmware's small quotients.
    uint32_t bit = 1;
    while (d < n && int32_t(d) > 0) {
        d <<= 1;
        bit <<= 1;
    }
    uint32_t q = 0;
    do {
        if (n >= d) {
            n -= d;
            q |= bit;
        }
        d >>= 1;
        bit >>= 1;
    } while (bit != 0);
    return {q, n};
}

Quotient divide_signed(int32_t n, int32_t d) {
    uint32_t un = n < 0 ? 0u - uint32_t(n) : uint32_t(n);
    uint32_t ud = d < 0 ? 0u - uint32_t(d) : uint32_t(d);
    Quotient r = divide_unsigned(un, ud);
    if (d == 0)
        r.quotient = n < 0 ? 0x80000000u : (n > 0 ? 0x7FFFFFFFu : 0u);
    else if ((n < 0) != (d < 0))
        r.quotient = 0u - r.quotient;
    if (n < 0) r.remainder = 0u - r.remainder;
    return r;
}

// The run-time ABI's entry points. A pair comes back in r0 (quotient) and
// r1 (remainder), which is how a 64-bit result is returned; a caller of the
// quotient alone reads r0 and may find r1 changed, so each quotient entry
// is its pair's entry under a second name. Marked used: the compiler's
// calls of them appear only after the link-time optimiser has looked for
// callers.
namespace {

uint64_t in_r0_r1(Quotient r) {
    return uint64_t(r.remainder) << 32 | r.quotient;
}

} // namespace

extern "C" {

[[gnu::used]] uint64_t __aeabi_uidivmod(uint32_t n, uint32_t d) noexcept {
    return in_r0_r1(divide_unsigned(n, d));
}

[[gnu::used]] uint64_t __aeabi_idivmod(int32_t n, int32_t d) noexcept {
    return in_r0_r1(divide_signed(n, d));
}

[[gnu::used, gnu::alias("__aeabi_uidivmod")]] uint64_t __aeabi_uidiv(uint32_t n,
                                                                     uint32_t d) noexcept;
[[gnu::used, gnu::alias("__aeabi_idivmod")]] uint64_t __aeabi_idiv(int32_t n, int32_t d) noexcept;

} // extern "C"

#include "target/division.h"

namespace {

// A quotient and its remainder as one 64-bit value, the quotient in the low
// word: returned in r0 and r1, which is where the run-time ABI wants them.
uint64_t pair(uint32_t quotient, uint32_t remainder) {
    return uint64_t(remainder) << 32 | quotient;
}

uint64_t unsigned_pair(uint32_t n, uint32_t d) {
    if (d == 0) return pair(n ? 0xFFFFFFFFu : 0u, n);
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
    return pair(q, n);
}

uint64_t signed_pair(int32_t n, int32_t d) {
    uint32_t un = n < 0 ? 0u - uint32_t(n) : uint32_t(n);
    uint32_t ud = d < 0 ? 0u - uint32_t(d) : uint32_t(d);
    uint64_t r = unsigned_pair(un, ud);
    uint32_t q = uint32_t(r), rem = uint32_t(r >> 32);
    if (d == 0)
        q = n < 0 ? 0x80000000u : (n > 0 ? 0x7FFFFFFFu : 0u);
    else if ((n < 0) != (d < 0))
        q = 0u - q;
    if (n < 0) rem = 0u - rem;
    return pair(q, rem);
}

Quotient unpacked(uint64_t r) {
    return {uint32_t(r), uint32_t(r >> 32)};
}

} // namespace

Quotient divide_unsigned(uint32_t n, uint32_t d) {
    return unpacked(unsigned_pair(n, d));
}

Quotient divide_signed(int32_t n, int32_t d) {
    return unpacked(signed_pair(n, d));
}

// The run-time ABI's entry points. A caller of the quotient alone reads r0
// and may find r1 changed, so each quotient entry is its pair's entry under
// a second name. Marked used: the compiler's calls of them appear only after
// the link-time optimiser has looked for callers.
extern "C" {

[[gnu::used]] uint64_t __aeabi_uidivmod(uint32_t n, uint32_t d) noexcept {
    return unsigned_pair(n, d);
}

[[gnu::used]] uint64_t __aeabi_idivmod(int32_t n, int32_t d) noexcept {
    return signed_pair(n, d);
}

[[gnu::used, gnu::alias("__aeabi_uidivmod")]] uint64_t __aeabi_uidiv(uint32_t n,
                                                                     uint32_t d) noexcept;
[[gnu::used, gnu::alias("__aeabi_idivmod")]] uint64_t __aeabi_idiv(int32_t n, int32_t d) noexcept;

} // extern "C"

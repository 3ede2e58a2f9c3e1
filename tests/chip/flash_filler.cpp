// Constants past the flash: linked into link_guard_flash, which must not link.
extern const unsigned char link_guard_flash_filler[33 * 1024];
const unsigned char link_guard_flash_filler[33 * 1024] = {1};

// A global that needs a constructor: linked into link_guard_constructor,
// which must not link.
int read_keys();

int link_guard_constructed = read_keys();

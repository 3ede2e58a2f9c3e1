"""Reading the bench's Value Change Dumps: each signal's changes in time order."""


def read_vcd(path):
    """Returns ({name: [(ns, value), ...]}, {name: scope}, end_ns).

    A wire's value is '0', '1' or 'z'; a real's is a float."""
    names, scopes, changes = {}, {}, {}
    scope, now, end = None, 0, 0
    with open(path) as f:
        in_defs = True
        for line in f:
            words = line.split()
            if not words:
                continue
            if in_defs:
                if words[0] == "$scope":
                    scope = words[2]
                elif words[0] == "$var":
                    code, name = words[3], words[4]
                    names[code] = (name, words[1] == "real")
                    scopes[name] = scope
                    changes[name] = []
                elif words[0] == "$enddefinitions":
                    in_defs = False
                continue
            head = words[0]
            if head[0] == "#":
                now = int(head[1:])
                end = max(end, now)
            elif head[0] == "$":
                continue
            elif head[0] == "r":
                name, _ = names[words[1]]
                changes[name].append((now, float(head[1:])))
            else:
                name, _ = names[head[1:]]
                changes[name].append((now, head[0]))
    return changes, scopes, end


def value_at(changes, ns):
    """The value of one signal at a time (its last change at or before it)."""
    value = None
    for t, v in changes:
        if t > ns:
            break
        value = v
    return value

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


def tolerance(ns):
    """How far in time the two hosts may differ at a time: the image's own
    run time moves the end of a tap, and everything after it."""
    return max(10_000_000, ns // 100)


WAVES = ("beeper", "gen", "uref_pwm", "iref_pwm")


def wave_summary(changes):
    """A timer's pin: its driven stretches and the periods seen in them."""
    bounds = [t for t, v in changes if v == "z"]
    rises = [t for (_, a), (t, b) in zip(changes, changes[1:]) if a == "0" and b == "1"]
    periods = {b - a for a, b in zip(rises, rises[1:]) if not any(a < z < b for z in bounds)}
    return bounds, periods


def same_times(name, ta, tb):
    for n, (a, b) in enumerate(zip(ta, tb)):
        if abs(a - b) > tolerance(a):
            return [f"{name}: change {n} at {a} ns and {b} ns"]
    return []


def differences(a, b):
    """What differs between two traces of one script beyond the hosts'
    tolerance of time; an empty list when they agree."""
    found = []
    if set(a) != set(b):
        return ["the signals differ: %s, %s" % (sorted(a), sorted(b))]
    for name in a:
        ca, cb = a[name], b[name]
        if name in WAVES:
            (za, pa), (zb, pb) = wave_summary(ca), wave_summary(cb)
            if len(za) != len(zb):
                found.append(f"{name}: {len(za)} and {len(zb)} driven stretches")
            elif {p // 10 for p in pa} != {p // 10 for p in pb}:
                found.append(f"{name}: periods {sorted(pa)[:5]} and {sorted(pb)[:5]}")
            else:
                found += same_times(name, za, zb)
        elif name == "heatsink":
            for t in sorted({t for t, _ in ca + cb}):
                if abs(value_at(ca, t) - value_at(cb, t)) > 0.1 + 1e-9:
                    found.append(f"heatsink: {value_at(ca, t)} and {value_at(cb, t)} at {t} ns")
                    break
        elif [v for _, v in ca] != [v for _, v in cb]:
            found.append(f"{name}: {len(ca)} and {len(cb)} changes, values differ")
        else:
            found += same_times(name, [t for t, _ in ca], [t for t, _ in cb])
    return found

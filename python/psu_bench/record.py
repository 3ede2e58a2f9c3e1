"""Named settings for the EEPROM's record, as `eeprom record` takes them.

The record's layout is the bench's (`eeprom record FIELD=VALUE...`, described
in the guide); here are only the Python names of its fields and their units.
"""

# Python name: (the record's field, its unit as the script takes it, scale
# from the Python value in SI units to that unit)
RECORD_FIELDS = {
    "uset": ("Uset", "V", 1),  # the voltage setpoint, V
    "iset": ("Iset", "A", 1),  # the current setpoint, A
    "fset": ("Fset", "Hz", 1),  # the generator's frequency, Hz
    "duty": ("duty", "", 1),  # the generator's duty, percent
    "charge": ("Cmem", "", 1000),  # the charge counter, C (kept as mA s)
    "power_ons": ("PowOn", "", 1),  # the start-ups counted
}

EEPROM_SIZE = 4096


def record_line(**settings):
    """The script line that writes `settings` into the record."""
    words = []
    for name, value in settings.items():
        if name not in RECORD_FIELDS:
            raise TypeError(
                "unknown setting %r; the settings are %s" % (name, ", ".join(RECORD_FIELDS))
            )
        field, unit, scale = RECORD_FIELDS[name]
        number = value * scale
        if unit:
            words.append("%s=%s%s" % (field, _number(number), unit))
        else:
            words.append("%s=%s" % (field, _number(round(number))))
    return "eeprom record " + " ".join(words)


def _number(value):
    text = repr(float(value))
    return text[:-2] if text.endswith(".0") else text


def blank_image():
    """A device never written: every byte 0xFF."""
    return b"\xff" * EEPROM_SIZE


def record_image(program=None, **settings):
    """The EEPROM's bytes holding a record with `settings`, built by the bench."""
    from psu_bench.unit import Unit

    with Unit(program=program) as unit:
        unit.send(record_line(**settings))
        return unit.eeprom_bytes()

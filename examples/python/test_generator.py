"""The square-wave generator through its ranges: at each, the pin makes
the set frequency, the timer's prescaler is the range's, and one Up adds
the range's step (a thousandth of the frequency, and 1 Hz)."""

import pytest

# frequency, the prescaler divisor of its range
RANGES = [(1, 1575), (10, 156), (100, 15), (1000, 1), (100000, 1), (499000, 1)]


@pytest.mark.parametrize("hz,prescaler", RANGES)
def test_each_range(unit, eeprom, hz, prescaler):
    eeprom.settings(fset=hz, duty=50)
    unit.wait(0.2)
    unit.tap("enter")  # the menu
    unit.tap("down", 3)  # the frequency line
    unit.tap("enter", settled=True)
    unit.tap("output", settled=True)  # the generator on
    unit.wait(max(2.5 / hz, 0.05))  # two periods and more
    state = unit.state
    assert state["Fen"] == 1
    assert state["KF1"] == prescaler
    unit.expect("gen_hz=%gHz~0.5%%" % hz)
    assert state["gen_high_pct"] == 50
    unit.tap("up", settled=True)
    assert unit.state["Fset"] == hz + hz // 1000 + 1

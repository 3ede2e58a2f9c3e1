"""Run by tests/python/test_plugin.py, not by the suite: one test that
passes and one that fails on a check of the bench's."""


def test_holds(unit):
    unit.wait(0.1)
    unit.expect("Uset=0")


def test_fails_on_the_bench(unit, eeprom):
    eeprom.settings(uset=3.0)
    unit.wait(0.3)
    unit.tap("stepup")
    unit.wait(0.1)
    unit.expect("Uset=5V")  # it is 4.00 V


def test_fails_in_python(unit):
    unit.wait(0.1)
    assert unit.state["Uset"] == 1

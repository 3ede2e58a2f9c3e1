"""Settings across a power cut during a save: a cut inside the transfer
leaves the record as it was, one after the write cycle has the new one,
and one inside the write cycle spoils it without the unit taking a value
past what its keys can set."""

import pytest

OLD = dict(uset=5.0, iset=0.5, power_ons=3)


def cut_during_save(unit, after):
    unit.wait(0.2)
    unit.tap("stepup", settled=True)  # 6.00 V, not yet saved
    unit.save_line(False)  # the supply is failing: the firmware saves
    unit.wait_until("eeprom_busy=1", max=0.01)
    unit.wait(after)
    busy = unit.state["eeprom_busy"]
    unit.power(False)
    unit.wait(0.5)
    unit.save_line(True)
    unit.power(True)
    unit.wait(0.3)
    return busy


@pytest.mark.parametrize("after", [0.0005, 0.0015])
def test_a_cut_in_the_transfer_keeps_the_old_record(unit, eeprom, after):
    eeprom.settings(**OLD)
    assert cut_during_save(unit, after) == 1
    assert (unit.state["Uset"], unit.state["Iset"]) == (5.0, 0.5)
    assert unit.state["PowOn"] == 4
    assert unit.state["eeprom_cut_cycles"] == 0


def test_a_cut_after_the_write_cycle_has_the_new_record(unit, eeprom):
    eeprom.settings(**OLD)
    assert cut_during_save(unit, 0.009) == 0
    assert (unit.state["Uset"], unit.state["Iset"]) == (6.0, 0.5)


def test_a_cut_in_the_write_cycle_spoils_it_within_range(unit, eeprom):
    eeprom.settings(**OLD)
    assert cut_during_save(unit, 0.004) == 1
    assert unit.state["eeprom_cut_cycles"] == 1
    assert 0 <= unit.state["Uset"] <= 20.01
    assert 0 <= unit.state["Iset"] <= 2.001

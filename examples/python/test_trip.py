"""Trip protection at a 100 mA limit into 5 ohm: the unit trips once the
current passes the limit less its 20 mA margin, found by raising the
voltage 10 mV at a time and reading the unit after each step."""


def choose_trip_mode(unit):
    unit.tap("enter")  # the menu
    unit.tap("down", 2)  # to the protection screen's line
    unit.tap("enter")
    unit.tap("down")  # the cursor to the trip line
    unit.tap("enter")  # trip mode taken, back to the menu
    unit.tap("up", 2)  # to the voltage screen's line
    unit.tap("enter", settled=True)


def test_trips_past_the_limit_less_its_margin(unit, eeprom):
    eeprom.settings(uset=0.3, iset=0.1)
    unit.wait(0.2)
    unit.load(5)
    choose_trip_mode(unit)
    assert unit.state["g_sw"] == 1
    unit.tap("output")
    unit.wait_until("out_switch=1", max=0.01)
    unit.wait(0.3)
    held = None
    while unit.state["out_switch"] == 1 and unit.state["Uset"] < 1:
        held = unit.state["iout_ma"], unit.state["Uset"]
        unit.tap("up")  # 10 mV
        unit.wait(0.3)  # a second's samples are not needed: the trip looks at each
    assert unit.state["out_switch"] == 0, "no trip up to 1 V into 5 ohm"
    # 80 mA (0.40 V) still holds; the next step, 82 mA, trips
    assert held == (0.08, 0.4)
    assert unit.state["Uset"] == 0.41

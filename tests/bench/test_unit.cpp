// The running unit under a window that works its controls at given virtual
// times and does not wait for the wall clock: the holds of a window that
// sees press and release, the power switch with a key held, and that a
// window's presses replay exactly as a script.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/keys.h"
#include "sim/host/bench.h"
#include "sim/host/clock.h"
#include "sim/models/lcd_controller.h"
#include "sim/script/runner.h"
#include "sim/unit/bench_setup.h"
#include "sim/unit/unit.h"

namespace {

struct Action {
    double at_s;
    std::function<void(sim::Unit&)> fn;
};

// Works the actions as virtual time reaches them, then quits at `end_s`. Its
// holder of keys is there all the time: it renews their lease.
class ScriptedWindow : public sim::UnitWindow {
public:
    ScriptedWindow(std::vector<Action> actions, double end_s, bool renews = true)
        : actions_(std::move(actions)), end_s_(end_s), renews_(renews) {}

    void serve(sim::Unit& unit, sim::WallTime) override {
        if (renews_) unit.renew_keys(0);
        double t = double(sim::now()) / double(sim::kCyclesPerSecond);
        while (next_ < actions_.size() && t >= actions_[next_].at_s) actions_[next_++].fn(unit);
        if (t >= end_s_) unit.quit();
    }
    void show(sim::Unit&, sim::WallTime) override {}

private:
    std::vector<Action> actions_;
    double end_s_;
    bool renews_;
    size_t next_ = 0;
};

struct Outcome {
    std::string screen;
    std::string state;
    std::vector<sim::KeyChange> changes;
};

Outcome run_unit(std::vector<Action> actions, double end_s, bool renews = true) {
    sim::reset_bench();
    sim::Unit unit(sim::UnitOptions{});
    ScriptedWindow window(std::move(actions), end_s, renews);
    EXPECT_EQ(unit.run(window), 0) << unit.failure();
    Outcome r{sim::lcd_screen_text(), "", unit.key_changes()};
    for (const auto& [name, value] : unit.state_items()) r.state += name + "=" + value + "\n";
    return r;
}

std::string state_of(const std::string& state, const std::string& name) {
    size_t at = state.find("\n" + name + "=");
    if (at == std::string::npos) return "(none)";
    at += name.size() + 2;
    return state.substr(at, state.find('\n', at) - at);
}

Outcome run_script(const std::string& script) {
    sim::reset_bench();
    std::string out, error;
    EXPECT_EQ(sim::run_script_text(script + "print state\nprint screen\n", out, &error), 0)
        << error;
    size_t screen = out.size() - size_t(sim::kLcdRows * (sim::kLcdColumns + 1));
    return {out.substr(screen), out.substr(0, screen), {}};
}

TEST(RunningUnit, AWindowsPressesReplayExactlyAsAScript) {
    // A hold of a second, then a click shorter than a key scan, then two keys
    // at once (no screen acts on them).
    auto down = [](int code) { return [code](sim::Unit& u) { u.key_down(code); }; };
    auto up = [](int code) { return [code](sim::Unit& u) { u.key_up(code); }; };
    Outcome unit = run_unit({{3.0, down(KEY_STEP_UP)},
                             {4.0, up(KEY_STEP_UP)},
                             {4.5, down(KEY_UP)},
                             {4.51, up(KEY_UP)},
                             {5.0, down(KEY_UP)},
                             {5.0, down(KEY_DOWN)},
                             {5.5, up(KEY_UP)},
                             {5.5, up(KEY_DOWN)}},
                            7.0);
    std::string script;
    uint64_t t = 0;
    for (const sim::KeyChange& c : unit.changes) {
        script += "wait " + std::to_string(c.at_us - t) + "us\nhold ";
        t = c.at_us;
        std::string names;
        for (auto [code, name] : {std::pair{1, "up"}, {2, "stepup"}, {16, "down"}})
            if (c.keys & code) names += std::string(names.empty() ? "" : "+") + name;
        script += (names.empty() ? "none" : names) + "\n";
    }
    script += "wait " + std::to_string(7000000 - t) + "us\n";
    Outcome replayed = run_script(script);
    EXPECT_EQ(state_of(unit.state, "Uset"), state_of(replayed.state, "Uset"));
    EXPECT_EQ(unit.screen, replayed.screen);
    // Ten steps of the second's hold, one of the short click, none of the pair.
    EXPECT_EQ(state_of(unit.state, "Uset"), "1001") << script;
    ASSERT_GE(unit.changes.size(), 4u);
    EXPECT_EQ(unit.changes[0].keys, KEY_STEP_UP);
    EXPECT_EQ(unit.changes[0].at_us % 10000, 0u); // at the microsecond of the press
}

TEST(RunningUnit, AClickShorterThanAScanIsOneStep) {
    for (double length : {0.001, 0.03, 0.09}) {
        Outcome r = run_unit({{3.0, [](sim::Unit& u) { u.key_down(KEY_UP); }},
                              {3.0 + length, [](sim::Unit& u) { u.key_up(KEY_UP); }}},
                             4.0);
        EXPECT_EQ(state_of(r.state, "Uset"), "1") << length;
        EXPECT_EQ(state_of(r.state, "key"), "0") << length;
    }
}

// A holder that goes without a word: its lease runs out, the key goes up at
// the moment that is noticed, and the key log shows it; one holder letting go
// of a key another holds leaves it down.
TEST(RunningUnit, AKeyWhoseHolderStopsRenewingGoesUp) {
    constexpr sim::KeyHolder kPage = 7, kOtherPage = 8;
    auto lapse = [](sim::Unit& u) {
        u.expire_key_leases(sim::WallClock::now() + 2 * sim::kKeyLease);
    };
    Outcome r = run_unit(
        {{3.0, [](sim::Unit& u) { u.key_down(KEY_STEP_UP, kPage); }}, {3.55, lapse}}, 5.0, false);
    ASSERT_EQ(r.changes.size(), 2u);
    EXPECT_EQ(r.changes[1].keys, 0);
    EXPECT_NEAR(double(r.changes[1].at_us), 3.55e6, 2e4);
    EXPECT_EQ(state_of(r.state, "Uset"), "600"); // six steps, then it stopped

    Outcome shared = run_unit({{3.0, [](sim::Unit& u) { u.key_down(KEY_STEP_UP, kPage); }},
                               {3.0, [](sim::Unit& u) { u.key_down(KEY_STEP_UP, kOtherPage); }},
                               {3.25, [](sim::Unit& u) { u.release_keys(kOtherPage); }},
                               {3.55, [](sim::Unit& u) { u.key_up(KEY_STEP_UP, kPage); }}},
                              5.0);
    EXPECT_EQ(state_of(shared.state, "Uset"), "600");
    ASSERT_EQ(shared.changes.size(), 2u);
    EXPECT_NEAR(double(shared.changes[1].at_us), 3.55e6, 2e4);
}

// Keys, the load, the heatsink, the save line and a power cycle with Enter
// held, kept as the session's script: the script ends on the same screen and
// state.
TEST(RunningUnit, TheSessionsScriptReplaysIt) {
    std::string session;
    Outcome unit = run_unit({{1.0, [](sim::Unit& u) { u.set_load(10); }},
                             {1.2, [](sim::Unit& u) { u.key_down(KEY_STEP_UP); }},
                             {1.75, [](sim::Unit& u) { u.key_up(KEY_STEP_UP); }},
                             {2.0, [](sim::Unit& u) { u.terminal_key(KEY_OUTPUT); }},
                             {2.5, [](sim::Unit& u) { u.force_heatsink(70); }},
                             {3.0, [](sim::Unit& u) { u.save_line_pulse(); }},
                             {3.5, [](sim::Unit& u) { u.step_load(+1); }},
                             {4.0, [](sim::Unit& u) { u.power_cycle(true); }},
                             {5.7, [](sim::Unit& u) { u.heatsink_model(); }},
                             {6.0, [&session](sim::Unit& u) { session = u.session_script(); }}},
                            6.0);
    ASSERT_NE(session.find("power on"), std::string::npos) << session;
    Outcome replayed = run_script(session.substr(0, session.rfind("print screen")));
    EXPECT_EQ(unit.screen, replayed.screen) << session;
    for (const char* item : {"Uset", "PowOn", "eeprom_writes", "out_switch", "reg"})
        EXPECT_EQ(state_of(unit.state, item), state_of(replayed.state, item)) << item << "\n"
                                                                              << session;
}

TEST(RunningUnit, EnterHeldThroughAPowerCycleShowsTheInfoScreen) {
    Outcome unit = run_unit({{2.0, [](sim::Unit& u) { u.key_down(KEY_ENTER); }},
                             {2.5, [](sim::Unit& u) { u.power_cycle(false); }},
                             {4.0, [](sim::Unit& u) { u.key_up(KEY_ENTER); }}},
                            4.5);
    Outcome held = run_unit({{2.5, [](sim::Unit& u) { u.power_cycle(true); }}}, 4.5);
    Outcome info = run_script("wait 1s\nhold enter\npower off\nwait 500ms\npower on\nwait 1.2s\n");
    EXPECT_EQ(unit.screen, info.screen);
    EXPECT_EQ(held.screen, info.screen);
    Outcome plain = run_unit({{2.5, [](sim::Unit& u) { u.power_cycle(false); }}}, 4.5);
    EXPECT_NE(plain.screen, info.screen);
    EXPECT_EQ(state_of(plain.state, "PowOn"), state_of(info.state, "PowOn"));
}

TEST(RunningUnit, PowerOffHoldsTheUnitDarkUntilOn) {
    Outcome r = run_unit({{1.0, [](sim::Unit& u) { u.set_power(false); }},
                          {2.0, [](sim::Unit& u) { EXPECT_FALSE(u.readout().powered); }},
                          {3.0, [](sim::Unit& u) { u.set_power(true); }}},
                         6.0);
    Outcome script = run_script("wait 1s\npower off\nwait 2s\npower on\nwait 3s\n");
    EXPECT_EQ(r.screen, script.screen);
    EXPECT_EQ(state_of(r.state, "ticks"), state_of(script.state, "ticks"));
}

} // namespace

namespace {

// A window that counts what it is shown and records the halted note.
class WatchingWindow : public sim::UnitWindow {
public:
    void serve(sim::Unit& unit, sim::WallTime) override {
        if (sim::now() >= 3 * sim::kCyclesPerSecond) unit.quit();
    }
    void show(sim::Unit& unit, sim::WallTime) override {
        sim::UnitReadout r = unit.readout();
        if (!r.halted_at.empty()) notes.push_back(r.halted_at + "@" + std::to_string(sim::now()));
    }
    std::vector<std::string> notes;
};

TEST(RunningUnit, ADebuggersHaltStopsTimeAndShowsWhere) {
    sim::reset_bench();
    sim::Unit unit(sim::UnitOptions{});
    WatchingWindow window;
    uint64_t halted_at = 0;
    sim::schedule(sim::kCyclesPerSecond, [&] {
        sim::Unit* u = sim::running_unit();
        ASSERT_EQ(u, &unit);
        halted_at = sim::now();
        u->halted("trip_check");
        for (int k = 0; k < 3; ++k) u->serve_halted(std::chrono::milliseconds(1));
        u->set_power(false); // waits for time to run again
        EXPECT_TRUE(u->readout().powered);
        EXPECT_EQ(sim::now(), halted_at); // virtual time stood still
        u->resumed();
        EXPECT_TRUE(u->readout().halted_at.empty());
    });
    EXPECT_EQ(unit.run(window), 0);
    EXPECT_FALSE(unit.readout().powered);
    std::string note = "trip_check@" + std::to_string(halted_at);
    ASSERT_EQ(window.notes.size(), 4u); // halted() and each serve_halted() show it
    for (const std::string& n : window.notes) EXPECT_EQ(n, note);
    EXPECT_EQ(sim::running_unit(), nullptr);
}

} // namespace

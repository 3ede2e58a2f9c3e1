/*
 * Reads the plotted values at a virtual instant and queues them until take() turns them into JSON
 * text. Pin changes reach the live sampler through a plain function and a file-wide pointer, and
 * add a sample only when a stepped value differs from the last one kept, while regular() goes by
 * elapsed virtual time. Both store through keep(), which bounds the queue.
 */
#include "sim/windows/web/plot_samples.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "sim/host/chip.h"
#include "sim/host/clock.h"
#include "sim/host/signals.h"
#include "sim/models/power_stage.h"
#include "sim/models/timer_pins.h"

namespace sim {
namespace {

PlotSampler* sampling = nullptr;

void hear_pins() {
    if (sampling) sampling->changed();
}

// Whether a sample differs from the last in what changes in steps: the
// heatsink's course is smooth and is left to the regular samples.
bool steps_apart(const PlotSample& a, const PlotSample& b) {
    return a.vout_mv != b.vout_mv || a.iout_ma != b.iout_ma || a.fan != b.fan ||
           a.out_switch != b.out_switch || a.beep != b.beep || a.gen_hz != b.gen_hz ||
           a.gen_high_pct != b.gen_high_pct;
}

} // namespace

PlotSample plot_sample_now() {
    PlotSample s;
    s.us = now_us();
    PowerProbe p = power_probe();
    s.vout_mv = p.vout_mv;
    s.iout_ma = p.iout_ma;
    s.heatsink_c = p.start_c;
    // An exponential from start_c towards settle_c: from 25 to 65, one tau_cycles after
    // course_start gives about 50.3. Without a positive tau start_c stands, and nothing is divided
    // by zero.
    if (p.tau_cycles > 0)
        s.heatsink_c = p.settle_c + (p.start_c - p.settle_c) *
                                        std::exp(-double(now() - p.course_start) / p.tau_cycles);
    s.fan = chip.therm_out;
    s.out_switch = chip.out_switch;
    s.beep = chip.beeper_moe;
    GeneratorReadout g = generator_readout(chip);
    s.gen_hz = g.on && !g.steady ? g.hz : 0;
    s.gen_high_pct = g.on && g.level ? g.duty_pct : 0;
    return s;
}

std::string plot_sample_json(const PlotSample& s) {
    char buf[192];
    // The zero-padded remainder keeps the microseconds in place: 1000005 us prints as 1.000005.
    std::snprintf(buf, sizeof buf, "[%" PRIu64 ".%06" PRIu64 ",%.3f,%.3f,%.2f,%d,%d,%.1f,%.1f,%d]",
                  s.us / 1000000, s.us % 1000000, s.vout_mv / 1000.0, s.iout_ma / 1000.0,
                  s.heatsink_c, int(s.fan), int(s.out_switch), s.gen_hz, s.gen_high_pct,
                  int(s.beep));
    return buf;
}

PlotSampler::PlotSampler() {
    sampling = this;
    pins_changed.listen(hear_pins);
    keep(plot_sample_now()); // where the plots begin
    last_regular_us_ = last_.us;
}

PlotSampler::~PlotSampler() {
    pins_changed.stop_listening(hear_pins);
    // A sampler built later may hold the pointer by now, so only its own is cleared.
    if (sampling == this) sampling = nullptr;
}

void PlotSampler::keep(const PlotSample& s) {
    if (pending_.size() >= kPendingSamplesMax) {
        pending_.erase(pending_.begin());
        ++lost_;
    }
    pending_.push_back(s);
    last_ = s;
}

void PlotSampler::changed() {
    PlotSample s = plot_sample_now();
    if (steps_apart(s, last_)) keep(s);
}

void PlotSampler::regular() {
    PlotSample s = plot_sample_now();
    // A clock that went back counts too, or regular samples would cease until it passed the old
    // time.
    if (s.us >= last_regular_us_ + kRegularSampleUs || s.us < last_regular_us_) {
        last_regular_us_ = s.us;
        keep(s);
    }
}

std::vector<std::string> PlotSampler::take() {
    std::vector<std::string> taken;
    taken.reserve(pending_.size());
    for (const PlotSample& s : pending_) taken.push_back(plot_sample_json(s));
    // last_ stays, so the next pin change is still compared with the newest sample kept.
    pending_.clear();
    return taken;
}

} // namespace sim

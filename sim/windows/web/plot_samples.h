// The plots' samples on the unit's own time. The values the page plots are
// taken at the virtual instant they change (every edge of the output switch,
// of the beeper and of the fan, a reference, the load, the generator), as
// the chip's pins change, and regularly between (for the heatsink's slow
// course), each with its virtual time. A restore pulse of a trip, a few tens
// of microseconds, and a beep are in the samples however fast the unit runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// A point of the plots, at a virtual microsecond.
struct PlotSample {
    uint64_t us = 0;
    int vout_mv = 0, iout_ma = 0;
    double heatsink_c = 25;
    bool fan = false, out_switch = false, beep = false;
    double gen_hz = 0, gen_high_pct = 0;
};

// The plotted values now (the heatsink from its course, without stepping it).
PlotSample plot_sample_now();
// [t, V, A, degC, fan, switch, Hz, %, beep], t in seconds to the microsecond.
std::string plot_sample_json(const PlotSample& s);

// Between two regular samples, at least this much virtual time; the unit's
// pacing steps are the instants, so at a high speed there is one per step.
constexpr uint64_t kRegularSampleUs = 100000;
// The samples taken between two takes, at most; the oldest beyond go, counted.
constexpr size_t kPendingSamplesMax = 65536;

// Samples the plotted values while it lives (one at a time): as it begins,
// at each change of the chip's pins that changes one, and at regular() when
// enough virtual time has passed.
class PlotSampler {
public:
    PlotSampler();
    ~PlotSampler();
    PlotSampler(const PlotSampler&) = delete;
    PlotSampler& operator=(const PlotSampler&) = delete;

    void changed(); // the pins may have changed now: a sample if a value did
    void regular(); // a pacing step: a sample if it is time for one

    // The samples since the last take, as JSON arrays, oldest first.
    std::vector<std::string> take();
    // Samples that went before they were taken (kPendingSamplesMax), in all.
    uint64_t lost() const { return lost_; }

private:
    void keep(const PlotSample& s);

    PlotSample last_;
    uint64_t last_regular_us_ = 0;
    std::vector<PlotSample> pending_;
    uint64_t lost_ = 0;
};

} // namespace sim

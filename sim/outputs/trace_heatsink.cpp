// The heatsink: each crossing of a step of 0.1 C on its thermal course.
#include "sim/outputs/trace_parts.h"

#include <cmath>

namespace sim::trace {

uint64_t heat_step_at();

const PowerProbe& course() {
    if (!heat.known) {
        heat.course = power_probe();
        heat.known = true;
        heat.next_at = heat_step_at();
    }
    return heat.course;
}

double celsius_at(const PowerProbe& c, uint64_t at) {
    if (c.tau_cycles <= 0) return c.start_c;
    double t = double(at) - double(c.course_start);
    return c.settle_c + (c.start_c - c.settle_c) * std::exp(-t / c.tau_cycles);
}

// The next step up or down, towards where the course is heading.
int heat_direction(const PowerProbe& c) {
    if (c.tau_cycles <= 0) return 0;
    if (c.settle_c > (double(heat.tenths) + 0.5) / 10) return 1;
    if (c.settle_c < (double(heat.tenths) - 0.5) / 10) return -1;
    return 0;
}

uint64_t heat_step_at() {
    const PowerProbe& c = heat.course;
    int dir = heat_direction(c);
    if (dir == 0) return kNever;
    double boundary = (double(heat.tenths) + 0.5 * dir) / 10;
    double ratio = (c.start_c - c.settle_c) / (boundary - c.settle_c);
    double at = double(c.course_start) + c.tau_cycles * std::log(ratio);
    if (!(at < 1.8e19)) return kNever;
    uint64_t cycle = at <= 0 ? 0 : uint64_t(std::ceil(at));
    return cycle < heat.last_at ? heat.last_at : cycle;
}

uint64_t heat_next() {
    course();
    return heat.next_at;
}

void heat_pop(uint64_t at) {
    heat.tenths += heat_direction(course());
    heat.last_at = at;
    heat.next_at = heat_step_at();
    emit(kHeatsink, heat.tenths, at);
}

// A jump of the temperature (forced, or released to the model) is written
// at once; the course's own steps come from heat_next.
void heat_follow(uint64_t at) {
    double tenths = celsius_at(course(), at) * 10;
    if (std::fabs(tenths - double(heat.tenths)) <= 0.5 + 1e-6) return;
    heat.tenths = std::llround(tenths);
    heat.last_at = at;
    heat.next_at = heat_step_at();
    emit(kHeatsink, heat.tenths, at);
}

} // namespace sim::trace

// Sampling into the rings and the calibrated values derived from them.
#include "tests/fixtures/bench_fixture.h"

#include "core/tick.h"
#include "measure/sampling.h"
#include "sim/host/chip.h"

using Sampling = BenchTest;

namespace {
void fill_current_sum(int sum) {
    Imes = sum;
}
} // namespace

TEST_F(Sampling, FullScaleAverages) {
    // Ten samples of 4095: 4095 * 790 >> 10 is 3159, and (4095 - 688) * 1050 >> 10 is 3493.
    Umes = 40950;
    Imes = 40950;
    EXPECT_EQ(averaged_voltage(), 3159);
    EXPECT_EQ(averaged_current(), 3493);
}

TEST_F(Sampling, ZeroOffsetBoundaries) {
    Umes = 10000;
    fill_current_sum(6880); // Imes / 10 equal to Ki0
    EXPECT_EQ(averaged_current(), 0);
    // A current of 0 cannot divide, so a fixed 9999 is expected.
    EXPECT_EQ(load_resistance(), 9999);
    EXPECT_FALSE(current_flows());
    fill_current_sum(6890);
    EXPECT_EQ(averaged_current(), 1);
    EXPECT_TRUE(current_flows());
    EXPECT_EQ(charge_increment(), 1);
    // The undivided sum of ten scales to 7714 over a current of 1; the average would give only
    // 771.
    EXPECT_EQ(load_resistance(), (10000 * 790) >> 10);
}

TEST_F(Sampling, SingleSampleCurrents) {
    struct Case {
        int sample, bar, trip;
    };
    // The shift rounds down, so 687 gives -1050 >> 10 = -2; the trip value keeps its sign, the bar
    // stops at 0.
    for (Case c : {Case{687, 0, -2}, Case{689, 1, 1}, Case{668, 0, -21}, Case{688, 0, 0},
                   Case{4095, 3493, 3493}}) {
        EXPECT_EQ(sample_current(c.sample), c.bar) << c.sample;
        EXPECT_EQ(trip_current(c.sample), c.trip) << c.sample;
    }
}

TEST_F(Sampling, Temperature) {
    struct Case {
        int sum, therm;
    };
    // Sum / 28 - 500: 36428 / 28 is 1301, hence 801.
    for (Case c : {Case{0, -500}, Case{28000, 500}, Case{36400, 800}, Case{36428, 801}}) {
        Tmes = c.sum;
        EXPECT_EQ(temperature(), c.therm) << c.sum;
    }
}

TEST_F(Sampling, StepWritesTheSlotOfPtrAndKeepsSumsTrue) {
    sim::inputs.adc_forced[0] = 1000;
    sim::inputs.adc_forced[1] = 900;
    sim::inputs.adc_forced[2] = 2000;
    for (int k = 1; k <= 10; ++k) {
        // Slots fill from 1 to 9, then 0, each replacing a zero.
        ptr = k % 10;
        sampling_step();
        EXPECT_EQ(Umes, 1000 * k);
        // the averaged voltage climbs by a tenth per tick during the first second
        EXPECT_EQ(averaged_voltage(), ((1000 * k / 10) * 790) >> 10);
    }
    EXPECT_EQ(bar, ((900 - 688) * 1050) >> 10);
    // A skipped slot keeps its older sample in the sum.
    sim::inputs.adc_forced[0] = 0;
    // Replacing this slot's 1000 with 0 takes the sum from 10000 to 9000.
    ptr = 3;
    sampling_step();
    EXPECT_EQ(Us[3], 0);
    EXPECT_EQ(Umes, 9000);
    // A recount shows whether the running sum has drifted from the slots.
    int sum = 0;
    for (int v : Us) sum += v;
    EXPECT_EQ(Umes, sum);
}

// Time per stage of the inversion, summed over a run while switched on (the pipeline benchmark
// does); off, a stage costs one test of a flag.
#pragma once
#include <chrono>

namespace vorn {

enum class Stage { Tabulation, TecScaleHeight, B0B1D1, QpFit, Count };

struct StageClock {
    bool on = false;
    double seconds[static_cast<int>(Stage::Count)] = {};
};

// Adds the time from its construction to its end to one stage of `clock`.
class StageTimer {
public:
    StageTimer(StageClock& clock, Stage stage) : clock_(clock.on ? &clock : nullptr), stage_(stage) {
        if (clock_) t0_ = std::chrono::steady_clock::now();
    }
    ~StageTimer() {
        if (clock_)
            clock_->seconds[static_cast<int>(stage_)] +=
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0_).count();
    }
    StageTimer(const StageTimer&) = delete;
    StageTimer& operator=(const StageTimer&) = delete;

private:
    StageClock* clock_;
    Stage stage_;
    std::chrono::steady_clock::time_point t0_{};
};

}  // namespace vorn

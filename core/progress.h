// How the long calls tell their progress through a measure_control: at the points where they
// look at the cancel flag, and only when the caller gave a callback.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "core/measure.h"

// Tells `control` that the share `done` (0 to 1) of the call is done, when it has a callback.
inline void tell_progress(const measure_control& control, double done) {
  if (control.progress) control.progress(std::clamp(done, 0.0, 1.0));
}

// The control of a step that makes up the share from..to of a call: the step's own 0..1 reaches
// the caller as from..to, so that steps in order keep the call's progress rising.
inline measure_control step_of(const measure_control& control, double from, double to) {
  measure_control step{control.cancel, {}};
  if (control.progress)
    step.progress = [progress = control.progress, from, to](double done) {
      progress(from + (to - from) * done);
    };
  return step;
}

// The same cancel flag without the callback, for a part whose progress its caller tells.
inline measure_control cancel_only(const measure_control& control) {
  return {control.cancel, {}};
}

// Units of work done on several threads at once, out of `total`, told to the control's callback
// one call at a time and never less than before, once per `step` units or so.
class progress_count {
 public:
  progress_count(const measure_control& control, std::int64_t total, std::int64_t step)
      : control_(control),
        total_(std::max<std::int64_t>(total, 1)),
        step_(std::max<std::int64_t>(step, 1)) {}

  void add(std::int64_t units) {
    if (!control_.progress) return;
    const std::int64_t before = done_.fetch_add(units, std::memory_order_relaxed);
    const std::int64_t after = before + units;
    if (after / step_ == before / step_ && after < total_) return;
    const std::lock_guard<std::mutex> hold(lock_);
    const double share =
        static_cast<double>(done_.load(std::memory_order_relaxed)) / static_cast<double>(total_);
    if (share <= told_) return;
    told_ = std::min(share, 1.0);
    control_.progress(told_);
  }

 private:
  const measure_control& control_;
  const std::int64_t total_;
  const std::int64_t step_;
  std::atomic<std::int64_t> done_{0};
  std::mutex lock_;
  double told_ = 0;
};

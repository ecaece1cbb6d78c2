#include "quellbrook/base/progress.h"

#include <algorithm>
#include <cmath>

#include "quellbrook/base/errors.h"

namespace quellbrook {

void Progress::check() const {
  if (cancel_requested()) throw CancelledError("Cancelled");
}

void Progress::report(std::string_view phase, double fraction) {
  check();
  if (!listener_) return;
  if (!(fraction >= 0.0)) fraction = 0.0;  // NaN as well
  fraction = std::min(fraction, 1.0);
  const int permille = static_cast<int>(std::floor(fraction * 1000.0));
  std::lock_guard lock(listener_mutex_);
  // Listeners draw a line or a bar: they need a call per visible step, not per row.
  if (phase == last_phase_ && permille == last_permille_) return;
  last_phase_.assign(phase);
  last_permille_ = permille;
  listener_(phase, fraction);
}

}  // namespace quellbrook

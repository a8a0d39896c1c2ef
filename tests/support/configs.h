// Configuration files shared by the tests and the benchmarks.
#pragma once

namespace testing {

// A configuration with every key, values away from the simulated driver's
// factory state.
inline const char *kFullConfig = R"({
  "format": "orvex-driver-config", "version": 1,
  "operating_mode": "multiple",
  "default_level": [10, 20, 30],
  "address": [1, 100, 512],
  "output_current_mA": [700, 1500, 2000],
  "otp_celsius": 85,
  "lumen": {"enabled": true, "points": [[0, 50], [10, 55], [20, 60], [30, 65], [40, 70], [50, 75], [60, 80], [70, 85]],
            "operating_hours": 0.1},
  "timer_dim": {"mode": "midnight-centric", "midnight_shift_min": 30,
                "steps": [{"time": "18:00", "percent": 100, "fade_s": 1}, {"time": "22:00", "percent": 80, "fade_s": 2},
                          {"time": "00:00", "percent": 50, "fade_s": 3}, {"time": "04:00", "percent": 30, "fade_s": 4},
                          {"time": "06:00", "percent": 10, "fade_s": 10}]}
})";

}  // namespace testing

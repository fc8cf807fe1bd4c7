#pragma once
// The window's zoom levels, stepped by the keyboard as in a browser.
#include <array>

namespace kelvora::shell {

inline constexpr std::array kZoomLevels = {0.5, 0.67, 0.75, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0};
inline constexpr double kDefaultZoom = 1.0;

enum class ZoomStep { kIn, kOut, kReset };

// The level after `step` from `current`. A level between two steps (set by
// other means) moves to the next step in that direction; the ends stay put.
constexpr double next_zoom_level(double current, ZoomStep step) {
  constexpr double kSame = 0.001;
  switch (step) {
    case ZoomStep::kReset:
      return kDefaultZoom;
    case ZoomStep::kIn:
      for (double level : kZoomLevels) {
        if (level > current + kSame) return level;
      }
      return kZoomLevels.back();
    case ZoomStep::kOut:
      for (auto it = kZoomLevels.rbegin(); it != kZoomLevels.rend(); ++it) {
        if (*it < current - kSame) return *it;
      }
      return kZoomLevels.front();
  }
  return current;
}

}  // namespace kelvora::shell

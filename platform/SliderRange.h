// The slider's range rule, kept once for the two that follow it: the panel's slider control and
// the transceiver model, whose frame sequences depend on it. A minimum above the maximum, or a
// maximum below the minimum, is refused and changes nothing; any other change of the range or
// of the position clamps the position into the range. Each change says what it came to, and its
// owner tells of it and runs its change handler in its own order. Plain C++, header only.
#pragma once

#include <algorithm>

struct SliderRange {
    // What one change came to.
    enum Result {
        Refused,  // nothing changed
        Stayed,   // taken; the position is where it was
        Moved,    // taken, and the position moved
    };

    int min = 0;
    int max = 0;
    int position = 0;

    constexpr int clamped(int value) const { return std::clamp(value, min, max); }

    constexpr Result setMin(int value) {
        if (value > max)
            return Refused;
        return take(value, max);
    }

    constexpr Result setMax(int value) {
        if (value < min)
            return Refused;
        return take(min, value);
    }

    constexpr Result setPosition(int value) {
        const int before = position;
        position = clamped(value);
        return position == before ? Stayed : Moved;
    }

  private:
    // A range already found consistent, lo <= hi.
    constexpr Result take(int lo, int hi) {
        const int before = position;
        min = lo;
        max = hi;
        position = clamped(position);
        return position == before ? Stayed : Moved;
    }
};

// The slider's range rule that the panel's slider control and the transceiver model share: one
// row per change, from a fresh range, with what the change came to and the range it leaves.
#include <gtest/gtest.h>

#include "SliderRange.h"

namespace {

enum class Op { SetMin, SetMax, SetPosition };

struct Row {
    SliderRange before;
    Op op;
    int value;
    SliderRange::Result result;
    SliderRange after;
};

TEST(SliderRange, RefusesCrossedLimitsAndClampsTheRest) {
    using R = SliderRange;
    const Row rows[] = {
        // A minimum above the maximum, or a maximum below the minimum: nothing changes.
        {{0, 10, 5}, Op::SetMin, 11, R::Refused, {0, 10, 5}},
        {{5, 10, 7}, Op::SetMax, 4, R::Refused, {5, 10, 7}},
        // Limits equal to the other end are taken.
        {{0, 10, 5}, Op::SetMin, 10, R::Moved, {10, 10, 10}},
        {{5, 10, 7}, Op::SetMax, 5, R::Moved, {5, 5, 5}},
        // A range that still holds the position leaves it; the same range again is still taken.
        {{0, 10, 5}, Op::SetMin, 3, R::Stayed, {3, 10, 5}},
        {{0, 10, 5}, Op::SetMax, 20, R::Stayed, {0, 20, 5}},
        {{0, 10, 5}, Op::SetMax, 10, R::Stayed, {0, 10, 5}},
        // A narrower range clamps the position to its nearer end.
        {{0, 10, 2}, Op::SetMin, 4, R::Moved, {4, 10, 4}},
        {{0, 10, 8}, Op::SetMax, 6, R::Moved, {0, 6, 6}},
        // Positions are clamped into the range; one that ends where it was has not moved.
        {{0, 10, 5}, Op::SetPosition, 7, R::Moved, {0, 10, 7}},
        {{0, 10, 5}, Op::SetPosition, 5, R::Stayed, {0, 10, 5}},
        {{0, 10, 5}, Op::SetPosition, -3, R::Moved, {0, 10, 0}},
        {{0, 10, 10}, Op::SetPosition, 99, R::Stayed, {0, 10, 10}},
        {{5440, 6960, 5800}, Op::SetPosition, 7000, R::Moved, {5440, 6960, 6960}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "from " << row.before.min << ".." << row.before.max
                                          << " at " << row.before.position << ", op "
                                          << static_cast<int>(row.op) << " " << row.value);
        SliderRange r = row.before;
        SliderRange::Result result = SliderRange::Refused;
        switch (row.op) {
            case Op::SetMin:
                result = r.setMin(row.value);
                break;
            case Op::SetMax:
                result = r.setMax(row.value);
                break;
            case Op::SetPosition:
                result = r.setPosition(row.value);
                break;
        }
        EXPECT_EQ(result, row.result);
        EXPECT_EQ(r.min, row.after.min);
        EXPECT_EQ(r.max, row.after.max);
        EXPECT_EQ(r.position, row.after.position);
    }
}

}  // namespace

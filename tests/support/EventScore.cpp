/*
 * Scores detected motion events against known true stretches, counting the stretches found and the
 * events that match none.
 */
#include "EventScore.h"

#include <algorithm>
#include <cstdlib>

bool Matches(const MotionEvent& event, const MotionEvent& truth, int64_t startToleranceMs)
{
    // The bounds are inclusive, so an event ending at the very millisecond a stretch starts still
    // overlaps it.
    const bool overlaps = event.startMs <= truth.endMs && truth.startMs <= event.endMs;
    return overlaps && std::llabs(event.startMs - truth.startMs) <= startToleranceMs;
}

EventScore ScoreEvents(const std::vector<MotionEvent>& truth, const std::vector<MotionEvent>& events,
                       int64_t startToleranceMs)
{
    EventScore score;
    score.truths = int(truth.size());
    score.events = int(events.size());
    for (const MotionEvent& stretch : truth)
        score.found += std::any_of(events.begin(), events.end(), [&](const MotionEvent& event) {
            return Matches(event, stretch, startToleranceMs);
        });
    for (const MotionEvent& event : events)
        score.falseEvents += std::none_of(truth.begin(), truth.end(), [&](const MotionEvent& stretch) {
            return Matches(event, stretch, startToleranceMs);
        });
    return score;
}

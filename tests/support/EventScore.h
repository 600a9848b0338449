#pragma once

#include "motion/MotionDetector.h"

#include <vector>

// Detected events against known stretches of motion.
//
// A true stretch is found when some event overlaps it and starts within
// startToleranceMs of the stretch's start. An event is right when it is such
// an event for some stretch; every other event is false, also a second event
// inside one stretch (a split) and one starting too late.
struct EventScore
{
    int truths = 0;
    int found = 0;
    int events = 0;
    int falseEvents = 0;

    // -1 where the figure is undefined (nothing to find, nothing detected).
    double Recall() const { return truths ? double(found) / truths : -1; }
    double Precision() const { return events ? double(events - falseEvents) / events : -1; }
};

bool Matches(const MotionEvent& event, const MotionEvent& truth, int64_t startToleranceMs);
EventScore ScoreEvents(const std::vector<MotionEvent>& truth, const std::vector<MotionEvent>& events,
                       int64_t startToleranceMs = 1000);

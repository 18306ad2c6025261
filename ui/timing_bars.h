#pragma once
// The two timing bars of an output row: 100 one-pixel segments of 2.5 ms
// each, the first bar for the average queue delay, the second for the
// average answer time. GUI thread only.
#include <QColor>

class QPainter;

constexpr int kTimingSegments = 100;
// Where the bars start in the "Timing" cell, and where its text may start:
// after the bars and a gap, so the value never covers them.
constexpr int kTimingBarsLeft = 2;
constexpr int kTimingTextLeft = kTimingBarsLeft + kTimingSegments + 4;

// Segment i is lit when its threshold 2.5 x (i + 1), summed in single
// precision, is below the value.
bool TimingSegmentLit(int segment, int valueMs);
QColor TimingSegmentColor(int segment, bool lit);
// Bars at x = left .. left + 99, y = top + 1 and top + 9, 6 pixels high.
void PaintTimingBars(QPainter& painter, int left, int top, int queueDelayMs, int answerMs);

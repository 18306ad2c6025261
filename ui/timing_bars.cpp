/*
 * Decides, draws and colours the segments of an output row's two timing bars. A table of
 * thresholds, built once, decides which segments a value lights. Each segment's position picks its
 * colour band. PaintTimingBars fills one column per segment for the queue delay and the answer
 * time.
 */
#include "ui/timing_bars.h"

#include <QPainter>
#include <array>

namespace {

// 250 ms spread over 100 segments gives 2.5 ms per segment.
constexpr float kMsPerSegment = 250.0f / kTimingSegments;

const std::array<float, kTimingSegments>& Thresholds()
{
    static const std::array<float, kTimingSegments> table = [] {
        std::array<float, kTimingSegments> t{};
        // The thresholds are summed in float rather than computed as 2.5 x (i + 1). For example,
        // 48 ms lights segments 0 to 18: segment 18's threshold of 47.5 is below 48, while segment
        // 19's threshold of 50 is not.
        float threshold = kMsPerSegment;
        for (float& v : t) {
            v = threshold;
            threshold += kMsPerSegment;
        }
        return t;
    }();
    return table;
}

// COLORREF values are 0x00BBGGRR.
QColor FromColorRef(unsigned ref)
{
    return QColor(ref & 0xFF, (ref >> 8) & 0xFF, (ref >> 16) & 0xFF);
}

} // namespace

bool TimingSegmentLit(int segment, int valueMs)
{
    // segment must lie in 0 to 99, because it indexes the table directly.
    return Thresholds()[segment] < static_cast<float>(valueMs);
}

QColor TimingSegmentColor(int segment, bool lit)
{
    // Segments 0 to 74 are green, 75 to 94 orange and 95 to 99 red, each with a darker shade when
    // the segment is unlit.
    if (segment < 75)
        return FromColorRef(lit ? 0x00FF00 : 0x005000);
    if (segment < 95)
        return FromColorRef(lit ? 0x0064FF : 0x0014B4);
    return FromColorRef(lit ? 0x0000FA : 0x000082);
}

void PaintTimingBars(QPainter& painter, int left, int top, int queueDelayMs, int answerMs)
{
    for (int i = 0; i < kTimingSegments; ++i) {
        painter.fillRect(left + i, top + 1, 1, 6, TimingSegmentColor(i, TimingSegmentLit(i, queueDelayMs)));
        painter.fillRect(left + i, top + 9, 1, 6, TimingSegmentColor(i, TimingSegmentLit(i, answerMs)));
    }
}

// The fixed decoration of the graphics screen: the raised frame with its
// title, the sunken panel, the rule and the two notice lines.
#pragma once

#include <cstdint>

void draw_title_frame(const char* title, int16_t x1, int16_t y1, int16_t x2, int16_t y2);
void draw_status_bar(int16_t y, const char* text);
// Busy-waits n milliseconds on the run-time clock.
void wait_ticks(int32_t n);

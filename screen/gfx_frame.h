// Inside the screen services: what the title frame (screen/frame.cpp)
// shows tests of itself.
#pragma once

#include <cstdint>

// The two notice lines every frame draws: English ASCII, and Thai TIS-620.
const char* frame_english_notice();
const char* frame_thai_notice();
// True once a wait of n milliseconds begun at clock reading start is over
// at reading now (readings of the wrapping 32-bit millisecond clock).  A
// wait of 0 or less is over at the first reading after the start.
bool frame_wait_over(uint32_t start, uint32_t now, int32_t n);

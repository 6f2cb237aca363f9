// What the console costs the program: the progress count rewritten for
// every item, and phase lines that scroll, on each back end.  The terminal
// and plain back ends write to /dev/null, so what is measured is the
// screen services' own work and the system calls they make.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include <benchmark/benchmark.h>

#include "screen/screen.h"
#include "screen/text_internal.h"

namespace {

void start_on(int16_t kind, int& fd) {
    fd = open("/dev/null", O_WRONLY);
    scr_text_start_on(fd, kind, 1);
}

void stop(int fd) {
    scr_finish();
    scr_text_start_on(-1, SCR_OUT_NONE, 0);
    close(fd);
}

// One progress_step of the program: position at column 1, write "%05i".
void BM_ProgressStep(benchmark::State& state) {
    int fd = -1;
    start_on(static_cast<int16_t>(state.range(0)), fd);
    scr_out_text("Scanning MIDI files........\n");
    const int16_t row = scr_get_text_position().row;
    int count = 0;
    for (auto _ : state) {
        char digits[16];
        std::snprintf(digits, sizeof digits, "%05i", ++count % 100000);
        scr_set_text_position(row, 1);
        scr_out_text(digits);
    }
    stop(fd);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ProgressStep)
    ->ArgName("back_end")
    ->Arg(SCR_OUT_NONE)
    ->Arg(SCR_OUT_PLAIN)
    ->Arg(SCR_OUT_TERMINAL);

// A message line that scrolls the screen, as a long list of reports does.
void BM_ScrollingLine(benchmark::State& state) {
    int fd = -1;
    start_on(static_cast<int16_t>(state.range(0)), fd);
    for (auto _ : state) scr_out_text("Skipped [\\KARAOKE\\SONG\\My Song.mid]: not a DOS 8.3 name\n");
    stop(fd);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ScrollingLine)
    ->ArgName("back_end")
    ->Arg(SCR_OUT_NONE)
    ->Arg(SCR_OUT_PLAIN)
    ->Arg(SCR_OUT_TERMINAL);

}  // namespace

BENCHMARK_MAIN();

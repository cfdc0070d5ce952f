// Conversions and row walks of the image container on an A4 page at 300 dpi (2480 x 3508).
// The page is synthetic but shaped like a scanned document: white paper, rows of dark "text"
// strokes and a grey-toned picture block. The kernels have no data-dependent work beyond the
// threshold, so the figures carry over to real scans.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "image/vx_bitmap.h"

namespace {

constexpr int32_t kWidth = 2480;
constexpr int32_t kHeight = 3508;

void DrawPage(vx::TVxBitmap& page) {
    for (int32_t y = 0; y < kHeight; ++y) {
        for (int32_t x = 0; x < kWidth; ++x) {
            uint8_t v = 250;
            const bool text_line = (y / 40) % 2 == 0 && y > 300 && y < 2200;
            if (text_line && x > 250 && x < 2230 && ((x * 7 + y * 3) % 23) < 6) {
                v = 20;
            }
            if (y >= 2400 && y < 3200 && x >= 400 && x < 2080) {
                v = static_cast<uint8_t>((x + y) & 0xFF);
            }
            page.SetPixelRGB(x, y, {v, static_cast<uint8_t>(v - v / 8), v});
        }
    }
}

vx::TVxBitmap& Page24() {
    static vx::TVxBitmap page(kWidth, kHeight, vx::pf24RGB);
    static const bool drawn = (DrawPage(page), true);
    (void)drawn;
    return page;
}

void Run(benchmark::State& state, vx::TVxPixelFormat from, vx::TVxPixelFormat to) {
    vx::TVxBitmap source;
    source.Assign(Page24());
    if (from == vx::pf8p) {
        // A 256-entry palette of the page's tones (the quantiser is not what is measured).
        vx::TVxBitmap grey;
        grey.Assign(source);
        grey.ConvertTo(vx::pf8g);
        grey.ConvertTo(vx::pf8p);
        source.Assign(grey);
    }
    for (auto _ : state) {
        state.PauseTiming();
        vx::TVxBitmap image;
        image.Assign(source);
        state.ResumeTiming();
        image.ConvertTo(to);
        benchmark::DoNotOptimize(image.Scanline(0));
    }
    state.counters["Mpixel/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kWidth * kHeight / 1e6,
                           benchmark::Counter::kIsRate);
}

void BM_ConvertRgbToBilevelMeanThreshold(benchmark::State& state) {
    Run(state, vx::pf24RGB, vx::pf1g);
}
BENCHMARK(BM_ConvertRgbToBilevelMeanThreshold)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ConvertIndexedToRgb(benchmark::State& state) { Run(state, vx::pf8p, vx::pf24RGB); }
BENCHMARK(BM_ConvertIndexedToRgb)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ConvertRgbToGrey(benchmark::State& state) { Run(state, vx::pf24RGB, vx::pf8g); }
BENCHMARK(BM_ConvertRgbToGrey)->Unit(benchmark::kMillisecond)->UseRealTime();

void Walk(benchmark::State& state, int64_t memory_limit) {
    vx::TVxBitmap image;
    image.SetMemoryLimit(memory_limit);
    image.Assign(Page24());
    if ((memory_limit < 0) != (image.Location() == vx::locTempFile)) {
        state.SkipWithError("image is not in the expected location");
        return;
    }
    for (auto _ : state) {
        uint64_t sum = 0;
        for (int32_t y = 0; y < kHeight; ++y) {
            const uint8_t* row = image.Scanline(y);
            sum += row[0] + row[kWidth * 3 - 1];
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["Mpixel/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kWidth * kHeight / 1e6,
                           benchmark::Counter::kIsRate);
}

void BM_ScanlineWalkInMemory(benchmark::State& state) { Walk(state, int64_t{1} << 40); }
BENCHMARK(BM_ScanlineWalkInMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

// A negative limit puts every image in a temporary file.
void BM_ScanlineWalkTempFile(benchmark::State& state) { Walk(state, -1); }
BENCHMARK(BM_ScanlineWalkTempFile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// Descriptor grid and top selection on a 640 x 480 gradient field, at the default radius of
// twice the half resolution. The field comes from a synthetic scene made here: a smooth shaded
// background with a texture, and overlapping discs and boxes with hard edges, differenced.
#include "Include/Tavix.h"

#include <benchmark/benchmark.h>

#include <cmath>

using namespace Quorvel;

namespace {

// The scene coordinates in SceneColor are in pixels of this grid.
constexpr unsigned int Width = 640, Height = 480;
using Color = Point<double, 3, double>;

Color SceneColor(double x, double y) {
    Color c(0.35 + 0.25 * x / Width, 0.3 + 0.2 * y / Height,
            0.4 + 0.05 * std::sin(x / 23.0) * std::cos(y / 17.0));
    const struct {
        double cx, cy, r;
        Color color;
    } discs[] = {{180, 150, 90, Color(0.9, 0.2, 0.1)},
                 {420, 300, 120, Color(0.1, 0.6, 0.3)},
                 {520, 110, 60, Color(0.95, 0.9, 0.2)}};
    for (const auto& d : discs)
        if ((x - d.cx) * (x - d.cx) + (y - d.cy) * (y - d.cy) <= d.r * d.r)
            c = d.color;
    const struct {
        double x0, y0, x1, y1;
        Color color;
    } boxes[] = {{60, 320, 260, 440, Color(0.2, 0.2, 0.8)},
                 {300, 40, 380, 200, Color(0.7, 0.7, 0.7)}};
    for (const auto& b : boxes)
        if (x >= b.x0 && x < b.x1 && y >= b.y0 && y < b.y1)
            c = b.color;
    return c;
}

// Both grids are filled by the constructor; the gray image exists only there, as the mean of the
// three colour channels.
struct Field {
    RegularGrid<2, Point<double, 2, double>> gradients{Width, Height};
    RegularGrid<2, Color> colors{Width, Height};

    Field() {
        RegularGrid<2, double> gray(Width, Height);
        for (unsigned int y = 0; y < Height; y++)
            for (unsigned int x = 0; x < Width; x++) {
                colors(x, y) = SceneColor(x, y);
                const Color& c = colors(x, y);
                gray(x, y) = (c.coords[0] + c.coords[1] + c.coords[2]) / 3.0;
            }
        for (unsigned int y = 0; y < Height; y++)
            for (unsigned int x = 0; x < Width; x++) {
                // Neighbour indices are clamped at the borders, so edge pixels get a one-sided
                // difference; at x = 0 the x component is (gray(1, y) - gray(0, y)) * 0.5.
                const unsigned int xl = x == 0 ? 0 : x - 1, xr = x + 1 == Width ? x : x + 1;
                const unsigned int yu = y == 0 ? 0 : y - 1, yd = y + 1 == Height ? y : y + 1;
                // Away from the borders this is the central difference, half the span between the
                // two neighbours.
                gradients(x, y) = Point<double, 2, double>((gray(xr, y) - gray(xl, y)) * 0.5,
                                                           (gray(x, yd) - gray(x, yu)) * 0.5);
            }
    }
};

// The function-local static is built on the first call, inside the first benchmark's setup and
// before its timed loop, and every later benchmark reuses it.
const Field& TheField() {
    static const Field field;
    return field;
}

template <unsigned int N> void BM_GetGray(benchmark::State& state) {
    const Field& f = TheField();
    for (auto _ : state) {
        // The radius is 2N, so N = 5 gives a radius of 10.
        RegularGrid<2, Tavix::Descriptor<N>> d = Tavix::Descriptor<N>::Get(f.gradients, 2.0 * N);
        benchmark::DoNotOptimize(d.values);
    }
}

template <unsigned int N> void BM_GetColor(benchmark::State& state) {
    const Field& f = TheField();
    using D = Tavix::Descriptor<N, Color>;
    for (auto _ : state) {
        RegularGrid<2, D> d = D::Get(f.gradients, f.colors, 2.0 * N);
        benchmark::DoNotOptimize(d.values);
    }
}

void BM_GetTop(benchmark::State& state) {
    // Static, so the descriptor grid is built once and shared by both argument runs; only GetTop
    // is timed.
    static const RegularGrid<2, Tavix::Descriptor<5>> grid =
        Tavix::Descriptor<5>::Get(TheField().gradients, 10.0);
    // The second argument, 4294967295, is the largest unsigned int value and passes through the
    // cast unchanged.
    const unsigned int num = static_cast<unsigned int>(state.range(0));
    for (auto _ : state) {
        std::vector<Tavix::Descriptor<5>> top = Tavix::GetTop(grid, num);
        benchmark::DoNotOptimize(top.data());
    }
}

} // namespace

BENCHMARK(BM_GetGray<5>)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GetColor<5>)->Unit(benchmark::kMillisecond)->UseRealTime();
// About 2.7 GB (gray) and 10.7 GB (colour) of descriptors per call.
BENCHMARK(BM_GetGray<16>)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_GetColor<16>)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
// Runs with 1000 descriptors and with the largest unsigned int as the count.
BENCHMARK(BM_GetTop)->Arg(1000)->Arg(4294967295)->Unit(benchmark::kMillisecond)->UseRealTime();

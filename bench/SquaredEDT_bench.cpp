// The distance transform of a 1024 x 768 mask on every hardware thread: a realistic mask (an
// elliptic region of interest), scattered masked-out pixels, and a masked-out top band, whose
// columns make the arg-min searches run the whole column height.
#include "Tessik/SquaredEDT.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

using namespace Quorvel;

namespace {

constexpr unsigned int Width = 1024, Height = 768;

// Passes the complement of the mask to the transform without copying it; res and operator[] are
// the only members the transform is given here, and the reference must outlive the call.
struct InverseMask {
    const RegularGrid<2, bool>& mask;
    unsigned int res(unsigned int d) const { return mask.res(d); }
    bool operator[](std::uint64_t i) const { return !mask[i]; }
};

// The ellipse is centred with semi-axes of 0.45 of each side, 460.8 by 345.6 pixels, so the
// corners fall outside it.
RegularGrid<2, bool> Ellipse() {
    RegularGrid<2, bool> mask(Width, Height);
    for (unsigned int y = 0; y < Height; y++)
        for (unsigned int x = 0; x < Width; x++) {
            const double u = (x - Width / 2.0) / (0.45 * Width),
                         v = (y - Height / 2.0) / (0.45 * Height);
            mask(x, y) = u * u + v * v <= 1;
        }
    return mask;
}

RegularGrid<2, bool> Scattered() {
    RegularGrid<2, bool> mask(Width, Height);
    // With a fixed seed, each pixel is masked out with probability 0.01, the same pixels on every
    // run.
    std::mt19937 random(1);
    std::bernoulli_distribution out(0.01);
    for (std::uint64_t i = 0; i < mask.cellCount(); i++)
        mask[i] = !out(random);
    return mask;
}

// Rows 0 to 15 are false across the full width and every row below is true.
RegularGrid<2, bool> TopBand() {
    RegularGrid<2, bool> mask(Width, Height);
    for (unsigned int y = 0; y < Height; y++)
        for (unsigned int x = 0; x < Width; x++)
            mask(x, y) = y >= 16;
    return mask;
}

// The mask factory is a template argument, so one body serves all three masks; the mask is built
// once, outside the timed loop.
template <RegularGrid<2, bool> (*Make)()> void Transform(benchmark::State& state) {
    const RegularGrid<2, bool> mask = Make();
    for (auto _ : state) {
        RegularGrid<2, unsigned int> distances =
            SquaredEDT<bool, 2>::Saito(InverseMask{mask}, false);
        benchmark::DoNotOptimize(distances.values);
    }
    // Counts pixels, so the rates of the three masks compare directly.
    state.SetItemsProcessed(state.iterations() * mask.cellCount());
}
BENCHMARK(Transform<Ellipse>)->Name("Saito/ellipse")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Transform<Scattered>)
    ->Name("Saito/scattered")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(Transform<TopBand>)->Name("Saito/topBand")->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

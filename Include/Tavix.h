// The Tavix descriptor engine: one descriptor per pixel, in which every neighbour within the
// radius adds its gradient magnitude at its offset seen in its own gradient-aligned frame,
// split bilinearly over (2N+1) x (2N+1) bins; then the heaviest descriptors are selected.
// Every sum is formed in a fixed order (rows, then columns, then the four shares), so results
// are reproducible to the bit except for the last bits that the random frame draws leave.
#pragma once

#include "Tessik/Diagnostics.h"
#include "Tessik/Matrix.h"
#include "Tessik/OrthogonalFrame.h"
#include "Tessik/RegularGrid.h"
#include "Tessik/ThreadPool.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace Quorvel::Tavix {

// A colour bin: the share-weighted colour sum, then the share itself.
struct ColorBin {
    Point<double, 3, double> colorSum;
    double weight = 0.0;
};

template <typename... T> struct BinType;
template <> struct BinType<> { using Type = double; };
template <> struct BinType<Point<double, 3, double>> { using Type = ColorBin; };

// What the frame pass leaves for every pixel: rows e0 (along the gradient) and e1 (e0 turned
// a quarter turn counter-clockwise) of `frame`, and the gradient's length. All zero for a pixel
// without a usable gradient.
struct LocalFrame {
    Matrix<double, 2, 2> frame;
    double magnitude = 0.0;
};

// The neighbour offsets along one axis that stay inside [0, size): the part of [-reach, reach]
// that the pixel at coordinate c can use. Empty when reach is negative.
inline void ClampedOffsets(int reach, std::int64_t c, std::uint32_t size, std::int64_t& first,
                           std::int64_t& last) {
    first = std::max<std::int64_t>(-static_cast<std::int64_t>(reach), -c);
    last = std::min<std::int64_t>(reach, static_cast<std::int64_t>(size) - 1 - c);
}

// The ceiling of the radius; a NaN radius or a ceiling beyond the 32-bit range gives no reach.
inline int Reach(double radius) {
    const double c = std::ceil(radius);
    if (!(c >= static_cast<double>(std::numeric_limits<int>::min()) &&
          c <= static_cast<double>(std::numeric_limits<int>::max())))
        return -1;
    return static_cast<int>(c);
}

// First pass: the pixel's frame and magnitude, and whether any non-zero gradient lies in
// its disk. A gradient with a non-finite component has no unit frame: it still flags its
// neighbourhood (its squared length is not 0) but gets the all-zero LocalFrame, magnitude
// included, so it adds nothing to any descriptor.
struct FramePass {
    const RegularGrid<2, Point<double, 2, double>>& gradients;
    RegularGrid<2, LocalFrame>& frames;
    RegularGrid<2, bool>& nonEmpty;
    const int& reach;
    const double& radius2;

    void operator()(std::uint64_t p) const {
        using Vector = Point<double, 2, double>;
        const std::uint32_t width = gradients.res(0);
        const std::uint32_t height = gradients.res(1);
        const std::int64_t x = static_cast<std::int64_t>(p % width);
        const std::int64_t y = static_cast<std::int64_t>(p / width);
        const Vector& g = gradients[p];
        const double s = Vector::SquaredNorm(g);
        if (s != 0.0 && std::isfinite(g.coords[0]) && std::isfinite(g.coords[1])) {
            OrthogonalFrame<2, double, Vector> f;
            f._init(g, 1e-8);
            const Vector& e0 = f.axes[0];
            Vector e1 = f.axes[1];
            if (e0.coords[0] * e1.coords[1] - e1.coords[0] * e0.coords[1] < 0.0)
                e1 = e1 * -1.0;
            LocalFrame& lf = frames[p];
            lf.frame.coords[0] = e0.coords[0];
            lf.frame.coords[1] = e1.coords[0];
            lf.frame.coords[2] = e0.coords[1];
            lf.frame.coords[3] = e1.coords[1];
            lf.magnitude = std::sqrt(s);
        }

        bool flagged = false;
        std::int64_t dyFirst, dyLast, dxFirst, dxLast;
        ClampedOffsets(reach, y, height, dyFirst, dyLast);
        ClampedOffsets(reach, x, width, dxFirst, dxLast);
        for (std::int64_t dy = dyFirst; dy <= dyLast && !flagged; dy++) {
            const std::uint64_t row = static_cast<std::uint64_t>(y + dy) * width;
            for (std::int64_t dx = dxFirst; dx <= dxLast; dx++) {
                // The exact integer against radius^2: offsets on the circle are inside.
                if (!(static_cast<double>(dx * dx + dy * dy) <= radius2))
                    continue;
                if (Vector::SquaredNorm(gradients[row + static_cast<std::uint64_t>(x + dx)]) !=
                    0.0) {
                    flagged = true;
                    break;
                }
            }
        }
        nonEmpty[p] = flagged;
    }
};

template <unsigned int N, typename... T> struct Descriptor {
    static_assert(N <= 16, "half resolutions run from 0 to 16");
    static_assert(sizeof...(T) == 0 ||
                      (sizeof...(T) == 1 && (std::is_same_v<T, Point<double, 3, double>> && ...)),
                  "descriptors are gray or carry one colour per bin");

    static constexpr bool IsColor = sizeof...(T) == 1;
    static constexpr int BinsPerSide = 2 * static_cast<int>(N) + 1;
    static constexpr int BinCount = BinsPerSide * BinsPerSide;
    using Bin = typename BinType<T...>::Type;

    double totalWeight;
    Bin bins[BinCount];

    Descriptor() : totalWeight(0.0), bins{} {}

    bool empty() const { return totalWeight == 0.0; }

    // One reciprocal for the whole record: every value is value * (1 / t), not value / t.
    Descriptor normalized() const {
        if (empty())
            return Descriptor();
        Descriptor r = *this;
        const double s = 1.0 / totalWeight;
        r.scaleBins(s);
        return r;
    }

    void scaleBins(double s) {
        if constexpr (IsColor) {
            for (Bin& b : bins)
                b.weight *= s;
            scaleColorSums(s);
        } else {
            for (Bin& b : bins)
                b *= s;
        }
    }

    void scaleColorSums(double s) requires IsColor {
        for (Bin& b : bins)
            for (double& c : b.colorSum.coords)
                c *= s;
    }

    // Adds one neighbour of weight w whose offset, in radius units and in the neighbour's frame,
    // is (p0, p1).
    void splatSample(double p0, double p1, double w,
                     Point<double, 3, double> color) requires IsColor {
        splat(p0, p1, w, [&color](Bin& b, double s) {
            b.weight += s;
            for (unsigned int j = 0; j < 3; j++)
                b.colorSum.coords[j] += s * color.coords[j];
        });
    }

    static void _CheckDataGridResolutions(const unsigned int (&resolution)[2],
                                          const RegularGrid<2, T>&... data) {
        (CheckDataGridResolution(resolution, data), ...);
    }

    // The frame pass depends on neither the half resolution nor the colour flag.
    using GetFramePass = FramePass;

    // Second pass: fills the descriptor of a flagged pixel from the frames of its neighbours.
    // Its disk test works on offsets scaled by 1 / radius and can disagree with the first
    // pass's integer test on the rim.
    struct GetSplatPass {
        const RegularGrid<2, Point<double, 2, double>>& gradients;
        const RegularGrid<2, bool>& nonEmpty;
        const int& reach;
        const double& radius;
        const RegularGrid<2, LocalFrame>& frames;
        RegularGrid<2, Descriptor>& descriptors;
        std::tuple<const RegularGrid<2, T>&...> data;

        void operator()(std::uint64_t i) const {
            if (!nonEmpty[i])
                return;
            const std::uint32_t width = gradients.res(0);
            const std::uint32_t height = gradients.res(1);
            const std::int64_t x = static_cast<std::int64_t>(i % width);
            const std::int64_t y = static_cast<std::int64_t>(i / width);
            const double rho = 1.0 / radius;
            Descriptor& d = descriptors[i];

            std::int64_t dyFirst, dyLast, dxFirst, dxLast;
            ClampedOffsets(reach, y, height, dyFirst, dyLast);
            ClampedOffsets(reach, x, width, dxFirst, dxLast);
            for (std::int64_t dy = dyFirst; dy <= dyLast; dy++) {
                const double deltaY = static_cast<double>(dy) * rho;
                const double deltaY2 = deltaY * deltaY;
                const std::uint64_t row = static_cast<std::uint64_t>(y + dy) * width;
                for (std::int64_t dx = dxFirst; dx <= dxLast; dx++) {
                    const double deltaX = static_cast<double>(dx) * rho;
                    if (!(deltaX * deltaX + deltaY2 <= 1.0))
                        continue;
                    const std::uint64_t q = row + static_cast<std::uint64_t>(x + dx);
                    const LocalFrame& lf = frames[q];
                    const double* e = lf.frame.coords;
                    const double p0 = e[0] * deltaX + e[2] * deltaY;
                    const double p1 = e[1] * deltaX + e[3] * deltaY;
                    if constexpr (IsColor)
                        d.splatSample(p0, p1, lf.magnitude, std::get<0>(data)[q]);
                    else
                        d.splat(p0, p1, lf.magnitude, [](Bin& b, double s) { b += s; });
                }
            }
        }
    };

    // One data grid per data type: none for gray descriptors, the colour grid for colour ones.
    static RegularGrid<2, Descriptor> Get(const RegularGrid<2, Point<double, 2, double>>& gradients,
                                          const RegularGrid<2, T>&... data, double radius) {
        _CheckDataGridResolutions(gradients.resolution, data...);
        RegularGrid<2, Descriptor> descriptors(gradients.resolution);
        const int reach = Reach(radius);
        RegularGrid<2, LocalFrame> frames(gradients.resolution);
        RegularGrid<2, bool> nonEmpty(gradients.resolution);
        const double radius2 = radius * radius;
        const std::uint64_t n = gradients.cellCount();
        // The first loop's return is the barrier: every frame is written before any splat.
        ThreadPool::ParallelFor(0, n, GetFramePass{gradients, frames, nonEmpty, reach, radius2},
                                ThreadPool::DefaultThreadCount, ThreadPool::ParallelType::Async,
                                ThreadPool::ScheduleType::Dynamic, 128);
        ThreadPool::ParallelFor(
            0, n, GetSplatPass{gradients, nonEmpty, reach, radius, frames, descriptors, {data...}},
            ThreadPool::DefaultThreadCount, ThreadPool::ParallelType::Async,
            ThreadPool::ScheduleType::Dynamic, 128);
        return descriptors;
    }

  private:
    // Bilinear split over the four bins around (N p0, N p1) + (N, N). Shares whose bin lies
    // outside the grid are dropped whole, from the bins and from totalWeight alike.
    template <typename Apply> void splat(double p0, double p1, double w, Apply apply) {
        const double scale = static_cast<double>(N);
        const double u = scale * p0;
        const double v = scale * p1;
        // Beyond N + 1 no share can land in a bin; this also keeps NaN and huge values away
        // from the integer conversion.
        if (!(std::fabs(u) <= scale + 1.0 && std::fabs(v) <= scale + 1.0))
            return;
        const double floorU = std::floor(u);
        const double floorV = std::floor(v);
        const int c0 = static_cast<int>(floorU) + static_cast<int>(N);
        const int r0 = static_cast<int>(floorV) + static_cast<int>(N);
        const double fu = u - floorU;
        const double fv = v - floorV;
        const auto share = [this, &apply](int r, int c, double s) {
            if (r < 0 || r >= BinsPerSide || c < 0 || c >= BinsPerSide)
                return;
            totalWeight += s;
            apply(bins[r * BinsPerSide + c], s);
        };
        share(r0, c0, ((1.0 - fv) * (1.0 - fu)) * w);
        share(r0 + 1, c0, (fv * (1.0 - fu)) * w);
        share(r0, c0 + 1, ((1.0 - fv) * fu) * w);
        share(r0 + 1, c0 + 1, (fv * fu) * w);
    }

    static void CheckDataGridResolution(const unsigned int (&resolution)[2],
                                        const RegularGrid<2, Point<double, 3, double>>& data) {
        if (data.res(0) == resolution[0] && data.res(1) == resolution[1])
            return;
        const std::string function = "Quorvel::Tavix::Descriptor<" + std::to_string(N) +
                                     ",struct Quorvel::Point<double,3,double> "
                                     ">::_CheckDataGridResolutions";
        throw Exception("Include/Tavix.h", 155, function.c_str(),
                        "Data grid has bad resolution: ", data.res(0), " x ", data.res(1),
                        " != ", resolution[0], " x ", resolution[1]);
    }
};

// A record is its doubles and nothing else: 8 x (1 + k (2N+1)^2) bytes, k = 1 gray, 4 colour.
template <std::size_t... N> constexpr bool RecordsAreTheirDoubles(std::index_sequence<N...>) {
    return ((sizeof(Descriptor<N>) == 8 * (1 + (2 * N + 1) * (2 * N + 1)) &&
             sizeof(Descriptor<N, Point<double, 3, double>>) ==
                 8 * (1 + 4 * (2 * N + 1) * (2 * N + 1))) &&
            ...);
}
static_assert(RecordsAreTheirDoubles(std::make_index_sequence<17>{}));

// Orders heaviest first. A NaN weight says nothing about order, so NaN records are put after
// all others: the relation stays a strict weak order and the selection stays in bounds.
template <typename D> bool HeavierThan(const D& a, const D& b) {
    if (std::isnan(a.totalWeight))
        return false;
    if (std::isnan(b.totalWeight))
        return true;
    return a.totalWeight > b.totalWeight;
}

template <typename D> struct GetTopCountPass {
    const RegularGrid<2, D>& grid;
    std::atomic<std::uint64_t>& counter;

    void operator()(std::uint64_t i) const {
        if (!grid[i].empty())
            counter.fetch_add(1);
    }
};

template <typename D> struct GetTopGatherPass {
    const RegularGrid<2, D>& grid;
    std::vector<D>& result;
    std::atomic<std::uint64_t>& counter;

    void operator()(std::uint64_t i) const {
        if (!grid[i].empty())
            result[counter.fetch_add(1)] = grid[i];
    }
};

// Counting first sizes the list once, so the gathering threads only claim distinct slots.
template <unsigned int N, typename... T>
std::vector<Descriptor<N, T...>> GetTop(const RegularGrid<2, Descriptor<N, T...>>& grid,
                                        unsigned int num) {
    using D = Descriptor<N, T...>;
    std::vector<D> result;
    std::atomic<std::uint64_t> counter(0);
    const std::uint64_t cells = grid.cellCount();
    ThreadPool::ParallelFor(0, cells, GetTopCountPass<D>{grid, counter},
                            ThreadPool::DefaultThreadCount, ThreadPool::ParallelType::Async,
                            ThreadPool::ScheduleType::Dynamic, 128);
    const std::uint64_t count = counter.load();
    result.resize(count);
    counter.store(0);
    ThreadPool::ParallelFor(0, cells, GetTopGatherPass<D>{grid, result, counter},
                            ThreadPool::DefaultThreadCount, ThreadPool::ParallelType::Async,
                            ThreadPool::ScheduleType::Dynamic, 128);

    const std::uint64_t n = std::min<std::uint64_t>(count, num);
    if (n != count)
        std::nth_element(result.begin(), result.begin() + n, result.end(), HeavierThan<D>);
    std::sort(result.begin(), result.begin() + n, HeavierThan<D>);
    // Cut in place: shrinking the storage would copy the kept records while the whole list is
    // still held, above the grid plus one copy of every non-empty record.
    result.resize(n);
    return result;
}

} // namespace Quorvel::Tavix

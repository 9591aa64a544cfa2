// Local weighted linear fit of a gray grid: at every pixel, the weighted least-squares
// a + b * dx + c * dy over the integer offsets within a disk, each neighbour weighted by a
// Gaussian of its distance times the caller's weight at the neighbour. The sums run in the
// visiting order dx outer, dy inner, both ascending; their last bits depend on it.
#pragma once

#include "Tessik/Matrix.h"
#include "Tessik/RegularGrid.h"
#include "Tessik/ThreadPool.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace Quorvel::LocalFit {

// The kernel of one pixel: writes (a, b, c) into its own cell, or leaves (0, 0, 0) where the
// normal matrix has a zero pivot.
template <typename Weight> struct LinearPixelFit {
    const RegularGrid<2, double>& gray;
    const Weight& weight;
    double sigma;
    double radius;
    // ceil(radius), cut to the grid's extent (farther offsets lie outside the grid anyway, so
    // the same offsets are visited and no radius overflows); -1, visiting nothing, for a radius
    // below -1 or not a number, where the disk holds nothing either.
    std::int64_t integerRadius;
    RegularGrid<2, Point<double, 3, double>>& fit;
    // The Gaussian of every squared offset up to 2 R^2, formed once per call, for the usual
    // small radii; larger ones evaluate it per neighbour. Same expression, same values.
    std::vector<double> gaussians;

    LinearPixelFit(const RegularGrid<2, double>& gray, const Weight& weight, double sigma,
                   double radius, RegularGrid<2, Point<double, 3, double>>& fit)
        : gray(gray), weight(weight), sigma(sigma), radius(radius), integerRadius(-1), fit(fit) {
        const double extent = std::max(gray.res(0), gray.res(1));
        if (radius >= -1)
            integerRadius = static_cast<std::int64_t>(std::min(std::ceil(radius), extent));
        if (integerRadius >= 0 && integerRadius <= 64)
            for (std::uint64_t d2 = 0; d2 <= 2 * std::uint64_t(integerRadius * integerRadius); d2++)
                gaussians.push_back(gaussian(static_cast<double>(d2)));
    }

    double gaussian(double d2) const { return std::exp(-d2 / ((sigma + sigma) * sigma)); }

    // The weighted normal matrix m (entry (r, c) sums (w * p_c) * p_r with p = (1, dx, dy)) and
    // right-hand side t of pixel (x0, y0).
    void accumulate(std::int64_t x0, std::int64_t y0, Matrix<double, 3, 3>& m,
                    double (&t)[3]) const {
        const std::int64_t width = gray.res(0), height = gray.res(1);
        const double squaredRadius = radius * radius;
        for (std::int64_t dx = std::max(-integerRadius, -x0);
             dx <= std::min(integerRadius, width - 1 - x0); dx++) {
            const std::int64_t x = x0 + dx;
            for (std::int64_t dy = std::max(-integerRadius, -y0);
                 dy <= std::min(integerRadius, height - 1 - y0); dy++) {
                const std::int64_t y = y0 + dy;
                // Offsets are below 2^32 along each axis, so the square needs 64 bits.
                const std::uint64_t ux = static_cast<std::uint64_t>(dx < 0 ? -dx : dx);
                const std::uint64_t uy = static_cast<std::uint64_t>(dy < 0 ? -dy : dy);
                const std::uint64_t squared = ux * ux + uy * uy;
                const double d2 = static_cast<double>(squared);
                // On the circle counts as inside.
                if (!(squaredRadius >= d2))
                    continue;
                const double g = gaussians.empty() ? gaussian(d2) : gaussians[squared];
                const double w =
                    g * weight(static_cast<unsigned int>(x), static_cast<unsigned int>(y));
                const double v =
                    w * gray(static_cast<unsigned int>(x), static_cast<unsigned int>(y));
                const double fx = static_cast<double>(dx), fy = static_cast<double>(dy);
                const double wx = w * fx, wy = w * fy;
                m(0, 0) += w;
                m(1, 0) += wx;
                m(2, 0) += wy;
                m(0, 1) += wx;
                m(1, 1) += wx * fx;
                m(2, 1) += wx * fy;
                m(0, 2) += wy;
                m(1, 2) += wy * fx;
                m(2, 2) += wy * fy;
                t[0] += v;
                t[1] += v * fx;
                t[2] += v * fy;
            }
        }
    }

    void operator()(std::uint64_t i) const {
        const std::uint64_t width = gray.res(0);
        Matrix<double, 3, 3> m;
        double t[3] = {0, 0, 0};
        accumulate(static_cast<std::int64_t>(i % width), static_cast<std::int64_t>(i / width), m,
                   t);
        bool ok = false;
        const Matrix<double, 3, 3> n = m.inverse(ok);
        if (!ok)
            return;
        Point<double, 3, double>& cell = fit[i];
        for (unsigned int r = 0; r < 3; r++)
            cell[r] = (n(r, 0) * t[0] + n(r, 1) * t[1]) + n(r, 2) * t[2];
    }
};

// Cell i of the result is (a, b, c) for pixel i: the fitted value, the slope along x (column
// to column) and along y (row to row). weight(x, y) is called from several threads at once.
template <typename Weight>
RegularGrid<2, Point<double, 3, double>> Linear(const RegularGrid<2, double>& gray,
                                                const Weight& weight, double sigma, double radius) {
    RegularGrid<2, Point<double, 3, double>> fit(gray.res(0), gray.res(1));
    LinearPixelFit<Weight> kernel(gray, weight, sigma, radius, fit);
    ThreadPool::ParallelFor(0, gray.cellCount(), kernel, ThreadPool::DefaultThreadCount,
                            ThreadPool::ParallelType::Async, ThreadPool::ScheduleType::Dynamic,
                            128);
    return fit;
}

} // namespace Quorvel::LocalFit

/*
 * Tests a per-pixel weighted plane fit over a gray grid. For each pixel, neighbours inside a disk
 * of the given radius get a Gaussian weight in sigma times a caller weight. The weighted sums form
 * a 3x3 normal matrix and right-hand side, which are solved for the value, the x slope and the y
 * slope. Helpers build ramps and masks and compare fit grids bit for bit. The tests pin the
 * neighbour order and the disk boundary, exact reproduction of planes, zeros for singular
 * neighbourhoods and NaN for sigma 0, and equality with Literal, a direct transcription of the
 * sums.
 */
#include "Tessik/LocalFit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

using namespace Quorvel;

namespace {

using Fit = Point<double, 3, double>;
using FitGrid = RegularGrid<2, Fit>;

// The two weights the callers pass: everywhere 1, or 1 inside a mask and 0 outside.
struct UnitWeight {
    double operator()(unsigned int, unsigned int) const { return 1.0; }
};

struct MaskWeight {
    // Held by reference, so the mask must outlive every fit that uses this weight.
    const RegularGrid<2, bool>& mask;
    double operator()(unsigned int x, unsigned int y) const { return mask(x, y) ? 1.0 : 0.0; }
};

// Notes every neighbour it is asked about, in order.
struct RecordingWeight {
    // Not owned: the vector must outlive the weight. It collects (x, y) pairs in call order, and
    // NeighboursByRadius compares them lexicographically.
    std::vector<std::pair<unsigned int, unsigned int>>* calls;
    double operator()(unsigned int x, unsigned int y) const {
        calls->push_back({x, y});
        return 1.0;
    }
};

const double NaN = std::numeric_limits<double>::quiet_NaN();

// Any local plane fit of this image should return alpha + beta x + gamma y, beta and gamma at
// every pixel.
RegularGrid<2, double> Ramp(unsigned int w, unsigned int h, double alpha, double beta,
                            double gamma) {
    RegularGrid<2, double> g(w, h);
    for (unsigned int y = 0; y < h; y++)
        for (unsigned int x = 0; x < w; x++)
            g(x, y) = alpha + beta * x + gamma * y;
    return g;
}

RegularGrid<2, bool> Mask(unsigned int w, unsigned int h, bool value) {
    RegularGrid<2, bool> m(w, h);
    for (std::uint64_t i = 0; i < m.cellCount(); i++)
        m[i] = value;
    return m;
}

// ASSERT_EQ treats NaN as unequal to itself, so two grids holding NaN fail here. The first
// mismatch ends only this helper, not the calling test.
void ExpectSameBits(const FitGrid& a, const FitGrid& b) {
    ASSERT_EQ(a.cellCount(), b.cellCount());
    for (std::uint64_t i = 0; i < a.cellCount(); i++)
        for (unsigned int k = 0; k < 3; k++)
            ASSERT_EQ(a[i][k], b[i][k]) << "cell " << i << ", coordinate " << k;
}

void ExpectAllZero(const FitGrid& f) {
    for (std::uint64_t i = 0; i < f.cellCount(); i++)
        for (unsigned int k = 0; k < 3; k++)
            ASSERT_EQ(f[i][k], 0.0) << "cell " << i;
}

} // namespace

TEST(LocalFit, WeightSumsAtTheDefaults) {
    // A flat zero image leaves t at zero, so only the weights reach m.
    const RegularGrid<2, double> gray = Ramp(9, 9, 0, 0, 0);
    FitGrid fit(9, 9);
    const UnitWeight unit;
    const LocalFit::LinearPixelFit<UnitWeight> kernel(gray, unit, 1.0, 3.0, fit);
    Matrix<double, 3, 3> m;
    double t[3] = {0, 0, 0};
    kernel.accumulate(4, 4, m, t);
    EXPECT_NEAR(m(0, 0), 6.213360, 5e-7);
    // m(1,1) sums w dx^2. For d2 = 1, 2, 4, 5, 8, 9 that is 1.21306 + 1.47152 + 1.08268 + 1.64170
    // + 0.29305 + 0.19996 = 5.90197.
    EXPECT_NEAR(m(1, 1), 5.901973, 5e-7);
    EXPECT_NEAR(m(2, 2), 5.901973, 5e-7);
    // The sums of w dx and w dx dy cancel by the disk's symmetry.
    EXPECT_NEAR(m(1, 0), 0, 1e-15);
    EXPECT_NEAR(m(2, 1), 0, 1e-15);
}

// Offsets visited in order, dx outer and dy inner, both ascending; on the circle is inside.
TEST(LocalFit, NeighboursByRadius) {
    struct Case {
        double radius;
        std::size_t count;
    };
    // At the interior pixel (5, 4), radius 1 gives the centre and 4 edge neighbours, 1.5 adds the
    // 4 diagonals, 2 adds 4 more and 3 gives 29. Radius -0.5 keeps only the centre, -1 and below
    // keep nothing, NaN fails every comparison, and 1e300 or infinity take all 99 cells.
    const Case cases[] = {
        {1, 5},    {1.5, 9}, {2, 13},         {3, 29},
        {0.99, 1}, {0, 1},   {-0.5, 1},       {-1, 0},
        {-7, 0},   {NaN, 0}, {1e300, 11 * 9}, {std::numeric_limits<double>::infinity(), 99}};
    const RegularGrid<2, double> gray = Ramp(11, 9, 0, 0, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "radius " << c.radius);
        FitGrid fit(11, 9);
        std::vector<std::pair<unsigned int, unsigned int>> calls;
        const RecordingWeight weight{&calls};
        const LocalFit::LinearPixelFit<RecordingWeight> kernel(gray, weight, 1.0, c.radius, fit);
        Matrix<double, 3, 3> m;
        double t[3] = {0, 0, 0};
        kernel.accumulate(5, 4, m, t);
        EXPECT_EQ(calls.size(), c.count);
        // Strictly ascending pairs mean x outer, y inner, with no offset visited twice.
        for (std::size_t k = 1; k < calls.size(); k++)
            EXPECT_TRUE(calls[k - 1] < calls[k]) << "call " << k;
        for (const auto& [x, y] : calls) {
            const double dx = double(x) - 5, dy = double(y) - 4;
            // Equality must pass, because offsets on the circle count as inside.
            EXPECT_LE(dx * dx + dy * dy, c.radius * c.radius);
        }
    }

    // A corner at radius 1 keeps itself and its two neighbours inside the grid.
    FitGrid fit(11, 9);
    std::vector<std::pair<unsigned int, unsigned int>> calls;
    const RecordingWeight weight{&calls};
    const LocalFit::LinearPixelFit<RecordingWeight> kernel(gray, weight, 1.0, 1.0, fit);
    Matrix<double, 3, 3> m;
    double t[3] = {0, 0, 0};
    // (10, 0) is the top-right corner, so (11, 0) and (10, -1) fall outside the grid.
    kernel.accumulate(10, 0, m, t);
    const std::vector<std::pair<unsigned int, unsigned int>> corner = {{9, 0}, {10, 0}, {10, 1}};
    EXPECT_EQ(calls, corner);
}

TEST(LocalFit, RampsAndConstantsAreReproduced) {
    struct Case {
        unsigned int width, height;
        double sigma, radius, alpha, beta, gamma;
    };
    // Each case leaves every pixel at least three non-collinear neighbours, so the fit is exact.
    // The 2 x 2 grid at radius 1 gives each corner exactly three, the minimum. Sigma -1 works
    // because only sigma squared enters the Gaussian.
    const Case cases[] = {
        {2, 2, 1, 1, 0.5, 0.25, -0.125}, {5, 4, 1, 3, 0.3, -0.01, 0.02},
        {9, 7, 0.7, 1.5, 1, 0.05, 0.07}, {300, 200, 1, 3, 0.1, 0.002, 0.003},
        {6, 5, 2, 4, 0.75, 0, 0},        {6, 5, -1, 2, 0.25, 0.1, 0.2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << ", sigma " << c.sigma
                                        << ", radius " << c.radius);
        const FitGrid fit = LocalFit::Linear(Ramp(c.width, c.height, c.alpha, c.beta, c.gamma),
                                             UnitWeight{}, c.sigma, c.radius);
        ASSERT_EQ(fit.res(0), c.width);
        ASSERT_EQ(fit.res(1), c.height);
        for (unsigned int y = 0; y < c.height; y++)
            for (unsigned int x = 0; x < c.width; x++) {
                const Fit& f = fit(x, y);
                ASSERT_NEAR(f[0], c.alpha + c.beta * x + c.gamma * y, 1e-12) << x << ", " << y;
                ASSERT_NEAR(f[1], c.beta, 1e-12) << x << ", " << y;
                ASSERT_NEAR(f[2], c.gamma, 1e-12) << x << ", " << y;
            }
    }
}

TEST(LocalFit, DegenerateNeighbourhoodsGiveZeros) {
    struct Case {
        const char* name;
        unsigned int width, height;
        double radius;
    };
    // One row or one column makes every dy or dx zero, so the matrix is singular. Radii below 1,
    // down to -0.5, keep only the centre, while -1, -3 and NaN keep no neighbour at all.
    const Case cases[] = {
        {"one row", 9, 1, 3},           {"one column", 1, 9, 3},
        {"radius below 1", 6, 6, 0.99}, {"radius 0", 6, 6, 0},
        {"radius -0.5", 6, 6, -0.5},    {"radius -1", 6, 6, -1},
        {"radius -3", 6, 6, -3},        {"radius not a number", 6, 6, NaN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FitGrid fit =
            LocalFit::Linear(Ramp(c.width, c.height, 0.5, 0.1, 0.2), UnitWeight{}, 1.0, c.radius);
        ASSERT_EQ(fit.cellCount(), std::uint64_t(c.width) * c.height);
        ExpectAllZero(fit);
    }

    // Grids with no cells keep their resolution but hold no storage.
    const unsigned int empty[][2] = {{0, 0}, {0, 4}, {4, 0}};
    for (const auto& size : empty) {
        const FitGrid fit =
            LocalFit::Linear(RegularGrid<2, double>(size[0], size[1]), UnitWeight{}, 1.0, 3.0);
        EXPECT_EQ(fit.res(0), size[0]);
        EXPECT_EQ(fit.res(1), size[1]);
        EXPECT_EQ(fit.values, nullptr);
    }
}

TEST(LocalFit, SigmaZeroGivesNotANumberAndTheSignOfSigmaDoesNotMatter) {
    const RegularGrid<2, double> gray = Ramp(7, 6, 0.5, 0.1, -0.05);
    // With sigma 0, the centre's Gaussian as Literal writes it is exp(-0 / 0) = NaN. That NaN
    // reaches every sum and so every coordinate.
    const FitGrid fit = LocalFit::Linear(gray, UnitWeight{}, 0.0, 3.0);
    for (std::uint64_t i = 0; i < fit.cellCount(); i++)
        for (unsigned int k = 0; k < 3; k++)
            ASSERT_TRUE(std::isnan(fit[i][k])) << "cell " << i;

    // Sigma enters only as (sigma + sigma) * sigma, so -1.3 and 1.3 must agree to the bit.
    ExpectSameBits(LocalFit::Linear(gray, UnitWeight{}, -1.3, 3.0),
                   LocalFit::Linear(gray, UnitWeight{}, 1.3, 3.0));
}

TEST(LocalFit, MaskWeights) {
    const unsigned int w = 40, h = 30;
    RegularGrid<2, double> gray = Ramp(w, h, 0.2, 0.01, -0.005);
    // A small pattern repeating every 7 cells keeps the image off an exact plane, so bit
    // comparisons see real rounding.
    for (std::uint64_t i = 0; i < gray.cellCount(); i++)
        gray[i] += 0.001 * double(i % 7);

    const RegularGrid<2, bool> all = Mask(w, h, true);
    // Multiplying by 1.0 is exact, so an all-true mask must reproduce the unit weights bit for
    // bit.
    ExpectSameBits(LocalFit::Linear(gray, MaskWeight{all}, 1.0, 3.0),
                   LocalFit::Linear(gray, UnitWeight{}, 1.0, 3.0));

    const RegularGrid<2, bool> none = Mask(w, h, false);
    // All weights are zero, so every matrix is zero and singular.
    ExpectAllZero(LocalFit::Linear(gray, MaskWeight{none}, 1.0, 3.0));

    // A masked-out pixel's own value reaches no fit, its own included.
    RegularGrid<2, bool> holed = Mask(w, h, true);
    holed(12, 9) = false;
    const FitGrid before = LocalFit::Linear(gray, MaskWeight{holed}, 1.0, 3.0);
    // A weight of 0 times 1000 still adds exact zeros, so no bit may change anywhere.
    gray(12, 9) = 1000;
    ExpectSameBits(LocalFit::Linear(gray, MaskWeight{holed}, 1.0, 3.0), before);
    const RegularGrid<2, double> ramp = Ramp(w, h, 0.2, 0.01, -0.005);
    // On an exact ramp, the hole's own fit comes from its 28 remaining disk neighbours and still
    // reproduces the plane.
    const FitGrid rampFit = LocalFit::Linear(ramp, MaskWeight{holed}, 1.0, 3.0);
    const Fit& own = rampFit(12, 9);
    EXPECT_NEAR(own[0], 0.2 + 0.01 * 12 - 0.005 * 9, 1e-12);
    EXPECT_NEAR(own[1], 0.01, 1e-12);
    EXPECT_NEAR(own[2], -0.005, 1e-12);

    // Weighted neighbours only along the pixel's own row leave the y direction empty.
    RegularGrid<2, bool> row = Mask(w, h, false);
    for (unsigned int x = 0; x < w; x++)
        row(x, 15) = true;
    // Only row 15 is weighted, so its pixels see dy = 0 everywhere and get a singular matrix.
    const FitGrid rowFit = LocalFit::Linear(gray, MaskWeight{row}, 1.0, 3.0);
    for (unsigned int x = 0; x < w; x++)
        for (unsigned int k = 0; k < 3; k++)
            EXPECT_EQ(rowFit(x, 15)[k], 0.0) << x;
}

namespace {

// The fit as literally as it can be written: every offset of the square in order, skipped
// when outside the grid or the disk, one running sum per entry.
FitGrid Literal(const RegularGrid<2, double>& gray, const RegularGrid<2, bool>& mask, double sigma,
                double radius) {
    // r = ceil(radius) bounds the square of offsets. For -0.5 it is 0, giving the centre only; for
    // -1 it is -1, so the loops never run.
    const int w = int(gray.res(0)), h = int(gray.res(1)), r = int(std::ceil(radius));
    FitGrid fit(gray.res(0), gray.res(1));
    for (int i = 0; i < w * h; i++) {
        const int x0 = i % w, y0 = i / w;
        Matrix<double, 3, 3> m;
        double t[3] = {0, 0, 0};
        for (int dx = -r; dx <= r; dx++) {
            const int x = x0 + dx;
            if (x < 0 || x >= w)
                continue;
            for (int dy = -r; dy <= r; dy++) {
                const int y = y0 + dy;
                if (y < 0 || y >= h)
                    continue;
                const double d2 = double(dx * dx + dy * dy);
                // Written as a negated >= so that a NaN radius skips every offset while the circle
                // itself stays inside.
                if (!(radius * radius >= d2))
                    continue;
                // The exact expression and operand order set the bits the kernel must match.
                const double g = std::exp(-d2 / ((sigma + sigma) * sigma));
                const double wt = g * (mask(x, y) ? 1.0 : 0.0);
                const double v = wt * gray(x, y);
                const double p[3] = {1, double(dx), double(dy)};
                for (int row = 0; row < 3; row++) {
                    for (int col = 0; col < 3; col++)
                        m(row, col) += (wt * p[col]) * p[row];
                    t[row] += v * p[row];
                }
            }
        }
        bool ok = false;
        // A singular matrix leaves ok false, and the cell keeps its value from construction.
        const Matrix<double, 3, 3> n = m.inverse(ok);
        if (ok)
            for (int row = 0; row < 3; row++)
                fit[i][row] = (n(row, 0) * t[0] + n(row, 1) * t[1]) + n(row, 2) * t[2];
    }
    return fit;
}

} // namespace

// Small radii take their Gaussians from a table, large ones evaluate them per neighbour.
TEST(LocalFit, SameBitsAsTheLiteralSums) {
    struct Case {
        unsigned int width, height;
        double sigma, radius;
    };
    // Radius 1 and radii 66 and 70.5 on thin grids sit at the extremes. In the two long cases the
    // disk spans the grid's whole length, as in the 7 x 5 case.
    const Case cases[] = {{23, 17, 1, 3},
                          {23, 17, 0.6, 2},
                          {23, 17, 1.7, 5.1},
                          {23, 17, 1, 1},
                          {80, 3, 30, 66},
                          {3, 80, 0.9, 70.5},
                          // The radius reaches past the grid on every side.
                          {7, 5, 1.3, 9.5},
                          // (w dx) dy and (w dy) dx part in the last bit at offsets such as
                          // (3, 5); only weights this wide let that reach the fit.
                          {23, 17, 7, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << ", sigma " << c.sigma
                                        << ", radius " << c.radius);
        RegularGrid<2, double> gray(c.width, c.height);
        RegularGrid<2, bool> mask(c.width, c.height);
        // A fixed-seed linear congruential generator makes the data repeatable. The top 24 bits of
        // state give a value in [0, 1), and a cell is masked out when bits 4 to 7 are all zero,
        // about one in 16.
        std::uint32_t state = 12345;
        for (std::uint64_t i = 0; i < gray.cellCount(); i++) {
            state = state * 1664525u + 1013904223u;
            gray[i] = double(state >> 8) / double(1 << 24);
            mask[i] = (state & 0xF0) != 0;
        }
        // The comparison is bit equality, not tolerance, so the kernel's sums must follow
        // Literal's order exactly.
        ExpectSameBits(LocalFit::Linear(gray, MaskWeight{mask}, c.sigma, c.radius),
                       Literal(gray, mask, c.sigma, c.radius));
    }
}

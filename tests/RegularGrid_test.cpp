#include "Tessik/RegularGrid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iomanip>
#include <new>
#include <vector>

using namespace Quorvel;

using Point2 = Point<double, 2, double>;
using Point3 = Point<double, 3, double>;

// The whole system relies on each product and sum rounding on its own; a fused multiply-add
// would give the exact -2^-60 here instead of 0.
TEST(Arithmetic, MultiplyAddIsNotFused) {
    volatile double a = 1.0 + 0x1p-30, b = 1.0 - 0x1p-30, c = -1.0;
    const double x = a, y = b, z = c;
    EXPECT_EQ(x * y + z, 0.0);
    Point2 p(x, 1.0), q(y, 0.0);
    EXPECT_EQ(Point2::Dot(p, q) + z, 0.0);
}

TEST(Point, Operations) {
    EXPECT_EQ(Point2().coords[0], 0.0);
    EXPECT_EQ(Point3().coords[2], 0.0);
    const Point2 half = Point2(3, 4) / 2;
    EXPECT_EQ(half.coords[0], 1.5);
    EXPECT_EQ(half.coords[1], 2.0);
    EXPECT_EQ(Point2::SquaredNorm(Point2(3, 4)), 25.0);
    EXPECT_EQ(Point3::Dot(Point3(1, 2, 3), Point3(4, 5, 6)), 32.0);
    // Division is multiplication by the reciprocal, which differs from 49/49 in the last bit.
    const Point2 q = Point2(49, 98) / 49;
    EXPECT_EQ(q.coords[0], 0.9999999999999999);
    EXPECT_EQ(q.coords[1], 1.9999999999999998);
    const Point2 n = -Point2(1, -2);
    EXPECT_EQ(n.coords[0], -1.0);
    EXPECT_EQ(n.coords[1], 2.0);
    const Point2 s = 2.0 * Point2(1, 2) + Point2(1, 1) - Point2(0.5, 0.5);
    EXPECT_EQ(s.coords[0], 2.5);
    EXPECT_EQ(s.coords[1], 4.5);
}

// ---------------------------------------------------------------------------------------------
// Point only: the order of Dot's sum.

// Dot adds the products to 0 in coordinate order. Two small products before a large one survive
// together (1 + 2e-16 rounds up) and vanish one by one after it; a sum that starts from the first
// product instead of 0 turns -0 + -0 into -0.
TEST(Point, DotSumsFromZeroInCoordinateOrder) {
    const struct {
        const char* name;
        Point3 a, b;
        double dot;
    } cases[] = {
        {"small, small, large", Point3(1e-16, 1e-16, 1), Point3(1, 1, 1), 1.0000000000000002},
        {"large, small, small", Point3(1, 1e-16, 1e-16), Point3(1, 1, 1), 1.0},
        {"negative zeros", Point3(-0.0, 0.0, -0.0), Point3(1, -1, 1), 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const double dot = Point3::Dot(c.a, c.b);
        EXPECT_EQ(dot, c.dot) << std::setprecision(17) << dot;
        EXPECT_EQ(std::signbit(dot), std::signbit(c.dot));
    }
    EXPECT_EQ(Point3::SquaredNorm(Point3(1e-8, 1e-8, 1)), 1.0000000000000002);
    EXPECT_EQ(Point3::SquaredNorm(Point3(1, 1e-8, 1e-8)), 1.0);
}

// ---------------------------------------------------------------------------------------------

TEST(RegularGrid, EmptyAndZeroSizedGridsHoldNoArray) {
    const RegularGrid<2, double> empty;
    EXPECT_EQ(empty.res(0), 0u);
    EXPECT_EQ(empty.res(1), 0u);
    EXPECT_EQ(empty.values, nullptr);
    const RegularGrid<2, double> thin(0, 5), flat(5, 0);
    EXPECT_EQ(thin.values, nullptr);
    EXPECT_EQ(thin.res(1), 5u);
    EXPECT_EQ(flat.values, nullptr);
    EXPECT_EQ(flat.res(0), 5u);
    EXPECT_EQ(flat.cellCount(), 0u);
}

TEST(RegularGrid, LinearIndexRunsAlongRows) {
    RegularGrid<2, int> g(3, 3);
    for (std::uint64_t i = 0; i < g.cellCount(); i++)
        g[i] = static_cast<int>(i);
    EXPECT_EQ(g(2, 1), 5);
    EXPECT_EQ(g(1, 2), 7);
}

TEST(RegularGrid, ClassCellsStartZero) {
    RegularGrid<2, Point3> g(4, 3);
    for (std::uint64_t i = 0; i < g.cellCount(); i++)
        for (double c : g[i].coords)
            EXPECT_EQ(c, 0.0);
}

// Every byte zero, so no -0.0 either: the cells of a class type read exactly as their default
// construction. Each size is built several times over the cells of a dirtied grid of the same
// size, which the allocator hands out again once the first large block has been returned: a
// grid that skipped any cell would show the old bytes. The sizes run from one cell to grids
// cut into many chunks over the threads and large enough for huge pages.
TEST(RegularGrid, ClassCellsReadZeroOverReusedMemory) {
    struct Case {
        unsigned int width, height;
    };
    const Case cases[] = {{1, 1}, {3, 2}, {129, 7}, {64, 64}, {1000, 700}, {1, 300000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        const std::vector<unsigned char> zero(std::size_t(c.width) * c.height * sizeof(Point3), 0);
        for (int round = 0; round < 4; round++) {
            RegularGrid<2, Point3> g(c.width, c.height);
            ASSERT_EQ(g.cellCount(), std::uint64_t(c.width) * c.height);
            ASSERT_EQ(std::memcmp(g.values, zero.data(), zero.size()), 0) << "round " << round;
            for (std::uint64_t i = 0; i < g.cellCount(); i++)
                g[i] = Point3(std::nan(""), -1.0, 3.5);
        }
    }
}

TEST(RegularGrid, MovesReleaseTheOldCellsOnce) {
    RegularGrid<2, Point2> a(2, 2), b(3, 1);
    Point2* bCells = b.values;
    a = std::move(b);
    EXPECT_EQ(a.values, bCells);
    EXPECT_EQ(a.res(0), 3u);
    RegularGrid<2, Point2> c(std::move(a));
    EXPECT_EQ(c.values, bCells);
    EXPECT_EQ(a.values, nullptr);
}

// Move assignment hands the source's cells to the target, releases the target's own cells
// (a leak or a second release shows under AddressSanitizer) and leaves the named source an
// empty grid of resolution 0 x 0, whichever of the two held cells.
TEST(RegularGrid, MoveAssignmentReleasesTheTargetsCellsAndEmptiesTheSource) {
    struct Case {
        unsigned int targetWidth, targetHeight, sourceWidth, sourceHeight;
    };
    const Case cases[] = {{2, 2, 3, 1}, {0, 0, 3, 1}, {2, 2, 0, 0}, {4, 0, 0, 6}, {0, 0, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.targetWidth << " x " << c.targetHeight << " <- "
                                        << c.sourceWidth << " x " << c.sourceHeight);
        RegularGrid<2, Point2> target(c.targetWidth, c.targetHeight);
        RegularGrid<2, Point2> source(c.sourceWidth, c.sourceHeight);
        if (source.values)
            source[0] = Point2(7, 8);
        Point2* const sourceCells = source.values;
        target = std::move(source);
        EXPECT_EQ(target.values, sourceCells);
        EXPECT_EQ(target.res(0), c.sourceWidth);
        EXPECT_EQ(target.res(1), c.sourceHeight);
        if (target.values) {
            EXPECT_EQ(target[0].coords[1], 8.0);
        }
        EXPECT_EQ(source.values, nullptr);
        EXPECT_EQ(source.res(0), 0u);
        EXPECT_EQ(source.res(1), 0u);
        EXPECT_EQ(source.cellCount(), 0u);
    }
}

TEST(RegularGrid, MoveAssignmentToItselfKeepsTheCells) {
    RegularGrid<2, Point2> g(3, 2);
    g[5] = Point2(1, 2);
    Point2* const cells = g.values;
    RegularGrid<2, Point2>& alias = g;
    g = std::move(alias);
    EXPECT_EQ(g.values, cells);
    EXPECT_EQ(g.res(0), 3u);
    EXPECT_EQ(g.res(1), 2u);
    EXPECT_EQ(g[5].coords[1], 2.0);
}

TEST(RegularGrid, OverflowingByteCountIsAnAllocationFailure) {
    using Big = Point<double, 3, double>;
    EXPECT_THROW((RegularGrid<2, Big>(0xFFFFFFFFu, 0xFFFFFFFFu)), std::bad_alloc);
}

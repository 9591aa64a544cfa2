/*
 * Tests SquaredEDT<bool, 2>::Saito, which gives each cell its squared distance to the nearest true
 * cell, against hand-worked small grids and a brute-force search at several thread counts. Inputs
 * come either as Cells, a plain vector with res and operator[], or as InverseMask over a
 * RegularGrid<bool>. A grid with no true cell fills with width² + height², and every value is
 * capped at 4294967295, both mirrored in BruteForce. The last test covers axes longer than 65535,
 * where 32-bit squares would wrap.
 */
#include "Tessik/SquaredEDT.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

using namespace Quorvel;

namespace {

// Distances are measured to the true cells, as the caller's inverted mask presents them.
struct Cells {
    unsigned int width, height;
    std::vector<char> value;

    Cells(unsigned int w, unsigned int h)
        : width(w), height(h), value(static_cast<std::size_t>(w) * h, 0) {}
    // Axis 0 is the width; any other axis is the height.
    unsigned int res(unsigned int d) const { return d == 0 ? width : height; }
    bool operator[](std::uint64_t i) const { return value[i] != 0; }
    // Row-major: cell (x, y) sits at x + y * width, the same linear order BruteForce splits with i
    // % w and i / w.
    void set(unsigned int x, unsigned int y) { value[x + static_cast<std::size_t>(y) * width] = 1; }
};

// The caller's form: a view of a mask grid that is true where the mask is false.
struct InverseMask {
    const RegularGrid<2, bool>& mask;
    unsigned int res(unsigned int d) const { return mask.res(d); }
    bool operator[](std::uint64_t i) const { return !mask[i]; }
};

std::vector<std::uint64_t> Distances(const RegularGrid<2, unsigned int>& g) {
    // Copies the cells in linear order, widened so they compare directly with BruteForce's 64-bit
    // values.
    return std::vector<std::uint64_t>(g.values, g.values + g.cellCount());
}

// Minimum over the true cells, capped as the transform stores it.
std::vector<std::uint64_t> BruteForce(const Cells& c) {
    const std::uint64_t w = c.width, h = c.height, cap = 4294967295u;
    std::vector<std::uint64_t> targets;
    for (std::uint64_t i = 0; i < w * h; i++)
        if (c[i])
            targets.push_back(i);
    // With no true cell every cell gets w² + h², e.g. 18 for 3 x 3 and 50 for 7 x 1. An axis past
    // 65535 alone squares above the cap (65536² = 4294967296), so the cap is taken without forming
    // the sum.
    const std::uint64_t none = w > 65535 || h > 65535 ? cap : std::min(w * w + h * h, cap);
    std::vector<std::uint64_t> want(w * h, none);
    for (std::uint64_t i = 0; i < w * h; i++)
        for (std::uint64_t t : targets) {
            // Signed 64-bit differences keep negative offsets, and their squares stay exact.
            const std::int64_t dx =
                static_cast<std::int64_t>(i % w) - static_cast<std::int64_t>(t % w);
            const std::int64_t dy =
                static_cast<std::int64_t>(i / w) - static_cast<std::int64_t>(t / w);
            const std::uint64_t d = std::min<std::uint64_t>(dx * dx + dy * dy, cap);
            want[i] = std::min(want[i], d);
        }
    return want;
}

// Small, odd and larger explicit counts, plus the default.
const unsigned int ThreadCounts[] = {1, 2, 3, 8, ThreadPool::DefaultThreadCount};

} // namespace

TEST(SquaredEDT, SmallGrids) {
    struct Case {
        const char* name;
        unsigned int width, height;
        std::vector<std::pair<unsigned int, unsigned int>> trueCells;
        std::vector<std::uint64_t> want;
    };
    // Squared distances along seven cells from the middle one.
    const std::vector<std::uint64_t> ramp = {9, 4, 1, 0, 1, 4, 9};
    const Case cases[] = {
        {"3 x 3 without a true cell", 3, 3, {}, std::vector<std::uint64_t>(9, 18)},
        {"7 x 1 without a true cell", 7, 1, {}, std::vector<std::uint64_t>(7, 50)},
        {"1 x 7 without a true cell", 1, 7, {}, std::vector<std::uint64_t>(7, 50)},
        {"1 x 1 without a true cell", 1, 1, {}, {2}},
        {"1 x 1 true", 1, 1, {{0, 0}}, {0}},
        {"2 x 2 all true", 2, 2, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}, {0, 0, 0, 0}},
        {"3 x 3 centre", 3, 3, {{1, 1}}, {2, 1, 2, 1, 0, 1, 2, 1, 2}},
        {"one row, middle", 7, 1, {{3, 0}}, ramp},
        {"one column, middle", 1, 7, {{0, 3}}, ramp},
        {"before the first true cell of the row", 3, 1, {{2, 0}}, {4, 1, 0}},
        // Rows 1 and 2 have no true cell of their own.
        {"rows without a true cell", 5, 3, {{2, 0}}, {4, 1, 0, 1, 4, 5, 2, 1, 2, 5, 8, 5, 4, 5, 8}},
        {"two true cells in a column",
         2,
         6,
         {{0, 0}, {1, 5}},
         {0, 1, 1, 2, 4, 5, 5, 4, 2, 1, 1, 0}},
    };
    for (const Case& c : cases)
        for (unsigned int threads : ThreadCounts) {
            SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
            Cells cells(c.width, c.height);
            for (const auto& [x, y] : c.trueCells)
                cells.set(x, y);
            const RegularGrid<2, unsigned int> got =
                SquaredEDT<bool, 2>::Saito(cells, false, threads);
            EXPECT_EQ(got.res(0), c.width);
            EXPECT_EQ(got.res(1), c.height);
            EXPECT_EQ(Distances(got), c.want);
        }
}

// Zero-sized grids, even with one nonzero side, keep both resolution values and hold no cell
// array.
TEST(SquaredEDT, EmptyGridsKeepTheirResolution) {
    const unsigned int sizes[][2] = {{0, 0}, {0, 5}, {5, 0}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(testing::Message() << size[0] << " x " << size[1]);
        const Cells cells(size[0], size[1]);
        const RegularGrid<2, unsigned int> got = SquaredEDT<bool, 2>::Saito(cells, true);
        EXPECT_EQ(got.res(0), size[0]);
        EXPECT_EQ(got.res(1), size[1]);
        EXPECT_EQ(got.values, nullptr);
    }
}

TEST(SquaredEDT, RandomMasksMatchBruteForce) {
    struct Shape {
        unsigned int width, height;
    };
    const Shape shapes[] = {{1, 300}, {300, 1}, {2, 150}, {257, 3}, {40, 40}, {67, 45}};
    // 0 gives no true cell, 1 gives all true cells.
    const double densities[] = {0, 0.002, 0.03, 0.4, 0.97, 1};
    std::mt19937 random(7);
    for (const Shape& shape : shapes)
        for (double density : densities) {
            RegularGrid<2, bool> mask(shape.width, shape.height);
            Cells cells(shape.width, shape.height);
            // Each cell is true with probability density; the fixed seed keeps the masks the same
            // on every run.
            std::bernoulli_distribution outside(density);
            for (std::uint64_t i = 0; i < mask.cellCount(); i++) {
                cells.value[i] = outside(random);
                // The mask stores the negation, so InverseMask presents exactly the true cells of
                // cells.
                mask[i] = !cells.value[i];
            }
            // Brute force runs once per mask and is compared at every thread count.
            const std::vector<std::uint64_t> want = BruteForce(cells);
            for (unsigned int threads : ThreadCounts) {
                SCOPED_TRACE(testing::Message()
                             << shape.width << " x " << shape.height << ", density " << density
                             << ", threads " << threads);
                EXPECT_EQ(Distances(SquaredEDT<bool, 2>::Saito(InverseMask{mask}, false, threads)),
                          want);
            }
        }
}

TEST(SquaredEDT, TheDefaultThreadCountGivesTheSameResult) {
    Cells cells(150, 130);
    std::mt19937 random(3);
    std::bernoulli_distribution outside(0.01);
    for (char& v : cells.value)
        v = outside(random);
    // Leaving out the thread count must match a single-threaded run.
    EXPECT_EQ(Distances(SquaredEDT<bool, 2>::Saito(cells, false)),
              Distances(SquaredEDT<bool, 2>::Saito(cells, false, 1)));
}

// Past 65535 cells along an axis the squares no longer fit 32 bits: nothing may wrap.
TEST(SquaredEDT, GridsBeyondThirtyTwoBitSquares) {
    {
        SCOPED_TRACE("no true cell, where the 32-bit sum would wrap to 1");
        const RegularGrid<2, unsigned int> got = SquaredEDT<bool, 2>::Saito(Cells(65536, 1), false);
        // Every one of the 65536 cells must hold the cap.
        EXPECT_EQ(std::count(got.values, got.values + got.cellCount(), 4294967295u), 65536);
    }
    struct Case {
        unsigned int width, height;
        std::vector<std::pair<unsigned int, unsigned int>> trueCells;
    };
    // Long runs without a true cell cost the column searches time quadratic in the run, so the
    // tall case keeps its runs short.
    std::vector<std::pair<unsigned int, unsigned int>> tall;
    // True cells every 997 rows, with x cycling through 0 to 2, from row 500 to row 65305, so no
    // run without a true cell exceeds 996 rows.
    for (unsigned int y = 500; y < 66000; y += 997)
        tall.push_back({y % 3, y});
    const Case cases[] = {
        {65536, 1, {{0, 0}}},             // the last cell holds 65535^2, still exact
        {70000, 1, {{0, 0}}},             // farther cells are capped
        {65536, 3, {{0, 2}, {30000, 0}}}, // 65535^2 + 4 formed in the column pass
        {70000, 2, {{0, 1}}},             // capped row values in the column pass
        {3, 66000, tall},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        Cells cells(c.width, c.height);
        for (const auto& [x, y] : c.trueCells)
            cells.set(x, y);
        EXPECT_EQ(Distances(SquaredEDT<bool, 2>::Saito(cells, false)), BruteForce(cells));
    }
    Cells last(65536, 3);
    last.set(0, 2);
    const RegularGrid<2, unsigned int> got = SquaredEDT<bool, 2>::Saito(last, false);
    // Cell (65535, 0) lies 65535 across and 2 rows from (0, 2): 4294836225 + 4 = 4294836229, still
    // below the cap.
    EXPECT_EQ(got(65535, 0), 4294836229u);
}

// The matching application's own arithmetic, tested in isolation: the stratified selection's bands
// and winners, the unsupported cut against the mask's distance transform, and the matching distance
// and kernels (bit-exact sums, NaN and ties, the single diagnostic of an empty source, and every
// vector kernel the machine runs against the pair-at-a-time reference).
#include "Corvane/Corvane.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>
#include <random>
#include <utility>
#include <vector>

using namespace Quorvel;

namespace {

using Gray0 = Tavix::Descriptor<0>;
using Gray2 = Tavix::Descriptor<2>;
using Color0 = Tavix::Descriptor<0, Point<double, 3, double>>;
using Color1 = Tavix::Descriptor<1, Point<double, 3, double>>;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

// A gray grid whose cell (x, y) has the given weight and, as a tag, the bin value x + 100 y.
RegularGrid<2, Gray0> WeightGrid(unsigned int width, unsigned int height,
                                 const std::vector<double>& weights) {
    RegularGrid<2, Gray0> grid(width, height);
    for (unsigned int y = 0; y < height; y++)
        for (unsigned int x = 0; x < width; x++) {
            grid(x, y).totalWeight = weights[x + std::size_t(y) * width];
            grid(x, y).bins[0] = x + 100.0 * y;
        }
    return grid;
}

std::vector<double> Tags(const std::vector<Gray0>& list) {
    std::vector<double> tags;
    for (const Gray0& d : list)
        tags.push_back(d.bins[0]);
    return tags;
}

std::vector<double> Weights(const std::vector<Gray0>& list) {
    std::vector<double> weights;
    for (const Gray0& d : list)
        weights.push_back(d.totalWeight);
    return weights;
}

// The bands of one axis, read off a one-column (or one-row) grid: with weights growing along
// the axis every band's winner is its last cell, with weights shrinking its first.
TEST(CorvaneStratifiedTop, BandsAreSpreadEvenly) {
    struct Case {
        unsigned int length, stratRes;
        std::vector<double> firsts, lasts;
    };
    const Case cases[] = {
        {10, 4, {0, 3, 6}, {2, 5, 9}}, {9, 8, {0, 4}, {3, 8}}, {5, 2, {0, 1, 3}, {0, 2, 4}},
        {7, 3, {0, 2, 4}, {1, 3, 6}},  {6, 6, {0}, {5}},       {6, 4294967295u, {0}, {5}},
        {3, 1, {0, 1, 2}, {0, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.length << " / " << c.stratRes);
        std::vector<double> growing, shrinking;
        for (unsigned int k = 0; k < c.length; k++) {
            growing.push_back(1.0 + k);
            shrinking.push_back(1.0 * c.length - k);
        }
        for (bool alongX : {false, true}) {
            const unsigned int w = alongX ? c.length : 1, h = alongX ? 1 : c.length;
            const double unit = alongX ? 1.0 : 100.0;
            std::vector<double> lasts, firsts;
            for (double v : Tags(GetStratifiedTop(WeightGrid(w, h, growing), c.stratRes, 100)))
                lasts.insert(lasts.begin(), v / unit);
            for (double v : Tags(GetStratifiedTop(WeightGrid(w, h, shrinking), c.stratRes, 100)))
                firsts.push_back(v / unit);
            EXPECT_EQ(firsts, c.firsts);
            EXPECT_EQ(lasts, c.lasts);
        }
    }
}

TEST(CorvaneStratifiedTop, WorkedExampleWithNaNAndNegativeWeights) {
    const RegularGrid<2, Gray0> grid =
        WeightGrid(4, 3, {1, 5, 0, 2, /**/ 5, 3, NaN, -1, /**/ 0, 5, 0, 0});
    // Winners: (1, 0) weight 5, (3, 0) weight 2, (0, 1) weight 5 (not the later (1, 2)).
    const std::vector<Gray0> all = GetStratifiedTop(grid, 2, 3);
    ASSERT_EQ(Weights(all), (std::vector<double>{5, 5, 2}));
    std::vector<double> heaviest = {Tags(all)[0], Tags(all)[1]};
    std::sort(heaviest.begin(), heaviest.end());
    EXPECT_EQ(heaviest, (std::vector<double>{1, 100}));
    EXPECT_EQ(Tags(all)[2], 3);

    EXPECT_EQ(Weights(GetStratifiedTop(grid, 2, 10)), (std::vector<double>{5, 5, 2}));
    const std::vector<Gray0> two = GetStratifiedTop(grid, 2, 2);
    std::vector<double> twoTags = Tags(two);
    std::sort(twoTags.begin(), twoTags.end());
    EXPECT_EQ(twoTags, (std::vector<double>{1, 100}));
    const std::vector<Gray0> one = GetStratifiedTop(grid, 2, 1);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_TRUE(one[0].bins[0] == 1 || one[0].bins[0] == 100);
    EXPECT_TRUE(GetStratifiedTop(grid, 2, 0).empty());
}

TEST(CorvaneStratifiedTop, OneBlockAndSingleCells) {
    // A block covering everything: the first of the largest positive weights in row-major order.
    const RegularGrid<2, Gray0> ties = WeightGrid(3, 2, {1, 4, 2, 4, 0, 4});
    for (unsigned int s : {3u, 1000u, 4294967295u}) {
        SCOPED_TRACE(s);
        EXPECT_EQ(Tags(GetStratifiedTop(ties, s, 5)), std::vector<double>{1});
    }
    // Every pixel its own block: all positive weights, heaviest first.
    EXPECT_EQ(Weights(GetStratifiedTop(WeightGrid(3, 2, {1, 4, -2, 3, NaN, 0}), 1, 10)),
              (std::vector<double>{4, 3, 1}));
    // +infinity qualifies and comes first; nothing positive gives nothing.
    EXPECT_EQ(Weights(GetStratifiedTop(WeightGrid(2, 1, {7, Inf}), 1, 10)),
              (std::vector<double>{Inf, 7}));
    EXPECT_TRUE(GetStratifiedTop(WeightGrid(2, 2, {0, -1, NaN, -0.0}), 1, 10).empty());
    EXPECT_TRUE(GetStratifiedTop(RegularGrid<2, Gray0>(0, 5), 2, 10).empty());
    EXPECT_TRUE(GetStratifiedTop(RegularGrid<2, Gray0>(5, 0), 2, 10).empty());
}

TEST(CorvaneStratifiedTop, WinnersAreCopiedWhole) {
    RegularGrid<2, Color1> grid(2, 1);
    grid[1].totalWeight = 2;
    for (int k = 0; k < Color1::BinCount; k++) {
        grid[1].bins[k].colorSum = Point<double, 3, double>(k, k + 0.5, -k);
        grid[1].bins[k].weight = 1.0 / (k + 1);
    }
    const std::vector<Color1> list = GetStratifiedTop(grid, 4, 1);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(std::memcmp(&list[0], &grid[1], sizeof(Color1)), 0);
}

// The block scan written out on one thread, in block order, as the selection is defined.
std::vector<BlockWinner> WinnersInBlockOrder(const RegularGrid<2, Gray0>& grid,
                                             unsigned int stratRes) {
    std::vector<BlockWinner> winners;
    const unsigned int w = grid.res(0), h = grid.res(1);
    const unsigned int rows = BandCount(h, stratRes), columns = BandCount(w, stratRes);
    for (unsigned int i = 0; i < rows; i++)
        for (unsigned int j = 0; j < columns; j++) {
            bool found = false;
            BlockWinner best{0.0, 0};
            for (unsigned int y = BandStart(i, h, rows); y < BandStart(i + 1ull, h, rows); y++)
                for (unsigned int x = BandStart(j, w, columns); x < BandStart(j + 1ull, w, columns);
                     x++) {
                    const double weight = grid(x, y).totalWeight;
                    if (weight > 0 && (!found || weight > best.weight)) {
                        best = {weight, x + std::uint64_t(y) * w};
                        found = true;
                    }
                }
            if (found)
                winners.push_back(best);
        }
    return winners;
}

// On a grid of thousands of blocks, scanned on many threads, the selection keeps the winners
// that the one-thread scan finds and lists them in the same order, ties included: weights come
// from a few values, with zeros, negatives and NaN among them, and every cell is tagged with
// its own index.
TEST(CorvaneStratifiedTop, ManyBlocksGiveTheOneThreadWinnersInTheSameOrder) {
    const unsigned int w = 301, h = 203;
    const double values[] = {0, 1, 2, 2.5, -1, NaN, 3, 0.5, Inf};
    RegularGrid<2, Gray0> grid(w, h);
    std::uint32_t state = 99;
    for (std::uint64_t i = 0; i < grid.cellCount(); i++) {
        state = state * 1103515245u + 12345u;
        grid[i].totalWeight = values[(state >> 16) % 9];
        grid[i].bins[0] = double(i);
    }
    for (unsigned int stratRes : {1u, 2u, 3u, 8u, 150u, 400u})
        for (unsigned int num : {0u, 1u, 1000u, 4294967295u}) {
            SCOPED_TRACE(testing::Message() << "block " << stratRes << ", num " << num);
            std::vector<BlockWinner> expected = WinnersInBlockOrder(grid, stratRes);
            KeepHeaviest(expected, num);
            const std::vector<Gray0> list = GetStratifiedTop(grid, stratRes, num);
            ASSERT_EQ(list.size(), expected.size());
            for (std::size_t k = 0; k < list.size(); k++) {
                ASSERT_EQ(list[k].bins[0], double(expected[k].cell)) << k;
                ASSERT_EQ(std::memcmp(&list[k], &grid[expected[k].cell], sizeof(Gray0)), 0);
            }
        }
}

// Every record is normalised on its own, on whichever thread: the list equals the records'
// own normalised forms bit for bit, empty records staying all zero.
TEST(CorvaneNormalize, EveryRecordAsItsOwnNormalisedForm) {
    std::vector<Color1> list(5000);
    for (std::size_t i = 0; i < list.size(); i++) {
        list[i].totalWeight = i % 7 == 0 ? 0.0 : 0.1 * double(i % 97) + 0.3;
        for (int k = 0; k < Color1::BinCount; k++) {
            list[i].bins[k].weight = double(k + i % 5) / 3.0;
            list[i].bins[k].colorSum = Point<double, 3, double>(k, 0.7 * k, double(i % 11));
        }
    }
    std::vector<Color1> expected;
    for (const Color1& d : list)
        expected.push_back(d.normalized());
    Normalize(list);
    ASSERT_EQ(list.size(), expected.size());
    EXPECT_EQ(std::memcmp(list.data(), expected.data(), list.size() * sizeof(Color1)), 0);
}

// Descriptors all of weight 1 on a width x height grid, one masked-out pixel at (mx, my).
struct CutResult {
    std::vector<unsigned int> clearedDistances, keptDistances;
};

CutResult Cut(double radius, unsigned int width = 5, unsigned int height = 5, unsigned int mx = 2,
              unsigned int my = 2, bool maskOut = true) {
    RegularGrid<2, Gray2> descriptors(width, height);
    RegularGrid<2, bool> mask(width, height);
    for (std::uint64_t i = 0; i < mask.cellCount(); i++) {
        mask[i] = true;
        descriptors[i].totalWeight = 1;
        descriptors[i].bins[3] = 0.5;
    }
    if (maskOut)
        mask(mx, my) = false;
    ClearUnsupported(descriptors, mask, radius);
    CutResult result;
    for (unsigned int y = 0; y < height; y++)
        for (unsigned int x = 0; x < width; x++) {
            const int dx = int(x) - int(mx), dy = int(y) - int(my);
            const unsigned int d2 = unsigned(dx * dx + dy * dy);
            const Gray2& d = descriptors(x, y);
            if (d.totalWeight == 0) {
                EXPECT_EQ(d.bins[3], 0.0);
                result.clearedDistances.push_back(d2);
            } else
                result.keptDistances.push_back(d2);
        }
    for (auto* v : {&result.clearedDistances, &result.keptDistances}) {
        std::sort(v->begin(), v->end());
        v->erase(std::unique(v->begin(), v->end()), v->end());
    }
    return result;
}

TEST(CorvaneUnsupportedCut, ClearsExactlyTheDisksThatHoldAMaskedOutPixel) {
    struct Case {
        double radius;
        std::vector<unsigned int> cleared;
    };
    const std::vector<unsigned int> all = {0, 1, 2, 4, 5, 8};
    const Case cases[] = {
        {1.5, {0, 1, 2}}, {2, {0, 1, 2, 4}}, {2.5, {0, 1, 2, 4, 5}},
        {0, {0}},         {-1.5, {0, 1, 2}}, {NaN, {}},
        {Inf, all},       {-Inf, all},       {0.999, {0}},
        {1, {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.radius);
        const CutResult r = Cut(c.radius);
        EXPECT_EQ(r.clearedDistances, c.cleared);
        std::vector<unsigned int> kept;
        for (unsigned int d : all)
            if (std::find(c.cleared.begin(), c.cleared.end(), d) == c.cleared.end())
                kept.push_back(d);
        EXPECT_EQ(r.keptDistances, kept);
    }
}

// On a grid cut into many chunks, a single masked-out pixel is found wherever it lies, the
// last cell included, and its disk is cleared around it.
TEST(CorvaneUnsupportedCut, ALoneMaskedOutPixelIsFoundAnywhereInALargeMask) {
    const unsigned int w = 257, h = 131;
    const unsigned int positions[][2] = {{0, 0}, {128, 65}, {w - 1, h - 1}, {w - 1, 0}};
    for (const auto& p : positions) {
        SCOPED_TRACE(testing::Message() << p[0] << ", " << p[1]);
        const CutResult r = Cut(1.5, w, h, p[0], p[1]);
        EXPECT_EQ(r.clearedDistances, (std::vector<unsigned int>{0, 1, 2}));
        ASSERT_FALSE(r.keptDistances.empty());
        EXPECT_EQ(r.keptDistances[0], 4u);
    }
}

TEST(CorvaneUnsupportedCut, MaskWithoutMaskedOutPixelClearsNothing) {
    // Its distance grid holds W^2 + H^2 = 50 everywhere; no radius counts that as a pixel.
    for (double radius : {2.0, 7.1, 100.0, Inf}) {
        SCOPED_TRACE(radius);
        const CutResult r = Cut(radius, 5, 5, 0, 0, false);
        EXPECT_TRUE(r.clearedDistances.empty());
    }
}

TEST(CorvaneMaskViews, InverseMaskAndWeights) {
    RegularGrid<2, bool> mask(3, 2);
    const bool cells[] = {true, false, true, false, false, true};
    for (int i = 0; i < 6; i++)
        mask[i] = cells[i];
    const InverseMaskWrapper inverse{mask};
    EXPECT_EQ(inverse.res(0), 3u);
    EXPECT_EQ(inverse.res(1), 2u);
    const MaskWeight weight{mask};
    for (unsigned int i = 0; i < 6; i++) {
        EXPECT_EQ(inverse[i], !cells[i]);
        EXPECT_EQ(weight(i % 3, i / 3), cells[i] ? 1.0 : 0.0);
        EXPECT_EQ(UnitWeight{}(i % 3, i / 3), 1.0);
    }
}

TEST(CorvaneDistance, HalfResolutionZero) {
    Gray0 a, b;
    a.bins[0] = 0.3;
    b.bins[0] = 0.1;
    a.totalWeight = 5; // never part of the distance
    EXPECT_EQ(MatchDistance(a, b), (0.3 - 0.1) * (0.3 - 0.1));

    Color0 s, t;
    s.bins[0].colorSum = Point<double, 3, double>(0.7, 0.1, 0.3);
    t.bins[0].colorSum = Point<double, 3, double>(0.2, 0.6, 0.05);
    s.bins[0].weight = 0.9;
    t.bins[0].weight = 0.15;
    const double d0 = 0.7 - 0.2, d1 = 0.1 - 0.6, d2 = 0.3 - 0.05, dw = 0.9 - 0.15;
    EXPECT_EQ(MatchDistance(s, t), ((d0 * d0 + d1 * d1) + d2 * d2) + dw * dw);
    t.totalWeight = 1e300;
    EXPECT_EQ(MatchDistance(s, t), ((d0 * d0 + d1 * d1) + d2 * d2) + dw * dw);
}

// The colour part and the weight part, each summed in bin order, then added; and two orders
// that a faster loop might be tempted to use instead.
struct ColourSums {
    double specified, interleaved, reversed;
};

ColourSums Sums(const Color1& s, const Color1& t) {
    double colorPart = 0, weightPart = 0, interleaved = 0, reversedColor = 0;
    for (int k = 0; k < Color1::BinCount; k++) {
        const Point<double, 3, double> c = s.bins[k].colorSum - t.bins[k].colorSum;
        const double e = (c[0] * c[0] + c[1] * c[1]) + c[2] * c[2];
        const double dw = s.bins[k].weight - t.bins[k].weight;
        colorPart += e;
        weightPart += dw * dw;
        interleaved += e;
        interleaved += dw * dw;
    }
    for (int k = Color1::BinCount - 1; k >= 0; k--) {
        const Point<double, 3, double> c = s.bins[k].colorSum - t.bins[k].colorSum;
        reversedColor += (c[0] * c[0] + c[1] * c[1]) + c[2] * c[2];
    }
    return {colorPart + weightPart, interleaved, reversedColor + weightPart};
}

TEST(CorvaneDistance, ColourPartsAreSummedSeparatelyInBinOrder) {
    Color1 s, t;
    for (int k = 0; k < Color1::BinCount; k++) {
        s.bins[k].colorSum = Point<double, 3, double>(0.1 * k, 1.0 / (k + 3), 1e-3 * k * k);
        t.bins[k].colorSum = Point<double, 3, double>(0.0, 0.0, k == 0 ? 1e8 : 0.0);
        s.bins[k].weight = 1.0 / (k + 7);
    }
    // The data tells the orders apart, so each comparison below pins the specified one.
    ColourSums sums = Sums(s, t);
    ASSERT_NE(sums.specified, sums.reversed);
    EXPECT_EQ(MatchDistance(s, t), sums.specified);

    // A large weight difference first: colour terms added after it one by one are rounded away.
    for (int k = 0; k < Color1::BinCount; k++)
        t.bins[k].colorSum = Point<double, 3, double>();
    t.bins[0].weight = 1e8;
    sums = Sums(s, t);
    ASSERT_NE(sums.specified, sums.interleaved);
    EXPECT_EQ(MatchDistance(s, t), sums.specified);
}

TEST(CorvaneDistance, GrayBinsInStorageOrder) {
    Gray2 s, t;
    double forward = 0, backward = 0;
    for (int k = 0; k < Gray2::BinCount; k++) {
        s.bins[k] = k % 3 == 0 ? 1e8 : 1.0 / (k + 1);
        t.bins[k] = 0.25 * k;
    }
    for (int k = 0; k < Gray2::BinCount; k++)
        forward += (s.bins[k] - t.bins[k]) * (s.bins[k] - t.bins[k]);
    for (int k = Gray2::BinCount - 1; k >= 0; k--)
        backward += (s.bins[k] - t.bins[k]) * (s.bins[k] - t.bins[k]);
    ASSERT_NE(forward, backward);
    EXPECT_EQ(MatchDistance(s, t), forward);
}

Gray0 GrayWithBin(double v) {
    Gray0 d;
    d.totalWeight = 1;
    d.bins[0] = v;
    return d;
}

double Match(const std::vector<Gray0>& source, const std::vector<Gray0>& target) {
    return MatchTotal(PackedSources<Gray0>(source), target);
}

TEST(CorvaneMatchKernel, NearestSourceNaNAndTies) {
    struct Case {
        const char* what;
        std::vector<double> source, target;
        double total;
    };
    const Case cases[] = {
        {"equal descriptors add nothing", {0.5, 2.0}, {0.5}, 0.0},
        {"nearest of several", {3.0, 1.25, -4.0}, {1.0}, 0.0625},
        {"a single source for every target", {1.0}, {0.5, 3.0}, 0.25 + 4.0},
        {"a NaN source is never chosen", {NaN, 2.0}, {1.5}, 0.25},
        {"ties give the tied distance", {1.0, 3.0, 1.0}, {2.0}, 1.0},
        {"an infinite distance is never chosen", {1e300, -1e300, 0.5}, {0.0}, 0.25},
        {"no target adds nothing", {1.0}, {}, 0.0},
        {"no source and no target", {}, {}, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Gray0> source, target;
        for (double v : c.source)
            source.push_back(GrayWithBin(v));
        for (double v : c.target)
            target.push_back(GrayWithBin(v));
        EXPECT_EQ(Match(source, target), c.total);
    }
}

TEST(CorvaneMatchKernel, EveryTargetAddsOnceUnderContention) {
    // Every distance is exactly 1, so the total is exact whatever the order of additions.
    const std::vector<Gray0> source = {GrayWithBin(0.0), GrayWithBin(10.0)};
    const std::vector<Gray0> target(100000, GrayWithBin(1.0));
    EXPECT_EQ(Match(source, target), 100000.0);
}

const char* const NoSourceDiagnostic = "^\\[ERROR\\] Corvane/Corvane\\.cpp \\(Line 251\\)\n"
                                       "        Execute::<lambda_1>::operator \\(\\)\n"
                                       "        Could not find a source feature\n$";

TEST(CorvaneMatchKernelDeathTest, EmptySourceReportsOnceFromManyThreads) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::vector<Gray0> source;
    const std::vector<Gray0> target(50000, GrayWithBin(1.0));
    // The threads' schedule differs every time; the report must not.
    for (int attempt = 0; attempt < 10; attempt++)
        EXPECT_EXIT(Match(source, target), testing::ExitedWithCode(1), NoSourceDiagnostic);
}

TEST(CorvaneMatchKernelDeathTest, OnlyNaNOrInfiniteDistances) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::vector<Gray0> source = {GrayWithBin(1.0), GrayWithBin(NaN), GrayWithBin(1e300)};
    EXPECT_EXIT(Match(source, {GrayWithBin(NaN)}), testing::ExitedWithCode(1), NoSourceDiagnostic);
    EXPECT_EXIT(Match({GrayWithBin(NaN), GrayWithBin(1e300)}, {GrayWithBin(-1e300)}),
                testing::ExitedWithCode(1), NoSourceDiagnostic);
}

// The nearest distances of the plain loop: every source in list order, strict <.
template <typename Descriptor>
std::vector<double> ReferenceNearest(const std::vector<Descriptor>& source,
                                     const std::vector<Descriptor>& target) {
    std::vector<double> nearest;
    for (const Descriptor& t : target) {
        double best = Inf;
        for (const Descriptor& s : source) {
            const double d = MatchDistance(s, t);
            if (d < best)
                best = d;
        }
        nearest.push_back(best);
    }
    return nearest;
}

std::vector<std::uint64_t> Bits(const std::vector<double>& values) {
    std::vector<std::uint64_t> bits;
    for (double v : values)
        bits.push_back(std::bit_cast<std::uint64_t>(v));
    return bits;
}

enum class Values { Spread, Ties, Special };

// Values of very different sizes (2^-83 to 2^30), so that a changed order of additions changes the
// bits; few distinct sources for ties; NaN, infinite and overflowing components in some records.
template <typename Descriptor>
std::vector<Descriptor> Features(std::size_t count, Values kind, std::mt19937_64& random) {
    std::vector<Descriptor> list(count);
    for (std::size_t i = 0; i < count; i++) {
        Descriptor& d = list[i];
        d.totalWeight = 1.0 + i;
        for (unsigned int v = 0; v < PackedSources<Descriptor>::Values; v++) {
            const std::uint64_t r = random();
            PackedValue(d, v) = std::ldexp(double(r >> 11), int(r % 61) - 83);
        }
        if (kind == Values::Ties && i >= 3)
            d = list[i % 3];
        if (kind == Values::Special) {
            const double special[] = {NaN, Inf, -Inf, 1e200};
            if (i % 3 == 1)
                PackedValue(d, unsigned(i * 7 % PackedSources<Descriptor>::Values)) =
                    special[i / 3 % 4];
        }
    }
    return list;
}

template <unsigned int C, unsigned int N> void CheckKernelsAgainstReference() {
    using Descriptor = Feature<C, N>;
    std::mt19937_64 random(N * 2 + C);
    // Lengths around the eight-source and six-target blocks (17 sources span several source
    // tiles from N = 13 in colour), and more than one target group.
    const std::size_t sourceCounts[] = {0, 1, 7, 8, 9, 17};
    const std::size_t targetCounts[] = {0, 1, 5, 6, 7, 13, 200};
    for (Values kind : {Values::Spread, Values::Ties, Values::Special}) {
        const std::vector<Descriptor> sources = Features<Descriptor>(17, kind, random);
        const std::vector<Descriptor> targets = Features<Descriptor>(200, kind, random);
        for (std::size_t sourceCount : sourceCounts)
            for (std::size_t targetCount : targetCounts) {
                if (targetCount == 200 && sourceCount != 9)
                    continue;
                SCOPED_TRACE(testing::Message()
                             << "C " << C << " N " << N << " values " << int(kind) << " sources "
                             << sourceCount << " targets " << targetCount);
                const std::vector<Descriptor> source(sources.begin(),
                                                     sources.begin() + sourceCount);
                const std::vector<Descriptor> target(targets.begin(),
                                                     targets.begin() + targetCount);
                const std::vector<double> expected = ReferenceNearest(source, target);
                const PackedSources<Descriptor> packed(source);
                for (const auto& choice : MatchKernelChoices<Descriptor>()) {
                    if (!choice.supported)
                        continue;
                    SCOPED_TRACE(choice.name);
                    const std::vector<double> nearest =
                        NearestDistances(packed, target, choice.kernel);
                    EXPECT_EQ(Bits(nearest), Bits(expected));
                    if (std::find(expected.begin(), expected.end(), Inf) != expected.end())
                        continue;
                    double total = 0.0;
                    for (double d : expected)
                        total += d;
                    EXPECT_EQ(
                        std::bit_cast<std::uint64_t>(MatchTotal(packed, target, choice.kernel)),
                        std::bit_cast<std::uint64_t>(total));
                }
            }
    }
}

template <unsigned int... N>
void CheckEveryHalfResolution(std::integer_sequence<unsigned int, N...>) {
    (CheckKernelsAgainstReference<0, N>(), ...);
    (CheckKernelsAgainstReference<1, N>(), ...);
}

TEST(CorvaneMatchKernels, EveryKernelGivesTheReferenceBits) {
    for (const auto& choice : MatchKernelChoices<Gray0>())
        if (!choice.supported)
            std::cout << "This machine cannot run the " << choice.name << " kernel\n";
    CheckEveryHalfResolution(std::make_integer_sequence<unsigned int, 17>());
}

TEST(CorvaneMatchKernels, ManySourceTilesAndTargetGroups) {
    // More than one tile of 65536 sources at N = 0; the nearest source sits in the last tile.
    std::mt19937_64 random(7);
    std::vector<Gray0> source = Features<Gray0>(70001, Values::Spread, random);
    const std::vector<Gray0> target = Features<Gray0>(400, Values::Spread, random);
    source.back() = target[399];
    const std::vector<double> expected = ReferenceNearest(source, target);
    ASSERT_EQ(expected[399], 0.0);
    const PackedSources<Gray0> packed(source);
    for (const auto& choice : MatchKernelChoices<Gray0>())
        if (choice.supported) {
            SCOPED_TRACE(choice.name);
            EXPECT_EQ(Bits(NearestDistances(packed, target, choice.kernel)), Bits(expected));
        }
}

TEST(CorvaneMatchKernels, DispatchTakesTheFastestSupportedKernel) {
    const auto choices = MatchKernelChoices<Color1>();
    const auto first =
        std::find_if(choices.begin(), choices.end(), [](const auto& c) { return c.supported; });
    ASSERT_NE(first, choices.end());
    EXPECT_EQ(ChosenMatchKernel<Color1>(), first->kernel);
    EXPECT_TRUE(choices.back().supported);
    EXPECT_EQ(choices.back().kernel, &MatchBlockScalar<Color1>);
}

} // namespace

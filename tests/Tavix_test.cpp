// Tests of the descriptor engine: record layout and normalisation, the frame and splat passes
// (disks, bins, colour sums, degenerate radii and gradients), the input check and the top
// selection. The passes are also run one pixel at a time on hand-made frames, so that bins can
// be compared to the bit without the random last bits of the second frame axis.
#include "Include/Tavix.h"
#include "Tessik/Platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <iomanip>
#include <limits>
#include <set>
#include <utility>
#include <vector>

using namespace Quorvel;
using Tavix::LocalFrame;

using Vec2 = Point<double, 2, double>;
using Color = Point<double, 3, double>;
template <unsigned int N> using Gray = Tavix::Descriptor<N>;
template <unsigned int N> using Colour = Tavix::Descriptor<N, Color>;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

// ---------------------------------------------------------------------------------------------
// Record

constexpr std::size_t GraySizes[17] = {16,   80,   208,  400,  656,  976,  1360, 1808, 2320,
                                       2896, 3536, 4240, 5008, 5840, 6736, 7696, 8720};
constexpr std::size_t ColorSizes[17] = {40,    296,   808,   1576,  2600,  3880,  5416,  7208, 9256,
                                        11560, 14120, 16936, 20008, 23336, 26920, 30760, 34856};

template <std::size_t... N> constexpr bool SizesMatchTable(std::index_sequence<N...>) {
    return ((sizeof(Gray<N>) == GraySizes[N] && sizeof(Colour<N>) == ColorSizes[N]) && ...);
}
static_assert(SizesMatchTable(std::make_index_sequence<17>{}));

template <typename D> bool AllZeroBits(const D& d) {
    static const D zero = [] {
        D z;
        std::memset(static_cast<void*>(&z), 0, sizeof(D));
        return z;
    }();
    return std::memcmp(&d, &zero, sizeof(D)) == 0;
}

template <std::size_t... N> void ExpectDefaultsEmpty(std::index_sequence<N...>) {
    (
        [] {
            SCOPED_TRACE(N);
            EXPECT_TRUE(AllZeroBits(Gray<N>()));
            EXPECT_TRUE(AllZeroBits(Colour<N>()));
            EXPECT_TRUE(Gray<N>().empty());
            EXPECT_TRUE(Colour<N>().empty());
            static_assert(std::is_trivially_copyable_v<Gray<N>> &&
                          std::is_trivially_copyable_v<Colour<N>>);
            static_assert(std::is_standard_layout_v<Gray<N>> &&
                          std::is_standard_layout_v<Colour<N>>);
        }(),
        ...);
}

TEST(TavixRecord, DefaultIsAllZeroAndEmptyForEveryType) {
    ExpectDefaultsEmpty(std::make_index_sequence<17>{});
}

TEST(TavixRecord, DoublesLieInFieldOrder) {
    Colour<1> c;
    c.totalWeight = 1;
    for (int b = 0; b < 9; b++) {
        for (unsigned int j = 0; j < 3; j++)
            c.bins[b].colorSum.coords[j] = 2 + 4 * b + j;
        c.bins[b].weight = 5 + 4 * b;
    }
    double flat[37];
    std::memcpy(flat, &c, sizeof flat);
    for (int k = 0; k < 37; k++)
        EXPECT_EQ(flat[k], k + 1) << k;

    Gray<1> g;
    g.totalWeight = 1;
    for (int b = 0; b < 9; b++)
        g.bins[b] = 2 + b;
    double grayFlat[10];
    std::memcpy(grayFlat, &g, sizeof grayFlat);
    for (int k = 0; k < 10; k++)
        EXPECT_EQ(grayFlat[k], k + 1) << k;
}

TEST(TavixRecord, EmptinessIsTotalWeightEqualToZero) {
    const struct {
        double totalWeight;
        bool empty;
    } cases[] = {{0.0, true}, {-0.0, true}, {1e-310, false},
                 {-1, false}, {NaN, false}, {Inf, false}};
    for (const auto& c : cases) {
        Gray<2> d;
        d.bins[3] = 7;
        d.totalWeight = c.totalWeight;
        EXPECT_EQ(d.empty(), c.empty) << c.totalWeight;
    }
}

void ExpectSameDouble(double got, double want) {
    if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(got)) << got;
    } else {
        EXPECT_EQ(got, want);
        EXPECT_EQ(std::signbit(got), std::signbit(want)) << got;
    }
}

TEST(TavixRecord, NormalizedMultipliesByOneReciprocal) {
    struct Case {
        const char* name;
        double t, in0, in1;
        double out0, out1, zeroOut;
    };
    const Case cases[] = {
        {"t = 10", 10, 3, 5, 0.30000000000000004, 0.5, 0},
        {"t = 4", 4, 1, -2, 0.25, -0.5, 0},
        {"t = 49", 49, 49, 0, 0.9999999999999999, 0, 0},
        {"t = 3", 3, 3, 0, 1, 0, 0},
        {"negative", -2, 1, 3, -0.5, -1.5, -0.0},
        {"+inf: zeros of their own sign, inf gives NaN", Inf, -3, Inf, -0.0, NaN, 0},
        {"subnormal: the reciprocal overflows", 1e-310, 2, -1, Inf, -Inf, NaN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Gray<1> d;
        d.totalWeight = c.t;
        d.bins[0] = c.in0;
        d.bins[8] = c.in1;
        const Gray<1> r = d.normalized();
        EXPECT_EQ(d.bins[0], c.in0);
        EXPECT_EQ(r.totalWeight, c.t);
        ExpectSameDouble(r.bins[0], c.out0);
        ExpectSameDouble(r.bins[8], c.out1);
        for (int b = 1; b < 8; b++)
            ExpectSameDouble(r.bins[b], c.zeroOut);
    }
}

TEST(TavixRecord, NormalizingAZeroTotalGivesTheEmptyRecord) {
    for (double t : {0.0, -0.0}) {
        Colour<2> d;
        d.totalWeight = t;
        d.bins[4].weight = 3;
        d.bins[7].colorSum.coords[1] = -1;
        const Colour<2> r = d.normalized();
        EXPECT_TRUE(AllZeroBits(r)) << t;
        EXPECT_FALSE(std::signbit(r.totalWeight));
    }
}

TEST(TavixRecord, NormalizingANaNTotalGivesNaNEverywhere) {
    Gray<1> d;
    d.totalWeight = NaN;
    d.bins[2] = 1;
    const Gray<1> r = d.normalized();
    EXPECT_TRUE(std::isnan(r.totalWeight));
    for (double v : r.bins)
        EXPECT_TRUE(std::isnan(v));
}

TEST(TavixRecord, NormalizingTwiceScalesTwice) {
    Gray<0> d;
    d.totalWeight = 10;
    d.bins[0] = 3;
    const Gray<0> once = d.normalized();
    const Gray<0> twice = once.normalized();
    EXPECT_EQ(once.bins[0], 0.30000000000000004);
    EXPECT_EQ(twice.bins[0], 0.30000000000000004 * 0.1);
    EXPECT_EQ(twice.totalWeight, 10);
}

TEST(TavixRecord, ColourScalingTouchesTheRightDoubles) {
    Colour<1> d;
    d.totalWeight = 4;
    for (int b = 0; b < 9; b++) {
        d.bins[b].colorSum = Color(1.0 * b, 2.0, -3.0);
        d.bins[b].weight = 1.0 + b;
    }

    const Colour<1> n = d.normalized();
    EXPECT_EQ(n.totalWeight, 4);
    for (int b = 0; b < 9; b++) {
        EXPECT_EQ(n.bins[b].colorSum.coords[0], 0.25 * b);
        EXPECT_EQ(n.bins[b].colorSum.coords[1], 0.5);
        EXPECT_EQ(n.bins[b].colorSum.coords[2], -0.75);
        EXPECT_EQ(n.bins[b].weight, 0.25 * (1.0 + b));
    }

    Colour<1> half = d;
    half.scaleColorSums(0.5);
    EXPECT_EQ(half.totalWeight, 4);
    for (int b = 0; b < 9; b++) {
        EXPECT_EQ(half.bins[b].colorSum.coords[0], 0.5 * b);
        EXPECT_EQ(half.bins[b].colorSum.coords[1], 1.0);
        EXPECT_EQ(half.bins[b].colorSum.coords[2], -1.5);
        EXPECT_EQ(half.bins[b].weight, 1.0 + b);
    }
}

// ---------------------------------------------------------------------------------------------
// Pass harnesses: both kernels run pixel by pixel on the calling thread.

RegularGrid<2, Vec2> Gradients(unsigned int w, unsigned int h, Vec2 fill = Vec2()) {
    RegularGrid<2, Vec2> g(w, h);
    for (std::uint64_t i = 0; i < g.cellCount(); i++)
        g[i] = fill;
    return g;
}

struct FramePassRun {
    RegularGrid<2, LocalFrame> frames;
    RegularGrid<2, bool> nonEmpty;

    FramePassRun(const RegularGrid<2, Vec2>& g, double radius)
        : frames(g.resolution), nonEmpty(g.resolution) {
        const int reach = Tavix::Reach(radius);
        const double radius2 = radius * radius;
        const Gray<0>::GetFramePass pass{g, frames, nonEmpty, reach, radius2};
        for (std::uint64_t p = 0; p < g.cellCount(); p++)
            pass(p);
    }
    unsigned int flagged() const {
        unsigned int n = 0;
        for (std::uint64_t p = 0; p < frames.cellCount(); p++)
            n += nonEmpty[p];
        return n;
    }
};

// Splats pixel p of a grid whose frames the test writes itself, with p flagged.
template <unsigned int N> struct SplatRun {
    RegularGrid<2, Vec2> gradients;
    RegularGrid<2, LocalFrame> frames;
    RegularGrid<2, bool> nonEmpty;
    RegularGrid<2, Gray<N>> out;

    SplatRun(unsigned int w, unsigned int h)
        : gradients(w, h), frames(w, h), nonEmpty(w, h), out(w, h) {
        for (std::uint64_t i = 0; i < nonEmpty.cellCount(); i++)
            nonEmpty[i] = true;
    }
    void setFrame(unsigned int x, unsigned int y, double e0x, double e0y, double e1x, double e1y,
                  double magnitude) {
        LocalFrame& f = frames(x, y);
        f.frame.coords[0] = e0x;
        f.frame.coords[1] = e1x;
        f.frame.coords[2] = e0y;
        f.frame.coords[3] = e1y;
        f.magnitude = magnitude;
    }
    const Gray<N>& splat(unsigned int x, unsigned int y, double radius) {
        const int reach = Tavix::Reach(radius);
        const std::uint64_t p = x + static_cast<std::uint64_t>(y) * gradients.res(0);
        out[p] = Gray<N>();
        typename Gray<N>::GetSplatPass pass{gradients, nonEmpty, reach, radius, frames, out, {}};
        pass(p);
        return out[p];
    }
};

// ---------------------------------------------------------------------------------------------
// Frame pass

TEST(TavixFramePass, FramesOfSingleGradients) {
    struct Case {
        const char* name;
        Vec2 g;
        double magnitude, e0x, e0y, e1x, e1y;
    };
    const Case cases[] = {
        {"(3, 0)", Vec2(3.0, 0.0), 3, 1, 0, 0, 1},
        {"(0, -2)", Vec2(0.0, -2.0), 2, 0, -1, 1, 0},
        {"(3, 4)", Vec2(3.0, 4.0), 5, 0.6000000000000001, 0.8, -0.8, 0.6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RegularGrid<2, Vec2> g = Gradients(1, 1, c.g);
        const FramePassRun run(g, 2);
        const LocalFrame& f = run.frames[0];
        EXPECT_EQ(f.magnitude, c.magnitude);
        EXPECT_EQ(f.frame.coords[0], c.e0x);
        EXPECT_EQ(f.frame.coords[2], c.e0y);
        EXPECT_NEAR(f.frame.coords[1], c.e1x, 1e-15);
        EXPECT_NEAR(f.frame.coords[3], c.e1y, 1e-15);
        EXPECT_TRUE(run.nonEmpty[0]);
    }
}

// A gradient whose squared length underflows is zero; one that is not finite flags its disk
// but gets no frame and no magnitude, and the pass still ends.
TEST(TavixFramePass, DegenerateGradientsGetTheZeroFrame) {
    struct Case {
        const char* name;
        Vec2 g;
        bool flags;
    };
    const Case cases[] = {
        {"underflow", Vec2(1e-200, 0.0), false}, {"-0", Vec2(-0.0, -0.0), false},
        {"NaN", Vec2(NaN, 0.0), true},           {"NaN, NaN", Vec2(NaN, NaN), true},
        {"+inf", Vec2(Inf, 1.0), true},          {"-inf", Vec2(0.0, -Inf), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RegularGrid<2, Vec2> g = Gradients(5, 5);
        g(2, 2) = c.g;
        const FramePassRun run(g, 1);
        for (std::uint64_t p = 0; p < 25; p++) {
            const LocalFrame& f = run.frames[p];
            EXPECT_EQ(f.magnitude, 0.0);
            for (double e : f.frame.coords)
                EXPECT_EQ(e, 0.0);
        }
        EXPECT_EQ(run.flagged(), c.flags ? 5u : 0u);
    }
}

TEST(TavixFramePass, FlagDisks) {
    struct Case {
        const char* name;
        double radius;
        unsigned int flagged;
        std::vector<std::pair<int, int>> in, out;
    };
    const Case cases[] = {
        {"2", 2, 13, {{2, 0}, {0, -2}, {1, 1}}, {{2, 1}, {-1, 2}}},
        {"2.5", 2.5, 21, {{2, 1}, {-1, -2}}, {{2, 2}, {3, 0}}},
        {"10: the exact 100 is on the circle", 10, 317, {{6, 8}, {-8, 6}, {0, -10}}, {{7, 8}}},
        {"sqrt(13)", std::sqrt(13.0), 37, {{3, 1}, {0, 3}}, {{2, 3}, {-3, 2}, {-2, -3}}},
        {"0", 0, 1, {{0, 0}}, {{1, 0}}},
        {"-0.5", -0.5, 1, {{0, 0}}, {{0, 1}}},
        {"-1", -1, 0, {}, {{0, 0}}},
        {"NaN", NaN, 0, {}, {{0, 0}}},
        {"beyond the 32-bit reach", 3e9, 0, {}, {{0, 0}}},
    };
    const int centre = 12;
    RegularGrid<2, Vec2> g = Gradients(25, 25);
    g(centre, centre) = Vec2(0.5, -0.25);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FramePassRun run(g, c.radius);
        EXPECT_EQ(run.flagged(), c.flagged);
        for (auto [dx, dy] : c.in)
            EXPECT_TRUE(run.nonEmpty(centre + dx, centre + dy)) << dx << ", " << dy;
        for (auto [dx, dy] : c.out)
            EXPECT_FALSE(run.nonEmpty(centre + dx, centre + dy)) << dx << ", " << dy;
    }
}

TEST(TavixFramePass, FlagDiskIsCutByTheBorder) {
    RegularGrid<2, Vec2> g = Gradients(4, 3);
    g(0, 0) = Vec2(1.0, 1.0);
    const FramePassRun run(g, 2);
    EXPECT_EQ(run.flagged(), 6u);
    for (auto [x, y] : {std::pair{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {0, 2}})
        EXPECT_TRUE(run.nonEmpty(x, y)) << x << ", " << y;
}

// A huge radius reaches the whole image without walking offsets outside it.
TEST(TavixFramePass, HugeRadiusStaysInsideTheImage) {
    RegularGrid<2, Vec2> g = Gradients(6, 4);
    g(5, 3) = Vec2(0.0, 1.0);
    const FramePassRun run(g, 2147483647.0);
    EXPECT_EQ(run.flagged(), 24u);
}

// ---------------------------------------------------------------------------------------------
// Splat pass

TEST(TavixSplatPass, SplatDisks) {
    struct Case {
        const char* name;
        double radius;
        double offsets;
        std::vector<std::pair<int, int>> in, out;
    };
    const Case cases[] = {
        {"10", 10, 309, {{0, 10}, {-10, 0}, {5, 8}}, {{6, 8}, {-8, 6}, {-6, -8}, {8, -6}}},
        {"5", 5, 73, {{0, 5}, {2, 4}}, {{3, 4}, {-4, 3}}},
        {"4", 4, 49, {{0, 4}}, {{3, 3}}},
        {"2.5", 2.5, 21, {{2, 1}}, {{2, 2}, {3, 0}}},
        {"sqrt(13)", std::sqrt(13.0), 45, {{2, 3}, {-3, 2}}, {{3, 3}}},
        {"1", 1, 5, {{1, 0}, {0, -1}}, {{1, 1}}},
        {"0.5", 0.5, 1, {{0, 0}}, {{1, 0}}},
        {"0: not even the pixel itself", 0, 0, {}, {{0, 0}}},
        {"-0.5: the pixel itself", -0.5, 1, {{0, 0}}, {{1, 0}}},
        {"NaN", NaN, 0, {}, {{0, 0}}},
    };
    const unsigned int centre = 11;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Zero frames with magnitude 1 put exactly 1 per visited offset into the centre bin.
        SplatRun<2> all(23, 23);
        for (unsigned int y = 0; y < 23; y++)
            for (unsigned int x = 0; x < 23; x++)
                all.setFrame(x, y, 0, 0, 0, 0, 1);
        const Gray<2>& d = all.splat(centre, centre, c.radius);
        EXPECT_EQ(d.totalWeight, c.offsets);
        EXPECT_EQ(d.bins[12], c.offsets);

        auto single = [&](int dx, int dy) {
            SplatRun<2> one(23, 23);
            one.setFrame(centre + dx, centre + dy, 0, 0, 0, 0, 1);
            return one.splat(centre, centre, c.radius).totalWeight;
        };
        for (auto [dx, dy] : c.in)
            EXPECT_EQ(single(dx, dy), 1.0) << dx << ", " << dy;
        for (auto [dx, dy] : c.out)
            EXPECT_EQ(single(dx, dy), 0.0) << dx << ", " << dy;
    }
}

TEST(TavixSplatPass, CornerPixelVisitsOnlyOffsetsInsideTheImage) {
    SplatRun<1> run(5, 5);
    for (unsigned int y = 0; y < 5; y++)
        for (unsigned int x = 0; x < 5; x++)
            run.setFrame(x, y, 0, 0, 0, 0, 1 + x + 5 * y);
    // Offsets with dx, dy >= 0 and dx^2 + dy^2 <= 4, in row order.
    const double want = ((((1.0 + 2.0) + 3.0) + 6.0) + 7.0) + 11.0;
    EXPECT_EQ(run.splat(0, 0, 2).totalWeight, want);
}

TEST(TavixSplatPass, WorkedExampleHalfResolutionTwoRadiusFour) {
    struct Bin {
        int row, column;
        double value;
    };
    struct Case {
        int dx, dy;
        std::vector<Bin> bins;
    };
    const Case cases[] = {
        {0, 0, {{2, 2, 1}}},
        {2, 0, {{2, 3, 1}}},
        {0, 2, {{3, 2, 1}}},
        {2, -2, {{1, 3, 1}}},
        {1, 1, {{2, 2, 0.25}, {3, 2, 0.25}, {2, 3, 0.25}, {3, 3, 0.25}}},
        {4, 0, {{2, 4, 1}}},
        {-4, 0, {{2, 0, 1}}},
        {3, 3, {}},
    };
    const unsigned int p = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "(" << c.dx << ", " << c.dy << ")");
        SplatRun<2> run(11, 11);
        run.setFrame(p + c.dx, p + c.dy, 1, 0, 0, 1, 1);
        const Gray<2>& d = run.splat(p, p, 4);
        double want[25] = {};
        for (const Bin& b : c.bins)
            want[b.row * 5 + b.column] = b.value;
        for (int k = 0; k < 25; k++)
            EXPECT_EQ(d.bins[k], want[k]) << "bin (" << k / 5 << ", " << k % 5 << ")";
        EXPECT_EQ(d.totalWeight, c.bins.empty() ? 0.0 : 1.0);
    }
}

// totalWeight takes the four shares one after another, and their order shows in its last bit:
// only 4 of the 24 orders give 3.0000000000000004 here, the others 3.
TEST(TavixSplatPass, SharesReachTotalWeightInTheirOrder) {
    SplatRun<2> run(7, 7);
    run.setFrame(3 - 1, 3 + 2, 1, 0, 0, 1, 3);
    const Gray<2>& d = run.splat(3, 3, 3);
    EXPECT_EQ(d.totalWeight, 3.0000000000000004) << std::setprecision(17) << d.totalWeight;
    const struct {
        int row, column;
        double share;
    } shares[] = {{3, 1, 1.3333333333333335},
                  {4, 1, 0.6666666666666665},
                  {3, 2, 0.6666666666666667},
                  {4, 2, 0.3333333333333333}};
    for (const auto& s : shares)
        EXPECT_EQ(d.bins[s.row * 5 + s.column], s.share) << s.row << ", " << s.column;
}

// The offset is seen in the neighbour's frame: e0 = (0, 1) turns +y into the gradient axis.
TEST(TavixSplatPass, OffsetIsTakenInTheNeighboursFrame) {
    const struct {
        int dx, dy, bin;
    } cases[] = {{0, 2, 2 * 5 + 3}, {0, -2, 2 * 5 + 1}, {2, 0, 1 * 5 + 2}, {-2, 0, 3 * 5 + 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "(" << c.dx << ", " << c.dy << ")");
        SplatRun<2> run(11, 11);
        run.setFrame(5 + c.dx, 5 + c.dy, 0, 1, -1, 0, 3);
        const Gray<2>& d = run.splat(5, 5, 4);
        EXPECT_EQ(d.bins[c.bin], 3.0);
        EXPECT_EQ(d.totalWeight, 3.0);
    }
}

TEST(TavixSplatPass, UnflaggedPixelStaysEmpty) {
    SplatRun<1> run(3, 3);
    for (unsigned int y = 0; y < 3; y++)
        for (unsigned int x = 0; x < 3; x++)
            run.setFrame(x, y, 1, 0, 0, 1, 2);
    run.nonEmpty(1, 1) = false;
    EXPECT_TRUE(AllZeroBits(run.splat(1, 1, 2)));
}

TEST(TavixSplatPass, ColourSharesCarryTheColour) {
    Colour<2> d;
    d.splatSample(0.125, 0.125, 2.0, Color(0.25, 0.5, 1.0));
    const struct {
        int bin;
        double share;
    } shares[] = {{12, 1.125}, {17, 0.375}, {13, 0.375}, {18, 0.125}};
    EXPECT_EQ(d.totalWeight, 2.0);
    for (const auto& s : shares) {
        SCOPED_TRACE(s.bin);
        EXPECT_EQ(d.bins[s.bin].weight, s.share);
        EXPECT_EQ(d.bins[s.bin].colorSum.coords[0], s.share * 0.25);
        EXPECT_EQ(d.bins[s.bin].colorSum.coords[1], s.share * 0.5);
        EXPECT_EQ(d.bins[s.bin].colorSum.coords[2], s.share * 1.0);
    }
    double weights = 0;
    for (const auto& b : d.bins)
        weights += b.weight;
    EXPECT_EQ(weights, 2.0);

    // Each share is (row factor x column factor) x w, added to totalWeight in share order.
    Colour<2> uneven;
    const Color c(0.3, 0.6, 0.9);
    uneven.splatSample(0.123, -0.377, 0.7, c);
    const struct {
        int bin;
        double share;
    } unevenShares[] = {
        {7, 0.3979612}, {12, 0.1298388}, {8, 0.1298388}, {13, 0.042361199999999995}};
    EXPECT_EQ(uneven.totalWeight, 0.7000000000000001);
    for (const auto& s : unevenShares) {
        SCOPED_TRACE(s.bin);
        EXPECT_EQ(uneven.bins[s.bin].weight, s.share);
        for (unsigned int j = 0; j < 3; j++)
            EXPECT_EQ(uneven.bins[s.bin].colorSum.coords[j], s.share * c.coords[j]);
    }

    // Out of the bin grid on both axes: nothing at all, totalWeight included.
    Colour<2> outside;
    outside.splatSample(2.0, 0.0, 1.0, Color(1.0, 1.0, 1.0));
    outside.splatSample(NaN, 0.0, 1.0, Color(1.0, 1.0, 1.0));
    outside.splatSample(0.0, -Inf, 1.0, Color(1.0, 1.0, 1.0));
    EXPECT_TRUE(AllZeroBits(outside));
}

// ---------------------------------------------------------------------------------------------
// Get

// A fixed, irregular field: gradients on a 1/64 lattice, a zero patch larger than the disks.
RegularGrid<2, Vec2> TestField(unsigned int w, unsigned int h) {
    RegularGrid<2, Vec2> g(w, h);
    std::uint32_t state = 12345;
    auto next = [&state] {
        state = state * 1103515245u + 12345u;
        return static_cast<double>(static_cast<int>((state >> 16) % 129) - 64) / 64.0;
    };
    for (unsigned int y = 0; y < h; y++)
        for (unsigned int x = 0; x < w; x++) {
            const bool patch = x >= w / 2 && y >= h / 2;
            const double gx = next(), gy = next();
            g(x, y) = patch || (x + y) % 3 == 0 ? Vec2() : Vec2(gx, gy);
        }
    return g;
}

RegularGrid<2, Color> TestColors(unsigned int w, unsigned int h) {
    RegularGrid<2, Color> c(w, h);
    for (unsigned int y = 0; y < h; y++)
        for (unsigned int x = 0; x < w; x++)
            c(x, y) = Color((x % 7) / 6.0, (y % 5) / 4.0, ((x * y) % 11) / 10.0);
    return c;
}

// With N = 0 every neighbour in the disk adds its whole magnitude to the single bin, so the
// result does not depend on the random second axes and is exact on any number of threads.
TEST(TavixGet, HalfResolutionZeroSumsMagnitudesAndColours) {
    const unsigned int w = 61, h = 47;
    const double radius = 2;
    const RegularGrid<2, Vec2> g = TestField(w, h);
    const RegularGrid<2, Color> colors = TestColors(w, h);
    const RegularGrid<2, Gray<0>> gray = Gray<0>::Get(g, radius);
    const RegularGrid<2, Colour<0>> colour = Colour<0>::Get(g, colors, radius);
    ASSERT_EQ(gray.res(0), w);
    ASSERT_EQ(gray.res(1), h);
    ASSERT_EQ(colour.res(0), w);
    ASSERT_EQ(colour.res(1), h);

    unsigned int empties = 0;
    for (int y = 0; y < static_cast<int>(h); y++)
        for (int x = 0; x < static_cast<int>(w); x++) {
            double total = 0;
            Color sum;
            for (int dy = -2; dy <= 2; dy++)
                for (int dx = -2; dx <= 2; dx++) {
                    const int qx = x + dx, qy = y + dy;
                    if (qx < 0 || qy < 0 || qx >= static_cast<int>(w) ||
                        qy >= static_cast<int>(h) || dx * dx + dy * dy > 4)
                        continue;
                    const Vec2& q = g(qx, qy);
                    const double m =
                        std::sqrt(q.coords[0] * q.coords[0] + q.coords[1] * q.coords[1]);
                    total += m;
                    for (unsigned int j = 0; j < 3; j++)
                        sum.coords[j] += m * colors(qx, qy).coords[j];
                }
            SCOPED_TRACE(testing::Message() << "(" << x << ", " << y << ")");
            const Gray<0>& d = gray(x, y);
            const Colour<0>& c = colour(x, y);
            EXPECT_EQ(d.totalWeight, total);
            EXPECT_EQ(d.bins[0], d.totalWeight);
            EXPECT_EQ(c.totalWeight, total);
            EXPECT_EQ(c.bins[0].weight, c.totalWeight);
            for (unsigned int j = 0; j < 3; j++)
                EXPECT_EQ(c.bins[0].colorSum.coords[j], sum.coords[j]);
            empties += d.empty();
        }
    EXPECT_GT(empties, 100u);
}

TEST(TavixGet, DegenerateRadiiGiveEmptyOrSelfOnlyDescriptors) {
    const RegularGrid<2, Vec2> g = TestField(9, 7);
    struct Case {
        const char* name;
        double radius;
        bool selfOnly;
    };
    const Case cases[] = {
        {"0", 0.0, false},   {"-1", -1.0, false},  {"NaN", NaN, false},
        {"3e9", 3e9, false}, {"-0.5", -0.5, true}, {"-1e-300", -1e-300, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RegularGrid<2, Gray<3>> d = Gray<3>::Get(g, c.radius);
        for (std::uint64_t p = 0; p < g.cellCount(); p++) {
            Gray<3> want;
            const double m = std::sqrt(Vec2::SquaredNorm(g[p]));
            if (c.selfOnly && m != 0) {
                want.totalWeight = m;
                want.bins[24] = m;
            }
            EXPECT_EQ(std::memcmp(&d[p], &want, sizeof want), 0) << p;
        }
    }
}

TEST(TavixGet, HugeRadiusCoversTheImageAndEnds) {
    const RegularGrid<2, Vec2> g = TestField(9, 7);
    const RegularGrid<2, Gray<0>> d = Gray<0>::Get(g, 1e9);
    double total = 0;
    for (std::uint64_t p = 0; p < g.cellCount(); p++)
        total += std::sqrt(Vec2::SquaredNorm(g[p]));
    for (std::uint64_t p = 0; p < g.cellCount(); p++)
        EXPECT_EQ(d[p].totalWeight, total) << p;
}

TEST(TavixGet, EmptyAndZeroGrids) {
    for (auto [w, h] : {std::pair{0u, 5u}, {7u, 0u}, {0u, 0u}}) {
        const RegularGrid<2, Vec2> g(w, h);
        const RegularGrid<2, Color> c(w, h);
        const RegularGrid<2, Colour<4>> d = Colour<4>::Get(g, c, 8);
        EXPECT_EQ(d.res(0), w);
        EXPECT_EQ(d.res(1), h);
        EXPECT_EQ(d.values, nullptr);
    }
    const RegularGrid<2, Vec2> zero = Gradients(13, 11);
    const RegularGrid<2, Gray<5>> d = Gray<5>::Get(zero, 10);
    for (std::uint64_t p = 0; p < zero.cellCount(); p++)
        EXPECT_TRUE(AllZeroBits(d[p])) << p;
}

// The flag disk and the splat disk disagree on the rim; either way the pixel ends empty.
TEST(TavixGet, RimNeighboursLeaveThePixelEmpty) {
    const struct {
        const char* name;
        double radius;
        int dx, dy;
        bool flagged;
    } cases[] = {
        {"10, (6, 8): flagged, outside the splat disk", 10, 6, 8, true},
        {"sqrt(13), (2, 3): inside the splat disk, not flagged", std::sqrt(13.0), 2, 3, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RegularGrid<2, Vec2> g = Gradients(13, 13);
        g(2 + c.dx, 2 + c.dy) = Vec2(0.0, 1.0);
        const FramePassRun run(g, c.radius);
        EXPECT_EQ(run.nonEmpty(2, 2), c.flagged);
        EXPECT_TRUE(Gray<2>::Get(g, c.radius)(2, 2).empty());
    }
}

TEST(TavixGet, NonFiniteGradientsAddNothing) {
    RegularGrid<2, Vec2> withNaN = TestField(20, 16);
    RegularGrid<2, Vec2> withZero = TestField(20, 16);
    for (auto [x, y, v] : {std::tuple{3u, 4u, Vec2(NaN, 1.0)},
                           {10u, 2u, Vec2(Inf, -Inf)},
                           {0u, 0u, Vec2(0.0, -Inf)}}) {
        withNaN(x, y) = v;
        withZero(x, y) = Vec2();
    }
    const auto a = Gray<0>::Get(withNaN, 3);
    const auto b = Gray<0>::Get(withZero, 3);
    for (std::uint64_t p = 0; p < withNaN.cellCount(); p++)
        EXPECT_EQ(a[p].totalWeight, b[p].totalWeight) << p;

    // What a local fit with zero deviation hands over: nothing but NaN.
    const RegularGrid<2, Vec2> allNaN = Gradients(30, 20, Vec2(NaN, NaN));
    const RegularGrid<2, Color> colors = TestColors(30, 20);
    const auto d = Colour<5>::Get(allNaN, colors, 10);
    for (std::uint64_t p = 0; p < allNaN.cellCount(); p++)
        EXPECT_TRUE(AllZeroBits(d[p])) << p;
}

std::string DataGridText(unsigned int n, unsigned int a, unsigned int b, unsigned int c,
                         unsigned int d) {
    return "[EXCEPTION] Include/Tavix.h (Line 155)\n"
           "            Quorvel::Tavix::Descriptor<" +
           std::to_string(n) +
           ",struct Quorvel::Point<double,3,double> >::_CheckDataGridResolutions\n"
           "            Data grid has bad resolution: " +
           std::to_string(a) + " x " + std::to_string(b) + " != " + std::to_string(c) + " x " +
           std::to_string(d);
}

template <typename D>
std::string ThrownText(const RegularGrid<2, Vec2>& g, const RegularGrid<2, Color>& c) {
    try {
        D::Get(g, c, 3);
    } catch (const Exception& e) {
        return e.what();
    }
    return "no exception";
}

TEST(TavixGet, ColourGridOfAnotherSizeThrows) {
    const RegularGrid<2, Vec2> g = Gradients(7, 5, Vec2(1.0, 0.0));
    const RegularGrid<2, Color> wider(8, 5), taller(7, 6), empty(0, 0), same(7, 5);
    EXPECT_EQ(ThrownText<Colour<0>>(g, wider), DataGridText(0, 8, 5, 7, 5));
    EXPECT_EQ(ThrownText<Colour<5>>(g, wider), DataGridText(5, 8, 5, 7, 5));
    EXPECT_EQ(ThrownText<Colour<16>>(g, taller), DataGridText(16, 7, 6, 7, 5));
    EXPECT_EQ(ThrownText<Colour<2>>(g, empty), DataGridText(2, 0, 0, 7, 5));
    EXPECT_EQ(ThrownText<Colour<2>>(g, same), "no exception");
    EXPECT_NO_THROW(Colour<1>::_CheckDataGridResolutions(g.resolution, same));
}

// The passes run on one thread over the field's frames, into the given grid.
template <typename D, typename... Data>
void SplatOnOneThread(const RegularGrid<2, Vec2>& g, double radius, const FramePassRun& frames,
                      RegularGrid<2, D>& out, const Data&... data) {
    const int reach = Tavix::Reach(radius);
    const typename D::GetSplatPass pass{g,   frames.nonEmpty, reach, radius, frames.frames,
                                        out, {data...}};
    for (std::uint64_t p = 0; p < g.cellCount(); p++)
        pass(p);
}

// The splat as literally as it can be written, from given frames: rows of offsets, then
// columns, then the four shares in order, each added to totalWeight and then to its bin. Also
// sums, in the same order, the magnitudes in each disk.
template <typename D>
void LiteralSplat(const FramePassRun& run, double radius, const RegularGrid<2, Color>* colors,
                  RegularGrid<2, D>& out, RegularGrid<2, double>& magnitudes) {
    const int n = (D::BinsPerSide - 1) / 2;
    const int w = static_cast<int>(run.frames.res(0)), h = static_cast<int>(run.frames.res(1));
    const int r = static_cast<int>(std::ceil(radius));
    for (int i = 0; i < w * h; i++) {
        magnitudes[i] = 0;
        if (!run.nonEmpty[i])
            continue;
        const int x = i % w, y = i / w;
        for (int dy = -r; dy <= r; dy++) {
            if (y + dy < 0 || y + dy >= h)
                continue;
            for (int dx = -r; dx <= r; dx++) {
                if (x + dx < 0 || x + dx >= w)
                    continue;
                const double rho = 1.0 / radius;
                const double deltaX = dx * rho, deltaY = dy * rho;
                if (!(deltaX * deltaX + deltaY * deltaY <= 1.0))
                    continue;
                const int q = (x + dx) + (y + dy) * w;
                const LocalFrame& f = run.frames[q];
                const double m = f.magnitude;
                magnitudes[i] += m;
                const double p0 = f.frame(0, 0) * deltaX + f.frame(0, 1) * deltaY;
                const double p1 = f.frame(1, 0) * deltaX + f.frame(1, 1) * deltaY;
                const double u = n * p0, v = n * p1;
                const int c0 = static_cast<int>(std::floor(u)) + n;
                const int r0 = static_cast<int>(std::floor(v)) + n;
                const double fu = u - std::floor(u), fv = v - std::floor(v);
                const struct {
                    int row, column;
                    double s;
                } shares[4] = {{r0, c0, ((1 - fv) * (1 - fu)) * m},
                               {r0 + 1, c0, (fv * (1 - fu)) * m},
                               {r0, c0 + 1, ((1 - fv) * fu) * m},
                               {r0 + 1, c0 + 1, (fv * fu) * m}};
                for (const auto& s : shares) {
                    if (s.row < 0 || s.row > 2 * n || s.column < 0 || s.column > 2 * n)
                        continue;
                    D& d = out[i];
                    d.totalWeight += s.s;
                    auto& bin = d.bins[s.row * D::BinsPerSide + s.column];
                    if constexpr (D::IsColor) {
                        bin.weight += s.s;
                        for (unsigned int j = 0; j < 3; j++)
                            bin.colorSum.coords[j] += s.s * (*colors)[q].coords[j];
                    } else {
                        bin += s.s;
                    }
                }
            }
        }
    }
}

// How far a value of a descriptor that several threads computed may lie from one thread's:
// only the second axes differ, e0 and the magnitudes owe nothing to the draws. With
// eps = 2^-53, an accepted remainder w = u - e0 (u . e0) has |w|^2 > 1e-8, so |w| > 1e-4,
// and its rounding leaves at most 11 eps along e0 (2 eps from u . e0, 8 from |e0|^2 - 1, 1
// from e0 (u . e0)) plus eps |w|; w / |w| makes that at most 11 eps / 1e-4 + eps, and e1's
// length is off by 4 eps more, so two frames' e1 lie at most E = 2 (11e4 + 5) eps, about
// 2.4e-11, apart (the worst draws for these gradients, found by search, give 5.7e-12 from
// the quarter turn). With |delta| <= 1, p1 = e1 . delta moves by E + 4 eps and v = N p1 by
// N (E + 6 eps). What one neighbour of magnitude m adds to a value then moves by at most
// m (N (E + 6 eps) + 16 eps): to a bin it adds one share, whose bilinear factors move no more
// than v does, to totalWeight four, whose factors sum to 1 but for a dropped share, and the
// rest is the shares' own rounding. Over the disk that is M (N (E + 6 eps) + 16 eps), M the
// disk's magnitude sum; two running sums of up to 4 K non-negative shares (K = (2R + 1)^2
// offsets; colours lie in [0, 1]) round apart by at most 8 K eps M more.
double ThreadsBound(unsigned int n, double radius, double magnitudeSum) {
    const double eps = 0x1p-53;
    const double axes = 2 * (11e4 + 5) * eps;
    const double k = std::pow(2 * std::ceil(radius) + 1, 2);
    return magnitudeSum * (n * (axes + 6 * eps) + 16 * eps + 8 * k * eps);
}

template <typename T> bool SameBits(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// One thread whose random source starts from the same state repeats its frames and its
// descriptors to the bit, and those are the literal splat of its frames; Get on all threads
// stays within the bound of them.
template <typename D, typename... Data>
void ExpectThreadsWithinTheFrameBound(const RegularGrid<2, Vec2>& g, double radius,
                                      const Data&... data) {
    const RegularGrid<2, Color>* colors = nullptr;
    ((colors = &data), ...);
    const auto oneThread = [&](const FramePassRun& run) {
        RegularGrid<2, D> out(g.resolution);
        SplatOnOneThread(g, radius, run, out, data...);
        return out;
    };
    std::uint32_t& state = Platform::RandState();
    const std::uint32_t saved = state;
    state = 1;
    const FramePassRun first(g, radius);
    state = 1;
    const FramePassRun again(g, radius);
    state = saved;
    const RegularGrid<2, D> serial = oneThread(first), repeated = oneThread(again);
    RegularGrid<2, D> literal(g.resolution);
    RegularGrid<2, double> magnitudes(g.resolution);
    LiteralSplat(first, radius, colors, literal, magnitudes);
    const RegularGrid<2, D> parallel = D::Get(g, data..., radius);

    constexpr std::size_t count = sizeof(D) / sizeof(double);
    const unsigned int n = (D::BinsPerSide - 1) / 2;
    unsigned int nonEmpty = 0;
    for (std::uint64_t p = 0; p < g.cellCount(); p++) {
        ASSERT_TRUE(SameBits(first.frames[p], again.frames[p])) << "frame " << p;
        ASSERT_TRUE(SameBits(serial[p], repeated[p])) << "repeated, pixel " << p;
        ASSERT_TRUE(SameBits(serial[p], literal[p])) << "literal, pixel " << p;
        double a[count], b[count];
        std::memcpy(a, &parallel[p], sizeof a);
        std::memcpy(b, &literal[p], sizeof b);
        const double bound = ThreadsBound(n, radius, magnitudes[p]);
        for (std::size_t k = 0; k < count; k++)
            ASSERT_NEAR(a[k], b[k], bound) << "pixel " << p << ", double " << k;
        ASSERT_EQ(parallel[p].empty(), literal[p].empty()) << p;
        nonEmpty += !literal[p].empty();
    }
    EXPECT_GT(nonEmpty, 0u);
}

// A grid as a value-initialised array of records holds it before the passes: the cells dirtied,
// then every one reset to the default record, one at a time.
template <typename D> RegularGrid<2, D> DefaultRecords(const unsigned int (&resolution)[2]) {
    RegularGrid<2, D> grid(resolution);
    std::memset(static_cast<void*>(grid.values), 0xA5, grid.cellCount() * sizeof(D));
    for (std::uint64_t p = 0; p < grid.cellCount(); p++)
        grid[p] = D();
    return grid;
}

// The descriptor grid that Get allocates starts as the default record in every cell, so on one
// thread the passes leave it bit for bit as they leave a grid of reset records, the pixels that
// no splat reaches (the zero patch) included. The grid is built over the cells of a dirtied one
// of the same size; at half resolution 5 in colour it is large enough for huge pages. At half
// resolution 0 the result does not depend on the random second axes, so there Get itself, on
// all threads, must give the one-thread grid to the bit.
template <typename D, typename... Data>
void ExpectFreshGridMatchesDefaultRecords(const RegularGrid<2, Vec2>& g, double radius,
                                          const Data&... data) {
    const FramePassRun frames(g, radius);
    RegularGrid<2, D> reference = DefaultRecords<D>(g.resolution);
    SplatOnOneThread(g, radius, frames, reference, data...);
    const std::size_t bytes = g.cellCount() * sizeof(D);
    {
        RegularGrid<2, D> dirty(g.resolution);
        std::memset(static_cast<void*>(dirty.values), 0x5A, bytes);
    }
    RegularGrid<2, D> fresh(g.resolution);
    SplatOnOneThread(g, radius, frames, fresh, data...);
    EXPECT_EQ(std::memcmp(fresh.values, reference.values, bytes), 0);
    if constexpr (D::BinCount == 1) {
        const RegularGrid<2, D> parallel = D::Get(g, data..., radius);
        EXPECT_EQ(std::memcmp(parallel.values, reference.values, bytes), 0);
    }
    unsigned int empty = 0;
    for (std::uint64_t p = 0; p < g.cellCount(); p++)
        empty += reference[p].empty();
    EXPECT_GT(empty, 0u);
    EXPECT_LT(empty, g.cellCount());
}

TEST(TavixGet, FreshGridMatchesDefaultRecordsBitForBit) {
    const RegularGrid<2, Vec2> g = TestField(64, 48);
    const RegularGrid<2, Color> colors = TestColors(64, 48);
    ExpectFreshGridMatchesDefaultRecords<Gray<5>>(g, 10);
    ExpectFreshGridMatchesDefaultRecords<Colour<5>>(g, 10, colors);
    ExpectFreshGridMatchesDefaultRecords<Gray<0>>(g, 2);
    ExpectFreshGridMatchesDefaultRecords<Colour<0>>(g, 2, colors);
}

TEST(TavixGet, OneThreadRepeatsItselfAndManyStayWithinTheFrameBound) {
    const RegularGrid<2, Vec2> g = TestField(64, 48);
    const RegularGrid<2, Color> colors = TestColors(64, 48);
    ExpectThreadsWithinTheFrameBound<Gray<5>>(g, 10);
    ExpectThreadsWithinTheFrameBound<Colour<3>>(g, 6.5, colors);
    ExpectThreadsWithinTheFrameBound<Gray<16>>(g, 32);
}

// ---------------------------------------------------------------------------------------------
// Top selection

using Top = Gray<1>;

// Cell i carries its index in a bin, so copies can be traced back to their cells.
RegularGrid<2, Top> WeightGrid(unsigned int w, unsigned int h, const std::vector<double>& weights) {
    RegularGrid<2, Top> grid(w, h);
    for (std::uint64_t i = 0; i < grid.cellCount(); i++) {
        grid[i].totalWeight = weights[i];
        grid[i].bins[4] = static_cast<double>(i);
        grid[i].bins[8] = -weights[i];
    }
    return grid;
}

std::vector<double> Weights(const std::vector<Top>& list) {
    std::vector<double> w;
    for (const Top& d : list)
        w.push_back(d.totalWeight);
    return w;
}

TEST(TavixGetTop, SmallCases) {
    const std::vector<double> weights = {3, 0, -0.0, 7, -2, 5, 0, 1};
    const struct {
        const char* name;
        unsigned int w, h;
        std::vector<double> cells;
        unsigned int num;
        std::vector<double> want;
    } cases[] = {
        {"no cells", 0, 4, {}, 10, {}},
        {"all empty", 2, 2, {0, -0.0, 0, 0}, 10, {}},
        {"num 0", 4, 2, weights, 0, {}},
        {"num beyond the count", 4, 2, weights, 4294967295u, {7, 5, 3, 1, -2}},
        {"num equal to the count", 4, 2, weights, 5, {7, 5, 3, 1, -2}},
        {"num below the count", 4, 2, weights, 2, {7, 5}},
        {"negative last", 4, 2, weights, 4, {7, 5, 3, 1}},
        {"ties", 3, 2, {2, 1, 2, 0, 2, 3}, 3, {3, 2, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RegularGrid<2, Top> grid = WeightGrid(c.w, c.h, c.cells);
        const std::vector<Top> top = Tavix::GetTop(grid, c.num);
        EXPECT_EQ(Weights(top), c.want);
        for (const Top& d : top) {
            const std::uint64_t i = static_cast<std::uint64_t>(d.bins[4]);
            EXPECT_EQ(std::memcmp(&d, &grid[i], sizeof(Top)), 0) << i;
        }
    }
}

// NaN weights are kept like any non-empty record but put after all others.
TEST(TavixGetTop, NaNWeightsGoLast) {
    const std::vector<double> cells = {1, NaN, 3, 0, NaN, 2, -1, NaN};
    const RegularGrid<2, Top> grid = WeightGrid(8, 1, cells);
    for (unsigned int num : {0u, 2u, 4u, 5u, 6u, 7u, 100u}) {
        SCOPED_TRACE(num);
        const std::vector<Top> top = Tavix::GetTop(grid, num);
        ASSERT_EQ(top.size(), std::min(num, 7u));
        const std::vector<double> finite = {3, 2, 1, -1};
        for (std::size_t k = 0; k < top.size(); k++) {
            if (k < finite.size())
                EXPECT_EQ(top[k].totalWeight, finite[k]);
            else
                EXPECT_TRUE(std::isnan(top[k].totalWeight));
        }
    }
}

TEST(TavixGetTop, LargeGridKeepsTheHeaviestInOrder) {
    const unsigned int w = 300, h = 200;
    std::vector<double> cells(w * h);
    std::uint32_t state = 7;
    for (double& v : cells) {
        state = state * 1664525u + 1013904223u;
        const unsigned int r = state >> 20;
        v = r % 5 == 0 ? 0.0 : static_cast<double>(r % 997) / 8.0;
    }
    const RegularGrid<2, Top> grid = WeightGrid(w, h, cells);
    std::vector<double> sorted;
    for (double v : cells)
        if (v != 0)
            sorted.push_back(v);
    std::sort(sorted.begin(), sorted.end(), std::greater<double>());

    for (unsigned int num : {1000u, 4294967295u}) {
        SCOPED_TRACE(num);
        const std::vector<Top> top = Tavix::GetTop(grid, num);
        const std::size_t n = std::min<std::size_t>(num, sorted.size());
        EXPECT_EQ(Weights(top), std::vector<double>(sorted.begin(), sorted.begin() + n));
        std::set<std::uint64_t> cellsSeen;
        for (const Top& d : top) {
            const std::uint64_t i = static_cast<std::uint64_t>(d.bins[4]);
            EXPECT_EQ(std::memcmp(&d, &grid[i], sizeof(Top)), 0) << i;
            cellsSeen.insert(i);
        }
        EXPECT_EQ(cellsSeen.size(), n);
    }
}

TEST(TavixGetTop, ColourRecordsAreReturnedUnnormalised) {
    RegularGrid<2, Colour<2>> grid(3, 1);
    grid[1].totalWeight = 4;
    grid[1].bins[7].weight = 4;
    grid[1].bins[7].colorSum = Color(1.0, 2.0, 3.0);
    const std::vector<Colour<2>> top = Tavix::GetTop(grid, 5);
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(std::memcmp(&top[0], &grid[1], sizeof(Colour<2>)), 0);
}

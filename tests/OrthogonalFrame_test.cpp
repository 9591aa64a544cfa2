#include "Tessik/OrthogonalFrame.h"
#include "Tessik/RegularGrid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace Quorvel;

namespace {

using Vec = Point<double, 2, double>;
using Frame = OrthogonalFrame<2, double, Vec>;

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();

// Hands out a fixed list of draws; running past its end is a test failure, not a hang.
struct FedDraws {
    std::vector<int> draws;
    std::size_t used = 0;
    int operator()() {
        if (used == draws.size())
            throw std::runtime_error("more draws than fed");
        return draws[used++];
    }
};

void ExpectOrthonormal(const Frame& f) {
    EXPECT_NEAR(Vec::SquaredNorm(f.axes[0]), 1, 1e-15);
    EXPECT_NEAR(Vec::SquaredNorm(f.axes[1]), 1, 1e-15);
    EXPECT_NEAR(Vec::Dot(f.axes[0], f.axes[1]), 0, 1e-11);
}

} // namespace

TEST(OrthogonalFrame, DefaultFrameIsZero) {
    const Frame f;
    for (const Vec& a : f.axes) {
        EXPECT_EQ(a[0], 0);
        EXPECT_EQ(a[1], 0);
    }
}

TEST(OrthogonalFrame, FirstAxisIsTheScaledVector) {
    Frame f;
    FedDraws draws{{10000, 123, 20000, 456}};
    f._init(Vec(3.0, 4.0), 1e-8, draws);
    // Both coordinates are multiplied by the one reciprocal 0.2.
    EXPECT_EQ(f.axes[0][0], 0.6000000000000001);
    EXPECT_EQ(f.axes[0][1], 0.8);
    ExpectOrthonormal(f);
    EXPECT_NEAR(std::fabs(f.axes[1][0]), 0.8, 1e-15);
    EXPECT_NEAR(std::fabs(f.axes[1][1]), 0.6, 1e-15);
    EXPECT_EQ(draws.used, 4u);

    // With v along x the Gram-Schmidt step leaves an exactly vertical remainder.
    Frame g;
    FedDraws more{{10000, 123, 20000, 456}};
    g._init(Vec(1.0, 0.0), 1e-8, more);
    EXPECT_EQ(g.axes[0][0], 1.0);
    EXPECT_EQ(g.axes[0][1], 0.0);
    EXPECT_EQ(g.axes[1][0], 0.0);
    EXPECT_NEAR(std::fabs(g.axes[1][1]), 1, 1e-15);

    // The squared length is about 1e-300 (the first square underflows), not 0.
    Frame tiny;
    FedDraws few{{10000, 123, 20000, 456}};
    tiny._init(Vec(1e-200, 1e-150), 1e-8, few);
    EXPECT_NEAR(tiny.axes[0][0], 1e-50, 1e-64);
    EXPECT_NEAR(tiny.axes[0][1], 1, 1e-15);
    ExpectOrthonormal(tiny);
}

TEST(OrthogonalFrame, DegenerateAndNonFiniteVectorsThrowBeforeDrawing) {
    const Vec cases[] = {Vec(0.0, 0.0), Vec(-0.0, 0.0), Vec(1e-200, 0.0), Vec(NaN, 1.0),
                         Vec(1.0, NaN), Vec(Inf, 0.0),  Vec(0.0, -Inf)};
    for (const Vec& v : cases) {
        SCOPED_TRACE(testing::Message() << v[0] << ", " << v[1]);
        Frame f;
        FedDraws draws{{}};
        try {
            f._init(v, 1e-8, draws);
            ADD_FAILURE() << "no exception";
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), "[EXCEPTION] Tessik/OrthogonalFrame.h (Line 79)\n"
                                   "            Quorvel::OrthogonalFrame<2,double,struct "
                                   "Quorvel::Point<double,2,double> >::_init\n"
                                   "            Degenerate frame");
        }
        EXPECT_EQ(draws.used, 0u);
    }
    EXPECT_THROW(Frame(Vec(0.0, 0.0), 1e-8), Exception);
}

// The vertical vector leaves the horizontal part of the random unit vector as the second axis,
// so the number of draws shows which tries were kept.
TEST(OrthogonalFrame, TriesAcceptedAndRejected) {
    struct Case {
        const char* name;
        std::vector<int> draws;
        double ex, ey;
    };
    const Case cases[] = {
        // a = 1 and b = 0 exactly (the multiplier is 32767): on the circle, kept.
        {"point on the unit circle", {0, 0, 16384, 16384}, 1, 0},
        // a = b = 0: the remainder is not a number, and the next try starts after four draws.
        {"centre wastes one try", {16384, 16384, 16384, 16384, 0, 0, 16384, 16384}, 1, 0},
        // a = b = 1 lies outside the disk.
        {"outside the disk", {0, 0, 0, 0, 16384, 16384, 0, 0}, 0, 1},
        // Parallel to the vector: nothing remains.
        {"parallel remainder", {16384, 16384, 0, 0, 0, 0, 16384, 16384}, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Frame f;
        FedDraws draws{c.draws};
        const Vec v = c.ey == 0 ? Vec(0.0, 2.0) : Vec(2.0, 0.0);
        f._init(v, 1e-8, draws);
        EXPECT_EQ(draws.used, c.draws.size());
        EXPECT_EQ(f.axes[1][0], c.ex);
        EXPECT_EQ(f.axes[1][1], c.ey);
    }

    // The most negative coordinate, -16383/16384, still points the right way.
    Frame f;
    FedDraws draws{{32767, 32767, 16384, 16384}};
    f._init(Vec(0.0, 1.0), 1e-8, draws);
    EXPECT_NEAR(f.axes[1][0], -1, 1e-15);
    EXPECT_EQ(f.axes[1][1], 0);
}

namespace {

// The frame written out step by step, every product and sum in its own statement.
void LiteralFrame(double x, double y, const std::vector<int>& draws, double e[4],
                  std::size_t& used) {
    const double d = (0 + x * x) + y * y;
    const double rd = 1 / std::sqrt(d);
    const double e0x = x * rd, e0y = y * rd;
    for (;;) {
        const int r1 = draws[used++], r2 = draws[used++], r3 = draws[used++], r4 = draws[used++];
        const double a = 1 - 2 * (double(r1 * 32767 + r2) * 3.0517578125e-05 * 3.0517578125e-05);
        const double b = 1 - 2 * (double(r3 * 32767 + r4) * 3.0517578125e-05 * 3.0517578125e-05);
        const double q = (0 + a * a) + b * b;
        if (q > 1)
            continue;
        const double rq = 1 / std::sqrt(q);
        const double ux = a * rq, uy = b * rq;
        const double t = (0 + ux * e0x) + uy * e0y;
        const double wx = ux - e0x * t, wy = uy - e0y * t;
        const double n = (0 + wx * wx) + wy * wy;
        if (n > 1e-8) {
            const double rn = 1 / std::sqrt(n);
            e[0] = e0x;
            e[1] = e0y;
            e[2] = wx * rn;
            e[3] = wy * rn;
            return;
        }
    }
}

} // namespace

TEST(OrthogonalFrame, SameBitsAsTheLiteralSteps) {
    Platform::RandState() = 1;
    for (int k = 0; k < 2000; k++) {
        const double x = (Platform::Rand() - 16384) / 977.0 * (k % 7 == 0 ? 1e-100 : 1);
        const double y = (Platform::Rand() - 16000) / 313.0 * (k % 11 == 0 ? 1e120 : 1);
        SCOPED_TRACE(testing::Message() << k << ": " << x << ", " << y);
        std::vector<int> draws;
        for (int j = 0; j < 64; j++)
            draws.push_back(Platform::Rand());
        FedDraws fed{draws};
        Frame f;
        f._init(Vec(x, y), 1e-8, fed);
        double want[4];
        std::size_t used = 0;
        LiteralFrame(x, y, draws, want, used);
        EXPECT_EQ(fed.used, used);
        EXPECT_EQ(f.axes[0][0], want[0]);
        EXPECT_EQ(f.axes[0][1], want[1]);
        EXPECT_EQ(f.axes[1][0], want[2]);
        EXPECT_EQ(f.axes[1][1], want[3]);
    }
}

TEST(OrthogonalFrame, TheCallersFlipGivesAQuarterTurn) {
    Platform::RandState() = 1;
    for (int k = 0; k < 200; k++) {
        const Vec v(std::cos(k * 0.1) * (k + 1), std::sin(k * 0.1) * (k + 1));
        Frame f(v, 1e-8);
        ExpectOrthonormal(f);
        const Vec& e0 = f.axes[0];
        Vec e1 = f.axes[1];
        if (e0[0] * e1[1] - e1[0] * e0[1] < 0)
            e1 *= -1.0;
        EXPECT_NEAR(e1[0], -e0[1], 1e-11);
        EXPECT_NEAR(e1[1], e0[0], 1e-11);
    }
}

TEST(OrthogonalFrame, DefaultDrawsComeFromThePlatformSource) {
    Platform::RandState() = 1;
    const Frame f(Vec(3.0, 4.0), 1e-8);
    const std::uint32_t after = Platform::RandState();

    Platform::RandState() = 1;
    Frame g;
    g._init(Vec(3.0, 4.0), 1e-8, [] { return Platform::Rand(); });
    EXPECT_EQ(Platform::RandState(), after);
    EXPECT_EQ(f.axes[1][0], g.axes[1][0]);
    EXPECT_EQ(f.axes[1][1], g.axes[1][1]);
}

// Every thread draws from a source of its own, so concurrent frames neither race nor block.
TEST(OrthogonalFrame, ConcurrentFramesFromTheDefaultSource) {
    std::vector<std::thread> threads;
    std::vector<Frame> frames(8);
    for (std::size_t t = 0; t < frames.size(); t++)
        threads.emplace_back([&frames, t] {
            for (int k = 0; k < 1000; k++)
                frames[t]._init(Vec(1.0 + k, 2.0 - t), 1e-8);
        });
    for (std::thread& t : threads)
        t.join();
    for (const Frame& f : frames)
        ExpectOrthonormal(f);
}

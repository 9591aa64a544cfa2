#include "Tessik/Matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Quorvel;

namespace {

using M2 = Matrix<double, 2, 2>;
using M3 = Matrix<double, 3, 3>;

const double Inf = std::numeric_limits<double>::infinity();
const double NaN = std::numeric_limits<double>::quiet_NaN();

// Written row by row as the cases read; stored column by column.
M3 Rows(const double (&r)[9]) {
    M3 m;
    for (unsigned int i = 0; i < 3; i++)
        for (unsigned int j = 0; j < 3; j++)
            m(i, j) = r[i * 3 + j];
    return m;
}

bool SameBits(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || (a == b && std::signbit(a) == std::signbit(b));
}

template <typename M> void ExpectEntries(const M& got, const M& want) {
    for (unsigned int k = 0; k < M::D * M::D; k++)
        EXPECT_PRED2(SameBits, got.coords[k], want.coords[k]) << "coordinate " << k;
}

} // namespace

TEST(Matrix, StorageIsColumnByColumnAndStartsAtZero) {
    M3 m;
    for (double c : m.coords)
        EXPECT_PRED2(SameBits, c, 0.0);
    m(2, 0) = 5;
    m(0, 1) = 7;
    EXPECT_EQ(m.coords[2], 5);
    EXPECT_EQ(m.coords[3], 7);
    M2 s;
    s(1, 0) = 3;
    s(0, 1) = 4;
    EXPECT_EQ(s.coords[1], 3);
    EXPECT_EQ(s.coords[2], 4);
    const M2 copy = s;
    ExpectEntries(copy, s);
}

TEST(Matrix, MakeIdentityOverwritesEverything) {
    M3 m = Rows({NaN, -0.0, 3, Inf, 5, 6, 7, 8, -9});
    m.makeIdentity();
    ExpectEntries(m, Rows({1, 0, 0, 0, 1, 0, 0, 0, 1}));
    M2 s;
    s.coords[0] = NaN;
    s.coords[1] = -0.0;
    s.coords[2] = 2;
    s.makeIdentity();
    for (unsigned int k = 0; k < 4; k++)
        EXPECT_PRED2(SameBits, s.coords[k], k == 0 || k == 3 ? 1.0 : 0.0);
}

TEST(Matrix, IdentityOnEitherSideReproducesEntriesButNegativeZero) {
    const M3 m = Rows({-0.0, -2, -0.0, 1.5, 1e300, 0.1, 7, -8, 3e-310});
    const M3 want = Rows({0.0, -2, 0.0, 1.5, 1e300, 0.1, 7, -8, 3e-310});
    M3 id;
    id.makeIdentity();
    M3 right = m;
    right.multiplyInPlace(id);
    ExpectEntries(right, want);
    M3 left = id;
    left.multiplyInPlace(m);
    ExpectEntries(left, want);

    M2 m2;
    m2(0, 0) = -0.0;
    m2(1, 0) = 2;
    m2(0, 1) = 0.3;
    m2(1, 1) = -4;
    M2 id2;
    id2.makeIdentity();
    M2 r2 = m2;
    r2.multiplyInPlace(id2);
    EXPECT_PRED2(SameBits, r2(0, 0), 0.0);
    EXPECT_EQ(r2(1, 0), 2);
    EXPECT_EQ(r2(0, 1), 0.3);
    EXPECT_EQ(r2(1, 1), -4);
}

// Each sum runs from 0 in ascending k with every product rounded on its own.
TEST(Matrix, ProductSumsInAscendingOrderWithoutFusedMultiplyAdd) {
    const double a = 1 + std::ldexp(1.0, -30), b = 1 - std::ldexp(1.0, -30);
    M3 left = Rows({1, 1e-16, 1e-16, -1, a, 0, 0, 0, 0});
    M3 right;
    right.makeIdentity();
    right(1, 0) = 1;
    right(2, 0) = 1;
    right(0, 1) = 1;
    right(1, 1) = b;
    left.multiplyInPlace(right);
    // 1 + 1e-16 rounds back to 1 twice; summed last to first it would not.
    EXPECT_EQ(left(0, 0), 1.0);
    // a * b rounds to 1, so the difference is exactly +0; a fused step would keep -2^-60.
    EXPECT_PRED2(SameBits, left(1, 1), 0.0);

    M2 l2, r2;
    l2(0, 0) = -1;
    l2(0, 1) = a;
    r2(0, 0) = 1;
    r2(1, 0) = b;
    l2.multiplyInPlace(r2);
    EXPECT_PRED2(SameBits, l2(0, 0), 0.0);
}

TEST(Matrix, InverseCases) {
    struct Case {
        const char* name;
        double rows[9];
        bool ok;
        double want[9];
    };
    const double z = 0;
    const Case cases[] = {
        {"identity", {1, 0, 0, 0, 1, 0, 0, 0, 1}, true, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
        {"rows 0 and 1 exchanged", {0, 1, 0, 1, 0, 0, 0, 0, 1}, true, {0, 1, 0, 1, 0, 0, 0, 0, 1}},
        {"zero first column fails at step 0", {0, 1, 2, -0.0, 3, 4, 0, 5, 7}, false, {}},
        {"dependent second column fails at step 1", {1, 2, 7, 2, 4, 8, 3, 6, 10}, false, {}},
        {"last pivot exactly zero fails at step 2", {1, 4, 7, 2, 5, 8, 3, 6, 9}, false, {}},
        {"tiny diagonal",
         {1e-300, 0, 0, 0, 1e-300, 0, 0, 0, 1e-300},
         true,
         {9.999999999999999e+299, z, z, z, 9.999999999999999e+299, z, z, z,
          9.999999999999999e+299}},
        {"not-a-number pivot",
         {NaN, 1, 2, 3, 4, 5, 6, 7, 8},
         true,
         {NaN, NaN, NaN, NaN, NaN, NaN, NaN, NaN, NaN}},
        // A zero of the elimination matrix meets the infinity: full products, no shortcuts.
        {"infinite entry",
         {1, 0, 0, 0, Inf, 0, 0, 0, 1},
         true,
         {NaN, NaN, NaN, NaN, NaN, NaN, NaN, NaN, NaN}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const M3 m = Rows(c.rows);
        bool ok = !c.ok;
        const M3 n = m.inverse(ok);
        EXPECT_EQ(ok, c.ok);
        ExpectEntries(n, Rows(c.want));
        ExpectEntries(m, Rows(c.rows));
    }
}

// Rounding shows which row became the pivot; the values are those of the specified choice.
TEST(Matrix, InversePivotChoice) {
    bool ok = false;
    // Magnitude 3 in rows 1 and 2: the earlier row wins; row 2 would give exactly 0.2.
    const M3 lowerTie = Rows({1, -4, 4, -3, 3, -1, 3, 0, -1}).inverse(ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(lowerTie(0, 0), 0.20000000000000012);

    // Column 0 is (2, -2, 1): the diagonal row keeps the tie.
    const M3 diagonalTie = Rows({2, 1, 1, -2, 3, 5, 1, 7, 3}).inverse(ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(diagonalTie(0, 0), 0.44827586206896552);
    // Taking row 1 first is the same as exchanging the rows, which rounds differently.
    const M3 otherChoice = Rows({-2, 3, 5, 2, 1, 1, 1, 7, 3}).inverse(ok);
    EXPECT_EQ(otherChoice(0, 1), 0.44827586206896558);

    // Singular, but its last pivot is 2^-53 after rounding.
    const M3 nearlySingular = Rows({1, 2, 3, 4, 5, 6, 7, 8, 9}).inverse(ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(nearlySingular(1, 1), -std::ldexp(1.0, 54));
}

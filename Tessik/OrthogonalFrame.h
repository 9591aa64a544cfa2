// A two-dimensional orthonormal frame whose first axis points along a given vector. The second
// axis is the first random unit vector whose remainder after one Gram-Schmidt step against the
// first axis is long enough; the draws only decide its last bits and its sign.
#pragma once

#include "Tessik/Diagnostics.h"
#include "Tessik/Platform.h"

#include <cmath>

namespace Quorvel {

template <unsigned int Dim, typename Real, typename Vector> struct OrthogonalFrame {
    static_assert(Dim == 2, "only two-dimensional frames are used");

    Vector axes[Dim];

    OrthogonalFrame() {}
    OrthogonalFrame(const Vector& v, Real eps) { _init(v, eps); }

    // eps is the least squared length, exclusive, that the remainder of a random vector must
    // have; 0 <= eps < 1. Throws the "Degenerate frame" Exception when v has squared length 0,
    // and also when a coordinate of v is not finite (no direction exists, and the draws would
    // never end).
    void _init(const Vector& v, Real eps) { _init(v, eps, Platform::Rand); }

    // draw() yields integers from 0 to 32767, four per try.
    template <typename Generator> void _init(const Vector& v, Real eps, Generator&& draw) {
        axes[0] = v;
        const Real d = Vector::SquaredNorm(v);
        bool finite = true;
        for (unsigned int k = 0; k < Dim; k++)
            finite = finite && std::isfinite(v[k]);
        if (d == Real(0) || !finite)
            throw Exception("Tessik/OrthogonalFrame.h", 79,
                            "Quorvel::OrthogonalFrame<2,double,struct Quorvel::Point<double,2,"
                            "double> >::_init",
                            "Degenerate frame");
        axes[0] *= Real(1) / std::sqrt(d);

        for (;;) {
            const int r1 = draw();
            const int r2 = draw();
            const int r3 = draw();
            const int r4 = draw();
            Vector u(Coordinate(r1, r2), Coordinate(r3, r4));
            const Real q = Vector::SquaredNorm(u);
            // Outside the unit disk; a point on the circle is kept.
            if (q > Real(1))
                continue;
            u *= Real(1) / std::sqrt(q);
            const Real t = Vector::Dot(u, axes[0]);
            const Vector w = u - axes[0] * t;
            const Real n = Vector::SquaredNorm(w);
            // Not-a-number (from u = (0, 0)) fails as well.
            if (n > eps) {
                axes[1] = w * (Real(1) / std::sqrt(n));
                return;
            }
        }
    }

  private:
    // (2^29 - (high * 32767 + low)) / 2^29: every step is exact. The multiplier is 32767.
    static Real Coordinate(int high, int low) {
        const int combined = high * 32767 + low;
        return Real(1) - Real(2) * (Real(combined) * Real(0x1p-15) * Real(0x1p-15));
    }
};

} // namespace Quorvel

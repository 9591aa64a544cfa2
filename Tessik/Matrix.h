// Small fixed-size square matrices stored column by column: entry (r, c) is coords[c * D + r].
// Products and the 3 x 3 inverse are exact IEEE sequences: every sum runs from +0 in ascending
// k, and each elimination step of the inverse is a full product with an explicit matrix, so
// zero entries of that matrix take part (0 x inf gives not-a-number).
#pragma once

#include <cmath>

namespace Quorvel {

template <typename Real, typename Element> struct VectorSpace {};

template <typename Real, typename Element> struct Algebra : public VectorSpace<Real, Element> {
    virtual void makeIdentity() = 0;
    // this = this x m; m must be another object than this one.
    virtual void multiplyInPlace(const Element& m) = 0;
};

template <typename Real, typename Element>
struct InnerProductSpace : public VectorSpace<Real, Element> {};

// Dim1 counts the rows, Dim2 the columns.
template <typename Real, unsigned int Dim1, unsigned int Dim2>
struct Matrix : public Algebra<Real, Matrix<Real, Dim1, Dim2>>,
                public InnerProductSpace<Real, Matrix<Real, Dim1, Dim2>> {
    static_assert(Dim1 == Dim2, "only square matrices are used");
    static constexpr unsigned int D = Dim1;

    Real coords[D * D];

    Matrix() {
        for (unsigned int k = 0; k < D * D; k++)
            coords[k] = Real(0);
    }

    Real& operator()(unsigned int r, unsigned int c) { return coords[c * D + r]; }
    const Real& operator()(unsigned int r, unsigned int c) const { return coords[c * D + r]; }

    void makeIdentity() override {
        for (unsigned int c = 0; c < D; c++)
            for (unsigned int r = 0; r < D; r++)
                (*this)(r, c) = r == c ? Real(1) : Real(0);
    }

    void multiplyInPlace(const Matrix& m) override {
        Real old[D * D];
        for (unsigned int k = 0; k < D * D; k++)
            old[k] = coords[k];
        for (unsigned int c = 0; c < D; c++)
            for (unsigned int r = 0; r < D; r++) {
                Real sum = Real(0);
                for (unsigned int k = 0; k < D; k++)
                    sum += old[k * D + r] * m(k, c);
                (*this)(r, c) = sum;
            }
    }

    // Gauss-Jordan with partial pivoting. ok is false, and the result all zeros, exactly when a
    // pivot column is zero from the current row down; there is no tolerance, and not-a-number
    // pivots are accepted.
    Matrix inverse(bool& ok) const requires(D == 3) {
        Matrix w = *this;
        Matrix n;
        n.makeIdentity();
        for (unsigned int i = 0; i < D; i++) {
            unsigned int p = i;
            Real best = std::fabs(w(i, i));
            // Strictly greater: ties keep the earlier row, and a not-a-number is never chosen.
            for (unsigned int j = i + 1; j < D; j++)
                if (std::fabs(w(j, i)) > best) {
                    best = std::fabs(w(j, i));
                    p = j;
                }
            if (best == Real(0)) {
                ok = false;
                return Matrix();
            }
            const Real s = Real(1) / w(p, i);
            // Exchange of rows i and p, scaling of the pivot row and elimination of column i,
            // written in this order so that later entries replace earlier ones.
            Matrix e;
            e.makeIdentity();
            for (unsigned int r = 0; r < D; r++)
                e(r, p) = (-w(r, i)) * s;
            e(p, i) = Real(1);
            e(p, p) = (-w(i, i)) * s;
            e(i, i) = Real(0);
            e(i, p) = s;

            Matrix product = e;
            product.multiplyInPlace(w);
            w = product;
            product = e;
            product.multiplyInPlace(n);
            n = product;
        }
        ok = true;
        return n;
    }
};

} // namespace Quorvel

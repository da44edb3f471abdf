// Matrix arithmetic for the tests' expectations, in double precision: a
// matrix as its fixed-point record holds it, and the product of two.
#pragma once

#include "support/display_list_writer.hpp"

namespace reference_matrices {

inline test_support::dl::Matrix fixedImage(const test_support::dl::Matrix& m) {
    test_support::dl::Matrix r{};
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) r[i][j] = test_support::dl::fixedValue(m[i][j]);
    }
    return r;
}

inline test_support::dl::Matrix product(const test_support::dl::Matrix& a, const test_support::dl::Matrix& b) {
    test_support::dl::Matrix r{};
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            for (int k = 0; k < 4; ++k) r[i][j] += a[i][k] * b[k][j];
        }
    }
    return r;
}

}  // namespace reference_matrices

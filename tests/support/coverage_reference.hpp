// Which pixels a rasterised triangle covers, by the top-left rule, as the
// tests compute it: a pixel is covered when its centre lies inside the
// triangle, or on an edge that is a top edge (horizontal, the triangle below
// it) or a left edge. Screen coordinates grow rightwards and downwards;
// pixel (x, y) has its centre at (x + 0.5, y + 0.5).
#pragma once

#include <cstdint>
#include <utility>

namespace coverage_reference {

struct Point {
    double x = 0, y = 0;
};

namespace detail {

// Positive on the inner side of edge a → b for a triangle wound clockwise
// on screen (positive cross product of its edges).
inline double edge(const Point& a, const Point& b, const Point& p) {
    return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
}

inline bool topLeft(const Point& a, const Point& b) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    return (dy == 0 && dx > 0) || dy < 0;
}

}  // namespace detail

// Whether the point lies in the triangle by the top-left rule. Degenerate
// triangles cover nothing.
inline bool covers(Point a, Point b, Point c, const Point& p) {
    const double area = detail::edge(a, b, c);
    if (area == 0) {
        return false;
    }
    if (area < 0) {
        std::swap(b, c);
    }
    const Point edges[3][2] = {{a, b}, {b, c}, {c, a}};
    for (const auto& e : edges) {
        const double w = detail::edge(e[0], e[1], p);
        if (w < 0 || (w == 0 && !detail::topLeft(e[0], e[1]))) {
            return false;
        }
    }
    return true;
}

// Whether pixel (x, y) is covered.
inline bool coversPixel(const Point& a, const Point& b, const Point& c, int32_t x, int32_t y) {
    return covers(a, b, c, {x + 0.5, y + 0.5});
}

}  // namespace coverage_reference

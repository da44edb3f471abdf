// A run of calls inside a framebuffer pair that share one transform or one
// kind of screen-space primitive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "prism/interop.hpp"
#include "prism/prism_common.hpp"
#include "prism/prism_draw_call.hpp"
#include "prism/prism_light_manager.hpp"

namespace Prism {

// Makes a recycled vector hold at least n elements: reserves 2n when its
// capacity is short, default-appends up to n, never shrinks.
template <typename T>
void adjustVector(std::vector<T>& vector, std::uint64_t n) {
    if (vector.capacity() < n) {
        vector.reserve(std::size_t(n * 2));
    }
    if (vector.size() < n) {
        vector.resize(std::size_t(n));
    }
}

// Grows a vector whose used part a count marks by one entry and gives that
// entry: the capacity doubles when it runs out, entries are never freed.
template <typename T>
T& growCountedVector(std::vector<T>& vector, std::uint32_t& count) {
    count++;
    if (vector.capacity() < count) {
        vector.reserve(std::size_t(count) * 2);
    }
    if (vector.size() < count) {
        vector.resize(count);
    }
    return vector[count - 1];
}

// Lets a recycled list keep its storage while that fits in what is left of
// a byte budget (and counts it against the budget); otherwise gives the
// storage back. Only for a list whose used part was reset: ordinary frames
// keep reusing their storage, while one frame that needed far more does not
// hold it for the rest of the run.
template <typename T>
void keepWithinBudget(std::vector<T>& vector, std::size_t& budget) {
    const std::size_t bytes = vector.capacity() * sizeof(T);
    if (bytes <= budget) {
        budget -= bytes;
        return;
    }
    std::vector<T>().swap(vector);
}

struct Projection {
    enum class Type : std::uint32_t { None = 0, Perspective = 1, Orthographic = 2, Rectangle = 3, Triangle = 4 };

    Type type = Type::None;
    std::uint32_t transformIndex = 0;
    std::vector<GameCall> gameCalls;
    std::uint32_t gameCallCount = 0;
    LightManager lightManager;
    std::vector<interop::PointLight> pointLights;
    std::uint32_t pointLightCount = 0;
    FixedRect scissorRect;

    void reset();
    bool usesViewport() const { return type == Type::Perspective || type == Type::Orthographic; }
    void addGameCall(const GameCall& call);
    void addGameCall(const DrawCall& call);
    void addPointLight(const interop::PointLight& light);

    // The debugger's name of a type.
    static const char* typeName(Type type);
};

}  // namespace Prism

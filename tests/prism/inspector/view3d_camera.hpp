// A test-side perspective camera for the 3D layer: its view-projection (rows
// as points, Vulkan clip space), where a world point lands on screen and the
// cursor ray through a pixel, written from the camera's own geometry.
#pragma once

#include <cmath>

#include "prism/prism_view3d.hpp"

namespace view3d_test {

using hlslpp::float2;
using hlslpp::float3;
using hlslpp::float4x4;

struct Camera {
    float3 eye{0.0f, 0.0f, 0.0f};
    // Unit vectors: forward, right and up.
    float3 forward{0.0f, 0.0f, 1.0f};
    float3 right{1.0f, 0.0f, 0.0f};
    float3 up{0.0f, 1.0f, 0.0f};
    float width = 320.0f;
    float height = 240.0f;
    float fieldOfViewY = 1.0f;

    float tanHalf() const { return std::tan(fieldOfViewY * 0.5f); }
    float aspect() const { return width / height; }

    float4x4 viewProjection() const {
        const float f = 1.0f / tanHalf();
        const float fx = f / aspect();
        return float4x4(fx * right.x, -f * up.x, forward.x, forward.x,  //
                        fx * right.y, -f * up.y, forward.y, forward.y,  //
                        fx * right.z, -f * up.z, forward.z, forward.z,  //
                        -fx * dot(eye, right), f * dot(eye, up), -dot(eye, forward) - 0.1f, -dot(eye, forward));
    }

    // The pixel of a point in front of the camera.
    float2 pixelOf(const float3& p) const {
        const float3 d = p - eye;
        const float depth = dot(d, forward);
        const float x = dot(d, right) / (depth * tanHalf() * aspect());
        const float y = dot(d, up) / (depth * tanHalf());
        return {(x * 0.5f + 0.5f) * width, (-y * 0.5f + 0.5f) * height};
    }

    // The direction of the cursor ray through a pixel.
    float3 rayThrough(float2 pixel) const {
        const float x = pixel.x / width * 2.0f - 1.0f;
        const float y = pixel.y / height * 2.0f - 1.0f;
        return forward + right * (x * tanHalf() * aspect()) - up * (y * tanHalf());
    }

    Prism::View3D::AppData appData(float2 cursor, bool leftDown = false) const {
        Prism::View3D::AppData data;
        data.cursorRayOrigin = eye;
        data.cursorRayDirection = rayThrough(cursor);
        data.viewOrigin = eye;
        data.viewDirection = forward;
        data.viewportSize = float2(width, height);
        data.fieldOfViewY = fieldOfViewY;
        data.viewProjection = viewProjection();
        data.leftButtonDown = leftDown;
        return data;
    }
};

}  // namespace view3d_test

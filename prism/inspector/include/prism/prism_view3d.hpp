// A small immediate-mode 3D layer for the developer windows: lines, circles,
// spheres and a translation gizmo in world space, projected by the host's
// view-projection and drawn into Dear ImGui's background draw list of the
// current frame. One default context holds the state; the inspector begins
// and ends its frame, and a host that shows a 3D view sets the application
// data for the frame. Without application data nothing is drawn or recorded.
//
// Conventions: points are rows (clip = p * viewProjection, as the renderer's
// vector types multiply), clip space is Vulkan's (x right and y down in
// normalised coordinates, visible w > 0), and the viewport covers Dear
// ImGui's display from its top-left corner.
//
// Not thread-safe: one thread uses it, inside the inspector's frame.
#pragma once

#include <cstdint>
#include <vector>

#include "prism/hlslpp.hpp"

struct ImDrawList;

namespace Prism::View3D {

using hlslpp::float2;
using hlslpp::float3;
using hlslpp::float4;
using hlslpp::float4x4;

// What the host knows of the frame's view and input.
struct AppData {
    float3 cursorRayOrigin;
    float3 cursorRayDirection;
    float3 viewOrigin;
    float3 viewDirection;
    // In pixels.
    float2 viewportSize;
    // The vertical field of view, in radians.
    float fieldOfViewY = 1.0f;
    float4x4 viewProjection;
    bool leftButtonDown = false;
};

// One primitive as drawn this frame, in world space.
struct Primitive {
    enum class Kind : std::uint8_t { Line, Circle, Sphere, FilledSphere, GizmoHandle };
    Kind kind = Kind::Line;
    // Line and handle: from `a` to `b`. Circle: centre `a`, normal `b`.
    // Spheres: centre `a`.
    float3 a;
    float3 b;
    float radius = 0.0f;
    // Line width in pixels.
    float width = 1.0f;
    // Packed as Dear ImGui packs colours.
    std::uint32_t color = 0;
    std::uint32_t segments = 0;
};

// The most nested sorting sections.
constexpr std::uint32_t SortingStackDepth = 16;
// The segment counts a circle or sphere is drawn with are clamped to this.
constexpr std::uint32_t MinSegments = 3;
constexpr std::uint32_t MaxSegments = 256;
// The gizmo's handle length and grab distance, in pixels.
constexpr float GizmoHandlePixels = 80.0f;
constexpr float GizmoGrabPixels = 6.0f;

struct Context {
    AppData appData;
    // Set by setAppData, cleared by newFrame.
    bool appDataSet = false;
    bool leftButtonWasDown = false;
    // The frame's background list once looked up.
    ImDrawList* drawList = nullptr;
    // tan(fieldOfViewY / 2) of the application data.
    float tanHalfFieldOfView = 0.0f;
    // Set through setColor and setAlpha, which keep the packed form.
    float4 color{1.0f, 1.0f, 1.0f, 1.0f};
    std::uint32_t packedColor = 0xFFFFFFFFu;
    float size = 1.0f;
    bool sortingStack[SortingStackDepth] = {};
    std::uint32_t sortingDepth = 0;
    // The frame's primitives in the order they were issued.
    std::vector<Primitive> primitives;
    // Primitives of the open sorting section, drawn far to near when it ends.
    std::vector<std::uint32_t> sorted;
    std::uint32_t sortedBegin = 0;
    // The gizmo being dragged (0: none), its axis and where the drag began;
    // a drag ends when its gizmo misses a frame.
    std::uint32_t activeGizmo = 0;
    bool activeGizmoSeen = false;
    int activeAxis = -1;
    float3 dragStartPosition;
    float dragStartParameter = 0.0f;
};

Context& context();

// Starts a frame: forgets the application data and the frame's primitives,
// keeps the colour, the size and a drag whose gizmo was shown last frame.
void newFrame();
// Ends the frame: closes any sorting section left open.
void endFrame();
void setAppData(const AppData& data);
const AppData& appData();
bool hasAppData();
// The left button went down since the previous frame.
bool leftClicked();

void setColor(const float4& color);
void setColor(float r, float g, float b, float a = 1.0f);
void setAlpha(float alpha);
const float4& color();
// The line width of circles, wire spheres and gizmo handles, in pixels.
void setSize(float pixels);
float size();
// While on, spheres and circles are drawn far to near when the section ends.
void pushEnableSorting(bool enable);
void popEnableSorting();
bool sortingEnabled();

// The world length that `pixels` pixels cover at a point, by its depth
// along the view direction; 0 at or behind the view origin.
float pixelsToWorldSize(const float3& position, float pixels);
// Whether the ray (any non-zero direction) meets the sphere in front of its
// origin or starts inside it.
bool intersectRaySphere(const float3& origin, const float3& direction, const float3& centre, float radius);
// The parameter t of the point of the line p + t*axis (unit axis) closest to
// the ray; false when they are parallel.
bool closestOnLineToRay(const float3& point, const float3& axis, const float3& rayOrigin, const float3& rayDirection,
                        float& t);

// Dear ImGui's packing of a colour: components clamped to [0, 1], a
// component that is not finite as 0.
std::uint32_t packColor(const float4& color);

void drawLine(const float3& a, const float3& b, float width, const float4& color);
void drawCircle(const float3& centre, const float3& normal, float radius, std::uint32_t segments = 32);
void drawSphere(const float3& centre, float radius, std::uint32_t segments = 32);
void drawSphereFilled(const float3& centre, float radius, std::uint32_t segments = 16);

// Three axis handles on `position`; a drag on one moves the point along its
// axis by the change of the cursor ray's closest point to the axis. True
// while the point is being dragged.
bool gizmoTranslation(const char* id, float3& position);

// The frame's primitives so far.
const std::vector<Primitive>& primitives();
// Where a world point lands on screen, in pixels; false behind the view.
bool project(const float3& point, float2& pixel);

}  // namespace Prism::View3D

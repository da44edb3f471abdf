/*
 * Draws 3D lines, circles, spheres and draggable translation handles as 2D shapes in Dear ImGui's
 * background draw list, using one shared context. Each frame runs newFrame, setAppData, the draw
 * calls and then endFrame; without app data the draw functions return at once. A draw call records
 * a primitive and either projects and draws it immediately or, inside a sorting section, queues
 * its index to be drawn far to near when the section ends. Colour and size are kept as state that
 * later shapes pick up, and a gizmo drag is carried from frame to frame in the same context.
 */
#include "prism/prism_view3d.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace Prism::View3D {
namespace {

using Kind = Primitive::Kind;

// Below this clip-space w a point counts as behind the view.
constexpr float NearW = 1e-4f;
constexpr float GizmoLineWidth = 3.0f;

// The rim of a circle of the last segment count used, and the indices of a
// disc of that count (a fan around vertex 0) relative to its first vertex.
struct UnitCircle {
    // The tables hold one segment count at a time, so alternating counts recompute them on each
    // switch. The count must not exceed MaxSegments, which callers ensure through clampSegments.
    std::uint32_t segments = 0;
    float cosines[MaxSegments] = {};
    float sines[MaxSegments] = {};
    ImDrawIdx fan[MaxSegments * 3] = {};

    void prepare(std::uint32_t count) {
        if (segments == count) {
            return;
        }
        segments = count;
        for (std::uint32_t i = 0; i < count; i++) {
            const float angle = 2.0f * std::numbers::pi_v<float> * static_cast<float>(i) / static_cast<float>(count);
            cosines[i] = std::cos(angle);
            sines[i] = std::sin(angle);
            fan[i * 3] = 0;
            fan[i * 3 + 1] = static_cast<ImDrawIdx>(1 + i);
            // Rim vertices are numbered from 1, and the last triangle wraps back to the first of
            // them: with 4 segments the triangles are 0 1 2, 0 2 3, 0 3 4 and 0 4 1.
            fan[i * 3 + 2] = static_cast<ImDrawIdx>(i + 1 == count ? 1 : i + 2);
        }
    }
};

Context defaultContext;
UnitCircle circle;

std::uint32_t clampSegments(std::uint32_t segments) { return std::clamp(segments, MinSegments, MaxSegments); }

// The point is a row vector multiplied from the left, so viewProjection must be built for that
// convention.
float4 toClip(const float3& p) { return mul(float4(p, 1.0f), defaultContext.appData.viewProjection); }

// Needs w above zero, so callers reject or cut points at NearW first. Clip y is not flipped: -1
// lands on pixel row 0. On a viewport 800 wide, x / w = 0.5 gives 0.75 * 800 = 600.
ImVec2 clipToPixel(const float4& clip) {
    const float2 size = defaultContext.appData.viewportSize;
    const float inverseW = 1.0f / clip.w;
    return ImVec2((clip.x * inverseW * 0.5f + 0.5f) * size.x, (clip.y * inverseW * 0.5f + 0.5f) * size.y);
}

// The background list of the current Dear ImGui frame, looked up once a
// frame.
ImDrawList* drawList() {
    Context& ctx = defaultContext;
    // Stays null while Dear ImGui has no context; emit then draws nothing, though the primitive is
    // still recorded.
    if (ctx.drawList == nullptr && ImGui::GetCurrentContext() != nullptr) {
        ctx.drawList = ImGui::GetBackgroundDrawList();
    }
    return ctx.drawList;
}

float tanHalfFieldOfView() { return defaultContext.tanHalfFieldOfView; }

// Any unit vector perpendicular to n (unit).
float3 perpendicular(const float3& n) {
    // The helper must not be nearly parallel to n, or the cross product would shrink towards zero
    // and could not be normalized. The y axis takes over once n leans close to x.
    const float3 helper = std::fabs(n.x) < 0.9f ? float3(1.0f, 0.0f, 0.0f) : float3(0.0f, 1.0f, 0.0f);
    return normalize(cross(n, helper));
}

// A closed loop of world points as polylines: each run of points in front
// of the view becomes one line, the whole loop one closed line.
void drawLoop(ImDrawList* list, const float3& centre, const float3& u, const float3& v, float radius,
              std::uint32_t segments, std::uint32_t color, float width) {
    circle.prepare(segments);
    ImVec2 points[MaxSegments + 1];
    int count = 0;
    bool broken = false;
    std::uint32_t firstVisibleAfterBreak = segments;
    for (std::uint32_t i = 0; i < segments; i++) {
        const float3 p = centre + u * (radius * circle.cosines[i]) + v * (radius * circle.sines[i]);
        const float4 clip = toClip(p);
        if (clip.w <= NearW) {
            // A run of one point has no line to draw and is dropped.
            if (count > 1) {
                list->AddPolyline(points, count, color, ImDrawFlags_None, width);
            }
            count = 0;
            broken = true;
            continue;
        }
        if (broken && firstVisibleAfterBreak == segments) {
            firstVisibleAfterBreak = i;
        }
        points[count++] = clipToPixel(clip);
    }
    if (!broken) {
        // Only a loop with every point in front may be closed; closing a broken one would draw a
        // chord across the gap.
        list->AddPolyline(points, count, color, ImDrawFlags_Closed, width);
        return;
    }
    // The run at the end continues into the run at the start.
    for (std::uint32_t i = 0; i < segments && i < firstVisibleAfterBreak && count < static_cast<int>(MaxSegments); i++) {
        const float3 p = centre + u * (radius * circle.cosines[i]) + v * (radius * circle.sines[i]);
        const float4 clip = toClip(p);
        if (clip.w <= NearW) {
            break;
        }
        points[count++] = clipToPixel(clip);
    }
    if (count > 1) {
        list->AddPolyline(points, count, color, ImDrawFlags_None, width);
    }
}

void drawDisc(ImDrawList* list, const float3& centre, float radius, std::uint32_t segments, std::uint32_t color) {
    const float4 clip = toClip(centre);
    if (clip.w <= NearW || radius <= 0.0f) {
        return;
    }
    // Scales the world radius to pixels at the centre's depth, the reverse of pixelsToWorldSize.
    // Radius 1, a viewport 1000 high, a half-angle tangent of 0.5 and w = 10 give 1000 / 10 = 100
    // pixels. The result is a flat round disc facing the screen.
    const float pixels =
        radius * defaultContext.appData.viewportSize.y / (2.0f * tanHalfFieldOfView() * clip.w);
    const ImVec2 c = clipToPixel(clip);
    circle.prepare(segments);
    const int vertexCount = static_cast<int>(segments) + 1;
    // The reservation may move the buffers and restart the vertex numbering, so the write pointers
    // and the base index are read only after it. Exactly the reserved number of vertices and
    // indices must then be written.
    list->PrimReserve(static_cast<int>(segments) * 3, vertexCount);
    const ImVec2 uv = list->_Data->TexUvWhitePixel;
    ImDrawVert* vertex = list->_VtxWritePtr;
    ImDrawIdx* index = list->_IdxWritePtr;
    const auto base = static_cast<ImDrawIdx>(list->_VtxCurrentIdx);
    vertex[0] = ImDrawVert{c, uv, color};
    for (std::uint32_t i = 0; i < segments; i++) {
        vertex[i + 1] = ImDrawVert{ImVec2(c.x + pixels * circle.cosines[i], c.y + pixels * circle.sines[i]), uv, color};
    }
    for (std::uint32_t i = 0; i < segments * 3; i++) {
        index[i] = static_cast<ImDrawIdx>(base + circle.fan[i]);
    }
    // Writing through raw pointers bypasses the list's own bookkeeping; without these advances the
    // next shape would overwrite this one or index the wrong vertices.
    list->_VtxWritePtr += vertexCount;
    list->_IdxWritePtr += segments * 3;
    list->_VtxCurrentIdx += static_cast<unsigned int>(vertexCount);
}

void drawSegment(ImDrawList* list, float3 a, float3 b, float width, std::uint32_t color) {
    float4 clipA = toClip(a);
    float4 clipB = toClip(b);
    if (clipA.w <= NearW && clipB.w <= NearW) {
        return;
    }
    // Cut the part behind the view.
    if (clipA.w <= NearW) {
        // Interpolates in clip space, before the divide by w, up to the point where w equals
        // NearW. With w of -1 at a and 3 at b the factor is about 0.25, so the first quarter is
        // cut away. The ends lie on different sides here, so the divisor is not zero.
        clipA = lerp(clipA, clipB, (NearW - clipA.w) / (clipB.w - clipA.w));
    } else if (clipB.w <= NearW) {
        clipB = lerp(clipB, clipA, (NearW - clipB.w) / (clipA.w - clipB.w));
    }
    list->AddLine(clipToPixel(clipA), clipToPixel(clipB), color, width);
}

void emit(const Primitive& primitive) {
    ImDrawList* list = drawList();
    if (list == nullptr) {
        return;
    }
    switch (primitive.kind) {
    case Kind::Line:
    case Kind::GizmoHandle:
        drawSegment(list, primitive.a, primitive.b, primitive.width, primitive.color);
        break;
    case Kind::Circle: {
        // The normal is stored as the caller gave it and becomes a unit vector only here; u and
        // cross(n, u) then span the circle's plane.
        const float3 n = normalize(primitive.b);
        const float3 u = perpendicular(n);
        drawLoop(list, primitive.a, u, cross(n, u), primitive.radius, primitive.segments, primitive.color, primitive.width);
        break;
    }
    case Kind::Sphere: {
        const float3 x(1.0f, 0.0f, 0.0f), y(0.0f, 1.0f, 0.0f), z(0.0f, 0.0f, 1.0f);
        // A wire sphere is three great circles, one in each coordinate plane.
        drawLoop(list, primitive.a, x, y, primitive.radius, primitive.segments, primitive.color, primitive.width);
        drawLoop(list, primitive.a, y, z, primitive.radius, primitive.segments, primitive.color, primitive.width);
        drawLoop(list, primitive.a, z, x, primitive.radius, primitive.segments, primitive.color, primitive.width);
        break;
    }
    case Kind::FilledSphere:
        drawDisc(list, primitive.a, primitive.radius, primitive.segments, primitive.color);
        break;
    }
}

// Measures along the view direction from a, which is the centre for the shapes that get sorted. A
// large shape is therefore ordered by its centre alone.
float depthOf(const Primitive& primitive) {
    const AppData& data = defaultContext.appData;
    return dot(primitive.a - data.viewOrigin, data.viewDirection);
}

// Draws the open sorting section's primitives far to near.
void flushSorted() {
    Context& ctx = defaultContext;
    // Indices are sorted and the primitives stay put, so primitives() keeps the order of the draw
    // calls. Shapes at equal depth come out in no fixed order.
    std::sort(ctx.sorted.begin(), ctx.sorted.end(), [&ctx](std::uint32_t a, std::uint32_t b) {
        return depthOf(ctx.primitives[a]) > depthOf(ctx.primitives[b]);
    });
    for (std::uint32_t index : ctx.sorted) {
        emit(ctx.primitives[index]);
    }
    ctx.sorted.clear();
}

bool sortingOn() {
    const Context& ctx = defaultContext;
    // The depth may exceed the stored levels; the deepest stored setting then applies.
    return ctx.sortingDepth != 0 && ctx.sortingStack[std::min(ctx.sortingDepth, SortingStackDepth) - 1];
}

void add(const Primitive& primitive) {
    Context& ctx = defaultContext;
    ctx.primitives.push_back(primitive);
    // Lines and gizmo handles are drawn at once even in a sorting section, so they land beneath
    // the sorted shapes, which are drawn when the section ends.
    const bool sortable = primitive.kind != Kind::Line && primitive.kind != Kind::GizmoHandle;
    if (sortable && sortingOn()) {
        // An index is queued because the vector may move its elements as it grows, which would
        // break pointers.
        ctx.sorted.push_back(static_cast<std::uint32_t>(ctx.primitives.size() - 1));
        return;
    }
    if (primitive.kind == Kind::FilledSphere) {
        if (ImDrawList* list = drawList()) {
            drawDisc(list, primitive.a, primitive.radius, primitive.segments, primitive.color);
        }
        return;
    }
    emit(primitive);
}

std::uint32_t hashId(const char* id) {
    std::uint32_t hash = 2166136261u;
    for (const char* c = id; *c != '\0'; c++) {
        hash = (hash ^ static_cast<unsigned char>(*c)) * 16777619u;
    }
    // This is the 32-bit FNV-1a hash. Zero means that no gizmo is active, so an id that hashes to
    // zero gets 1 instead.
    return hash == 0 ? 1 : hash;
}

}  // namespace

Context& context() { return defaultContext; }

void newFrame() {
    Context& ctx = defaultContext;
    // Must be read before appData is reset below. A frame that had no app data counts as one with
    // the button up.
    ctx.leftButtonWasDown = ctx.appDataSet && ctx.appData.leftButtonDown;
    ctx.appDataSet = false;
    ctx.appData = AppData{};
    // A gizmo that was not submitted during the last frame loses its drag, so a vanished handle
    // cannot block the others.
    if (!ctx.activeGizmoSeen) {
        ctx.activeGizmo = 0;
        ctx.activeAxis = -1;
    }
    ctx.activeGizmoSeen = false;
    // The list belongs to one Dear ImGui frame; clearing it makes drawList fetch the new one.
    // Colour and size are not reset and carry over.
    ctx.drawList = nullptr;
    ctx.primitives.clear();
    ctx.sorted.clear();
    ctx.sortingDepth = 0;
}

void endFrame() {
    Context& ctx = defaultContext;
    // Draws what is still queued when a sorting section was left open. The primitives themselves
    // remain readable until the next newFrame.
    if (!ctx.sorted.empty()) {
        flushSorted();
    }
    ctx.sortingDepth = 0;
}

void setAppData(const AppData& data) {
    defaultContext.appData = data;
    defaultContext.appDataSet = true;
    // The field of view is the full vertical angle in radians; the tangent is computed once here
    // because every pixel-to-world conversion uses it.
    defaultContext.tanHalfFieldOfView = std::tan(data.fieldOfViewY * 0.5f);
}

const AppData& appData() { return defaultContext.appData; }
bool hasAppData() { return defaultContext.appDataSet; }

bool leftClicked() {
    const Context& ctx = defaultContext;
    // True only in the frame where the button goes down, not while it is held.
    return ctx.appDataSet && ctx.appData.leftButtonDown && !ctx.leftButtonWasDown;
}

void setColor(const float4& color) {
    defaultContext.color = color;
    defaultContext.packedColor = packColor(color);
}
void setColor(float r, float g, float b, float a) { setColor(float4(r, g, b, a)); }
void setAlpha(float alpha) {
    defaultContext.color.w = alpha;
    // Shapes read the packed colour, so it has to be rebuilt whenever any component changes.
    defaultContext.packedColor = packColor(defaultContext.color);
}
const float4& color() { return defaultContext.color; }
void setSize(float pixels) { defaultContext.size = pixels; }
float size() { return defaultContext.size; }

void pushEnableSorting(bool enable) {
    Context& ctx = defaultContext;
    const bool was = sortingEnabled();
    if (ctx.sortingDepth < SortingStackDepth) {
        ctx.sortingStack[ctx.sortingDepth] = enable;
    }
    // Counted even when the stack is full and the setting was not stored, so that pushes and pops
    // stay balanced.
    ctx.sortingDepth++;
    // Only a change from on to off ends a section. Pushing true inside a sorted section continues
    // it, and its shapes are sorted together with the outer ones.
    if (was && !sortingEnabled()) {
        flushSorted();
    }
}

void popEnableSorting() {
    Context& ctx = defaultContext;
    if (ctx.sortingDepth == 0) {
        return;
    }
    const bool was = sortingEnabled();
    ctx.sortingDepth--;
    // Popping back to an enclosing section that sorts leaves the queue alone; the shapes wait for
    // that section to end.
    if (was && !sortingEnabled()) {
        flushSorted();
    }
}

bool sortingEnabled() { return sortingOn(); }

float pixelsToWorldSize(const float3& position, float pixels) {
    const AppData& data = defaultContext.appData;
    const float depth = dot(position - data.viewOrigin, data.viewDirection);
    // Returns 0 for points at or behind the view origin. Written as negated comparisons so that
    // NaN is rejected too.
    if (!(depth > 0.0f) || !(data.viewportSize.y > 0.0f)) {
        return 0.0f;
    }
    // With a half-angle tangent of 0.5, depth 10 and a viewport 1000 high, 100 pixels span 2 * 0.5
    // * 10 * 100 / 1000 = 1 world unit.
    return 2.0f * tanHalfFieldOfView() * depth * pixels / data.viewportSize.y;
}

bool intersectRaySphere(const float3& origin, const float3& direction, const float3& centre, float radius) {
    const float c = dot(direction, direction);
    if (!(c > 0.0f) || !(radius > 0.0f)) {
        return false;
    }
    const float3 m = origin - centre;
    const float k = dot(m, m) - radius * radius;
    // An origin inside or on the sphere hits whatever the direction. Past this test, a ray
    // pointing away from the centre cannot hit.
    if (k <= 0.0f) {
        return true;
    }
    const float b = dot(m, direction);
    if (b > 0.0f) {
        return false;
    }
    // The sign of the quadratic's discriminant decides, and the direction need not be a unit
    // vector. From (0, 0, -5) along (0, 0, 2) to a unit sphere at the origin, c = 4, k = 24 and b
    // = -10, so 100 - 96 = 4 is a hit. Starting at x = 2 instead gives k = 28 and -12, a miss.
    return b * b - c * k >= 0.0f;
}

bool closestOnLineToRay(const float3& point, const float3& axis, const float3& rayOrigin, const float3& rayDirection,
                        float& t) {
    const float a = dot(axis, axis);
    const float b = dot(axis, rayDirection);
    const float c = dot(rayDirection, rayDirection);
    const float3 w = point - rayOrigin;
    const float d = dot(axis, w);
    const float e = dot(rayDirection, w);
    const float denominator = a * c - b * b;
    // The denominator is a * c times the squared sine of the angle between the two, so the test
    // refuses near-parallel lines at any vector length. t is left untouched then.
    if (!(denominator > 1e-6f * a * c)) {
        return false;
    }
    // t counts in lengths of axis from point. For the x axis through the origin and a ray from (3,
    // 0, -5) along z, d = -3 and b = 0, so t = 3. The ray is treated as a full line, so the
    // nearest spot may lie behind its origin.
    t = (b * e - c * d) / denominator;
    return true;
}

std::uint32_t packColor(const float4& color) {
    auto channel = [](float v) -> std::uint32_t {
        // Infinity becomes 0 as well, not 255. Converting NaN to an integer would be undefined.
        if (!std::isfinite(v)) {
            return 0;
        }
        // Adding 0.5 rounds to the nearest step: 0.5 becomes 128. Red ends up in the lowest byte
        // and alpha in the highest.
        return static_cast<std::uint32_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f);
    };
    return channel(color.x) | channel(color.y) << 8 | channel(color.z) << 16 | channel(color.w) << 24;
}

void drawLine(const float3& a, const float3& b, float width, const float4& color) {
    if (!defaultContext.appDataSet) {
        return;
    }
    Primitive primitive;
    primitive.kind = Kind::Line;
    primitive.a = a;
    primitive.b = b;
    primitive.width = width;
    primitive.color = packColor(color);
    add(primitive);
}

void drawCircle(const float3& centre, const float3& normal, float radius, std::uint32_t segments) {
    // A zero normal defines no plane and could not be normalized when the circle is drawn.
    if (!defaultContext.appDataSet || !(dot(normal, normal) > 0.0f)) {
        return;
    }
    Primitive primitive;
    primitive.kind = Kind::Circle;
    primitive.a = centre;
    primitive.b = normal;
    primitive.radius = radius;
    primitive.width = defaultContext.size;
    primitive.color = defaultContext.packedColor;
    primitive.segments = clampSegments(segments);
    add(primitive);
}

void drawSphere(const float3& centre, float radius, std::uint32_t segments) {
    if (!defaultContext.appDataSet) {
        return;
    }
    Primitive primitive;
    primitive.kind = Kind::Sphere;
    primitive.a = centre;
    primitive.radius = radius;
    primitive.width = defaultContext.size;
    primitive.color = defaultContext.packedColor;
    primitive.segments = clampSegments(segments);
    add(primitive);
}

void drawSphereFilled(const float3& centre, float radius, std::uint32_t segments) {
    if (!defaultContext.appDataSet) {
        return;
    }
    Primitive primitive;
    primitive.kind = Kind::FilledSphere;
    primitive.a = centre;
    primitive.radius = radius;
    primitive.color = defaultContext.packedColor;
    primitive.segments = clampSegments(segments);
    add(primitive);
}

// Returns true only when this call changed position. A drag starts in the call that sees the click
// and moves the point from the next frame on, while the same id keeps being submitted.
bool gizmoTranslation(const char* id, float3& position) {
    Context& ctx = defaultContext;
    if (!ctx.appDataSet) {
        return false;
    }
    const AppData& data = ctx.appData;
    const float3 axes[3] = {{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};
    const std::uint32_t gizmo = hashId(id);
    bool moved = false;
    if (ctx.activeGizmo == gizmo) {
        // Tells the next newFrame that the gizmo still exists; without it the drag would end after
        // one frame.
        ctx.activeGizmoSeen = true;
        if (!data.leftButtonDown) {
            ctx.activeGizmo = 0;
            ctx.activeAxis = -1;
        } else {
            const float3& axis = axes[ctx.activeAxis];
            float t = 0.0f;
            if (closestOnLineToRay(ctx.dragStartPosition, axis, data.cursorRayOrigin, data.cursorRayDirection, t)) {
                // The new position is measured from the drag's start rather than from the last
                // frame, so errors do not add up. Grabbed at t = 0.3 from x = 1, a cursor now at t
                // = 0.8 gives x = 1.5. When the ray runs along the axis, the position is kept.
                const float3 next = ctx.dragStartPosition + axis * (t - ctx.dragStartParameter);
                moved = !(next == position);
                position = next;
            }
        }
    }

    const float length = pixelsToWorldSize(position, GizmoHandlePixels);
    int hot = ctx.activeGizmo == gizmo ? ctx.activeAxis : -1;
    // Hover is tested only while no gizmo is being dragged, and not for a point behind the view,
    // where length is 0.
    if (ctx.activeGizmo == 0 && length > 0.0f) {
        const float grab = pixelsToWorldSize(position, GizmoGrabPixels);
        const float c = dot(data.cursorRayDirection, data.cursorRayDirection);
        // Starting at the grab radius makes it the limit: a handle must be nearer than that to
        // become hot, and on a tie the earlier axis wins.
        float nearest = grab;
        for (int i = 0; i < 3; i++) {
            float t = 0.0f;
            if (c <= 0.0f || !closestOnLineToRay(position, axes[i], data.cursorRayOrigin, data.cursorRayDirection, t)) {
                continue;
            }
            const float3 onHandle = position + axes[i] * std::clamp(t, 0.0f, length);
            // Clamped so that the distance is taken to the ray itself, not to its extension behind
            // the origin.
            const float s = std::max(0.0f, dot(onHandle - data.cursorRayOrigin, data.cursorRayDirection) / c);
            // Qualified because the local variable length hides the function.
            const float distance = hlslpp::length(onHandle - (data.cursorRayOrigin + data.cursorRayDirection * s));
            if (distance < nearest) {
                nearest = distance;
                hot = i;
            }
        }
        if (hot >= 0 && leftClicked()) {
            // The unclamped parameter is stored, the same measure the drag uses later, so the
            // gizmo does not jump when grabbed. The call cannot fail, as this axis just passed it
            // with the same ray.
            float t = 0.0f;
            closestOnLineToRay(position, axes[hot], data.cursorRayOrigin, data.cursorRayDirection, t);
            ctx.activeGizmo = gizmo;
            ctx.activeAxis = hot;
            ctx.dragStartPosition = position;
            ctx.dragStartParameter = t;
            ctx.activeGizmoSeen = true;
        }
    }

    // The handles have fixed tints and take only their opacity from the current colour.
    const float alpha = ctx.color.w;
    for (int i = 0; i < 3; i++) {
        Primitive handle;
        handle.kind = Kind::GizmoHandle;
        handle.a = position;
        handle.b = position + axes[i] * length;
        handle.width = GizmoLineWidth;
        const float4 tint = i == hot ? float4(1.0f, 0.85f, 0.1f, alpha)
                                     : float4(i == 0 ? 1.0f : 0.2f, i == 1 ? 1.0f : 0.2f, i == 2 ? 1.0f : 0.2f, alpha);
        handle.color = packColor(tint);
        add(handle);
    }
    return moved;
}

const std::vector<Primitive>& primitives() { return defaultContext.primitives; }

// Returns false and leaves pixel unchanged for a point behind the view. A point outside the
// viewport still succeeds, with coordinates beyond its edges.
bool project(const float3& point, float2& pixel) {
    const float4 clip = toClip(point);
    if (clip.w <= NearW) {
        return false;
    }
    const ImVec2 p = clipToPixel(clip);
    pixel = float2(p.x, p.y);
    return true;
}

}  // namespace Prism::View3D

/*
 * Brings the RSP state to its starting condition. The constructor clears whole matrix stacks and
 * then runs reset, which returns the stacks to one level, empties vertices, lights and segments,
 * sets the change flags and ends in clearExtended. That last step can also run alone:
 * State::clearExtended uses it to drop the extended settings and keep the rest.
 */
#include "prism/prism_rsp.hpp"

namespace Prism {

namespace {

const hlslpp::float4x4 zeroMatrix(hlslpp::float4(0.0f), hlslpp::float4(0.0f), hlslpp::float4(0.0f),
                                  hlslpp::float4(0.0f));

}  // namespace

// reset zeroes just entry 0 of the view and projection stacks, so these fills are what give the
// deeper entries a defined value.
RSP::RSP(State* owner) : state(owner) {
    modelViewStack.fill(zeroMatrix);
    viewMatrixStack.fill(zeroMatrix);
    projMatrixStack.fill(zeroMatrix);
    viewProjMatrixStack.fill(zeroMatrix);
    invViewProjMatrixStack.fill(zeroMatrix);
    modelViewProjMatrix = zeroMatrix;
    reset();
}

// Sizes return to 1, not 0, because entry 0 stays in use as the current level.
void RSP::reset() {
    modelViewStackSize = 1;
    projectionStackSize = 1;
    viewportStackSize = 1;
    geometryModeStackSize = 1;
    otherModeStackSize = 1;
    modelViewStack.fill(zeroMatrix);
    modelViewSegmentedAddresses.fill(0);
    modelViewPhysicalAddresses.fill(0);
    viewMatrixStack[0] = zeroMatrix;
    projMatrixStack[0] = zeroMatrix;
    viewProjMatrixStack[0] = zeroMatrix;
    invViewProjMatrixStack[0] = zeroMatrix;
    vertices = {};
    vertexIndices.fill(0);
    usedVertices.fill(0);
    lights = {};
    lightCount = 0;
    vertexColorPDAddress = 0;
    fog = {};
    clipRatios = {1, 1, -1, -1};
    segments.fill(0);
    curProjectionIndex = 0;
    curTransformIndex = 0;
    curFogIndex = 0;
    curLightIndex = 0;
    curLookAtValue = 0;
    curLightCount = 0;
    projectionChanged = false;
    invProjectionValid = false;
    viewportChanged = false;
    modelViewProjMatrix = zeroMatrix;
    modelViewProjChanged = false;
    modelViewProjInserted = false;
    curFramebufferProjection = -1;
    viewportStack[0] = {};
    texture = {};
    otherModeStack[0] = {0x00000000u, 0x00080CFFu};
    geometryModeStack[0] = 0x00800000u;
    fogChanged = true;
    lightsChanged = false;
    lookAtChanged = true;
    fogIndex = 0;
    lightsIndex = 0;
    lightsCount = 0;
    lookAtIndex = 0;
    lookAt = {};
    clearExtended();
}

// Rewriting entry 0 of the id stacks is enough, since a size of 1 puts the entries above it out of
// use.
void RSP::clearExtended() {
    viewportAlign = ViewportAlign();
    viewportOrigins[0] = 0x800;
    vertexTestZMode = 0;
    vertexTestZIndex = 0;
    modelViewIdStack[0] = TransformGroup();
    projectionIdStack[0] = TransformGroup();
    modelViewIdStackSize = 1;
    projectionIdStackSize = 1;
    modelViewIdChanged = false;
    projectionIdChanged = false;
    curModelViewGroupIndex = 0;
    curProjectionGroupIndex = 0;
    extended = Extended();
}

}  // namespace Prism

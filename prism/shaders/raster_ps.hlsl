// The raster pixel program: colour and blend weight for dual-source blending
// (SV_TARGET1 becomes location 0, index 1 in the build). Variants: FLAT reads
// the flat colour (location 2); MULTISAMPLING interpolates the colours at the
// centroid of the covered samples, and the texture coordinate at the pixel's
// centre, since the texture level of detail is measured on its step between
// neighbouring pixels, which centroids placed differently per pixel would
// distort; DYNAMIC_RENDER_PARAMS is the ubershader's, whose
// pipelines never cull or clip depth and always blend, so it drops culled
// faces (never in copy mode) and, without NoN, pixels outside the depth range
// itself.
#include "shared/raster_params.hlsli"
#include "shared/raster_common.hlsli"
#include "shared/raster_entry.hlsli"

#if defined(MULTISAMPLING)
#define RASTER_INTERPOLATION centroid
#else
#define RASTER_INTERPOLATION
#endif

void PSMain(in float4 vertexPosition : SV_POSITION, in float2 vertexUV : TEXCOORD,
            RASTER_INTERPOLATION in float4 vertexSmoothColor : COLOR0
#if defined(FLAT)
            , nointerpolation in float4 vertexFlatColor : COLOR1
#endif
#if defined(DYNAMIC_RENDER_PARAMS)
            , in bool isFrontFace : SV_IsFrontFace
#endif
            , out float4 pixelColor : SV_TARGET0, out float4 pixelAlpha : SV_TARGET1) {
#if !defined(FLAT)
    float4 vertexFlatColor = vertexSmoothColor;
#endif
    RenderParams rp = getRenderParams();
#if defined(DYNAMIC_RENDER_PARAMS)
    // Copy mode never culls, as its specialised pipeline does not.
    bool copyMode = bitsOf(RP_OMH(rp), 20u, 2u) == 2u;
    if (!copyMode && renderFlag(RP_FLAGS(rp), RENDER_FLAG_CULLING, 1u) != 0u && isFrontFace) {
        discard;
    }
    if (renderFlag(RP_FLAGS(rp), RENDER_FLAG_NO_N, 1u) == 0u && (vertexPosition.z < 0.0 || vertexPosition.z > 1.0)) {
        discard;
    }
    bool dynamic = true;
#else
    bool dynamic = false;
#endif
    if (!RasterPS(rp, vertexPosition, vertexUV, vertexSmoothColor, vertexFlatColor, dynamic, pixelColor, pixelAlpha)) {
        discard;
    }
}

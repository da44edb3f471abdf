// The raster vertex program. Variants: FLAT writes the flat colour as a
// third output (location 2); DYNAMIC_RENDER_PARAMS reads the draw's
// RenderParams at run time instead of from specialisation constants.
#define RASTER_VERTEX
#include "shared/raster_params.hlsli"
#include "shared/raster_common.hlsli"
#include "shared/raster_entry.hlsli"

void VSMain(in float4 iPosition : POSITION, in float2 iUV : TEXCOORD, in float4 iColor : COLOR,
            out float4 oPosition : SV_POSITION, out float2 oUV : TEXCOORD, out float4 oSmoothColor : COLOR0
#if defined(FLAT)
            , out float4 oFlatColor : COLOR1) {
#else
            ) {
    float4 oFlatColor;
#endif
    RasterVS(getRenderParams(), iPosition, iUV, iColor, oPosition, oUV, oSmoothColor, oFlatColor);
}

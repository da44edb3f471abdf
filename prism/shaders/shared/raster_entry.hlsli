// Where a raster program's RenderParams come from: the specialisation
// constants 0 to 4 of the specialised modules (folded in by the SPIR-V
// respecialiser), or, with DYNAMIC_RENDER_PARAMS, the draw's entry of the
// per-draw DynamicRenderParams that the ubershader reads at run time.
#ifndef RASTER_ENTRY_HLSLI
#define RASTER_ENTRY_HLSLI

#if defined(DYNAMIC_RENDER_PARAMS)

[[vk::binding(6, 0)]] StructuredBuffer<RenderParams> DynamicRenderParams;

RenderParams getRenderParams() {
    return DynamicRenderParams[instanceRenderIndices[gConstants.renderIndex].instanceIndex];
}

#else

#if !defined(RASTER_SPEC_CONSTANTS)
#error raster_entry.hlsli needs DYNAMIC_RENDER_PARAMS or RASTER_SPEC_CONSTANTS
#endif

// The constants themselves are declared in raster_common.hlsli.
RenderParams getRenderParams() {
    RenderParams rp;
    rp.omL = rpOtherModeL;
    rp.omH = rpOtherModeH;
#if defined(RASTER_VERTEX)
    rp.ccL = 0u;
    rp.ccH = 0u;
#else
    rp.ccL = rpColorCombinerL;
    rp.ccH = rpColorCombinerH;
#endif
    rp.flags = rpFlagsValue;
    return rp;
}

#endif

#endif

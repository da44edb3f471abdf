# Modules of the framebuffer, texture-decode and RSP programs, registered into
# prism_shaders by the shaders' CMakeLists.txt, one call per module:
#   kesvara_shader_module(prism_shaders MODULE <Module> SOURCE <file.hlsl> STAGE <comp|frag>
#                         [DEFINES ...] [DEPENDS <shared .hlsli headers>])
set(fb_rsp_formats ${CMAKE_CURRENT_SOURCE_DIR}/shared/native_formats.hlsli)
set(fb_rsp_framebuffer ${fb_rsp_formats} ${CMAKE_CURRENT_SOURCE_DIR}/shared/framebuffer_common.hlsli)
set(fb_rsp_rsp ${CMAKE_CURRENT_SOURCE_DIR}/shared/rsp_common.hlsli)

# Texture memory to RGBA.
kesvara_shader_module(prism_shaders MODULE TextureDecodeCS SOURCE TextureDecodeCS.hlsl STAGE comp DEPENDS ${fb_rsp_formats})

# Framebuffers between native buffers, change images and render targets.
kesvara_shader_module(prism_shaders MODULE FbChangesClearCS SOURCE FbChangesClearCS.hlsl STAGE comp)
kesvara_shader_module(prism_shaders MODULE FbReadAnyChangesCS SOURCE FbReadAnyCS.hlsl STAGE comp DEFINES CHANGES DEPENDS ${fb_rsp_framebuffer})
kesvara_shader_module(prism_shaders MODULE FbReadAnyFullCS SOURCE FbReadAnyCS.hlsl STAGE comp DEPENDS ${fb_rsp_framebuffer})
kesvara_shader_module(prism_shaders MODULE FbReinterpretCS SOURCE FbReinterpretCS.hlsl STAGE comp DEPENDS ${fb_rsp_formats})
kesvara_shader_module(prism_shaders MODULE FbWriteColorCS SOURCE FbWriteCS.hlsl STAGE comp DEPENDS ${fb_rsp_framebuffer})
kesvara_shader_module(prism_shaders MODULE FbWriteDepthCS SOURCE FbWriteCS.hlsl STAGE comp DEFINES DEPTH DEPENDS ${fb_rsp_framebuffer})
kesvara_shader_module(prism_shaders MODULE FbWriteDepthCSMS SOURCE FbWriteCS.hlsl STAGE comp DEFINES DEPTH MULTISAMPLING
                      DEPENDS ${fb_rsp_framebuffer})
kesvara_shader_module(prism_shaders MODULE FbChangesDrawColorPS SOURCE FbChangesDrawPS.hlsl STAGE frag)
kesvara_shader_module(prism_shaders MODULE FbChangesDrawDepthPS SOURCE FbChangesDrawPS.hlsl STAGE frag DEFINES DEPTH)

# The RSP's vertex work.
kesvara_shader_module(prism_shaders MODULE RSPModifyCS SOURCE RSPModifyCS.hlsl STAGE comp)
kesvara_shader_module(prism_shaders MODULE RSPProcessCS SOURCE RSPProcessCS.hlsl STAGE comp DEPENDS ${fb_rsp_rsp})
kesvara_shader_module(prism_shaders MODULE RSPSmoothNormalCS SOURCE RSPSmoothNormalCS.hlsl STAGE comp DEPENDS ${fb_rsp_rsp})
kesvara_shader_module(prism_shaders MODULE RSPWorldCS SOURCE RSPWorldCS.hlsl STAGE comp DEPENDS ${fb_rsp_rsp})
kesvara_shader_module(prism_shaders MODULE RSPVertexTestZCS SOURCE RSPVertexTestZCS.hlsl STAGE comp)
kesvara_shader_module(prism_shaders MODULE RSPVertexTestZCSMS SOURCE RSPVertexTestZCS.hlsl STAGE comp DEFINES MULTISAMPLING)

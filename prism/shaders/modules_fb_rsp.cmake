# Modules of the framebuffer, texture-decode and RSP programs, registered into
# prism_shaders by the shaders' CMakeLists.txt, one call per module:
#   kesvara_shader_module(prism_shaders MODULE <Module> SOURCE <file.hlsl> STAGE <comp|frag>
#                         [DEFINES ...] [DEPENDS <shared .hlsli headers>])
set(fb_rsp_formats ${CMAKE_CURRENT_SOURCE_DIR}/shared/native_formats.hlsli)
set(fb_rsp_framebuffer ${fb_rsp_formats} ${CMAKE_CURRENT_SOURCE_DIR}/shared/framebuffer_common.hlsli)
set(fb_rsp_rsp ${CMAKE_CURRENT_SOURCE_DIR}/shared/rsp_common.hlsli)

# Texture memory to RGBA.
kesvara_shader_module(prism_shaders MODULE TextureDecodeCS SOURCE texture_decode_cs.hlsl STAGE comp DEPENDS ${fb_rsp_formats})

# Framebuffers between native buffers, change images and render targets.
kesvara_shader_module(prism_shaders MODULE FbChangesClearCS SOURCE fb_changes_clear_cs.hlsl STAGE comp)
kesvara_shader_module(prism_shaders MODULE FbReadAnyChangesCS SOURCE fb_read_any_cs.hlsl STAGE comp DEFINES CHANGES DEPENDS ${fb_rsp_framebuffer})
kesvara_shader_module(prism_shaders MODULE FbReadAnyFullCS SOURCE fb_read_any_cs.hlsl STAGE comp DEPENDS ${fb_rsp_framebuffer})
kesvara_shader_module(prism_shaders MODULE FbReinterpretCS SOURCE fb_reinterpret_cs.hlsl STAGE comp DEPENDS ${fb_rsp_formats})
kesvara_shader_module(prism_shaders MODULE FbWriteColorCS SOURCE fb_write_cs.hlsl STAGE comp DEPENDS ${fb_rsp_framebuffer})
kesvara_shader_module(prism_shaders MODULE FbWriteDepthCS SOURCE fb_write_cs.hlsl STAGE comp DEFINES DEPTH DEPENDS ${fb_rsp_framebuffer})
kesvara_shader_module(prism_shaders MODULE FbWriteDepthCSMS SOURCE fb_write_cs.hlsl STAGE comp DEFINES DEPTH MULTISAMPLING
                      DEPENDS ${fb_rsp_framebuffer})
kesvara_shader_module(prism_shaders MODULE FbChangesDrawColorPS SOURCE fb_changes_draw_ps.hlsl STAGE frag)
kesvara_shader_module(prism_shaders MODULE FbChangesDrawDepthPS SOURCE fb_changes_draw_ps.hlsl STAGE frag DEFINES DEPTH)

# The RSP's vertex work.
kesvara_shader_module(prism_shaders MODULE RSPModifyCS SOURCE rsp_modify_cs.hlsl STAGE comp)
kesvara_shader_module(prism_shaders MODULE RSPProcessCS SOURCE rsp_process_cs.hlsl STAGE comp DEPENDS ${fb_rsp_rsp})
kesvara_shader_module(prism_shaders MODULE RSPSmoothNormalCS SOURCE rsp_smooth_normal_cs.hlsl STAGE comp DEPENDS ${fb_rsp_rsp})
kesvara_shader_module(prism_shaders MODULE RSPWorldCS SOURCE rsp_world_cs.hlsl STAGE comp DEPENDS ${fb_rsp_rsp})
kesvara_shader_module(prism_shaders MODULE RSPVertexTestZCS SOURCE rsp_vertex_test_z_cs.hlsl STAGE comp)
kesvara_shader_module(prism_shaders MODULE RSPVertexTestZCSMS SOURCE rsp_vertex_test_z_cs.hlsl STAGE comp DEFINES MULTISAMPLING)

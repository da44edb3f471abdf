# Modules of the framebuffer, texture-decode and RSP programs, registered into
# prism_shaders by the shaders' CMakeLists.txt, one call per module:
#   kesvara_shader_module(prism_shaders MODULE <Module> SOURCE <file.hlsl> STAGE <comp|frag>
#                         [DEFINES ...] [DEPENDS <shared .hlsli headers>])

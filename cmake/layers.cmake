# The one order of the project's libraries. A library may link and include
# only libraries of a lower layer; the test suite checks both (see
# cmake/check_layers.cmake), and every project library must stand here.
#
#   0  guest, base, spvspec       the guest contract, file/byte/digest helpers, SPIR-V
#      prism_shaders              the renderer's embedded SPIR-V modules (data only)
#      prism_shader_common        the raster shader key and its hash
#      kesvara_drawing_base       the records the menus hand to the drawers through the game,
#                                 the game's asset decoder
#   1  oslayer, recompiler, rhi   console OS services; MIPS recompiler; render interface
#      file_dialog                the desktop's file chooser over the portal
#      prism_application_window   the SDL window the renderer draws into
#      prism_imgui                Dear ImGui's SDL2 platform side for the developer windows
#      prism_common               the renderer's fixed-point types, vectors, matrix math, clocks,
#                                 shared shader records, framebuffer tile records
#      prism_framebuffer_storage, prism_framebuffer_changes
#                                 framebuffer RAM snapshots; the change-image pool
#      prism_pack                 texture packs as file systems: folders, mapped zips
#      kesvara_profile_tables     the game-profile step's entry table, digest file and header
#      controller_schemes         the football control vocabulary and its pure rules
#   2  runtime_core, recompiler_elf, recompiler_live
#      kesvara_prompts            the button-prompt artwork and the rewriter of the game's
#                                 prompt textures
#      prism_shader_library       samplers, layouts and fixed pipelines of the renderer
#      prism_framebuffer          framebuffer records and word-swapped RAM copies
#      prism_frame                the frame pipeline's GPU plumbing: render workers and the
#                                 buffer uploader
#      prism_inspector            the developer windows' host over Dear ImGui, their plot
#                                 layer and their file dialogs
#      prism_preset               render presets: their libraries and files, the draw-call
#                                 material cache
#   3  runtime_mods
#      prism_texture_cache        cached textures, their slot table, the replacement pool,
#                                 the upload thread and the texture-memory decode pass
#      prism_framebuffer_manager  framebuffer tracking: RAM checks, texture-memory regions
#      prism_raster_shader        specialised raster pipelines and the ubershader
#      prism_render_target        render targets, their managers and native targets
#      prism_preset_editor        the preset editors: the shared list, name prompt and
#                                 library files, and one editor per preset kind
#   4  runtime_modloader
#      prism_state                the renderer's configuration and the State
#      prism_raster_shader_cache  background compilation of specialised raster shaders
#      prism_framebuffer_gpu      framebuffer tracking on a render worker: native targets,
#                                 tile-copy textures, recording of framebuffer operations
#   5  runtime_start
#      kesvara_storage            the game image, settings files and controller-pak storage
#      prism_interpreter          the display-list interpreter and microcode database
#      prism_interpolation        interpolation between game frames: rigid bodies
#      prism_vertex               the GPU vertex passes over a workload's draw buffers
#      prism_debugger             the frame debugger: free camera, draw-call picking and its
#                                 popup, the decodes of a call
#      prism_present              the present side: the video-interface renderer
#      kesvara_tracking           interpolation tracking on the game side: the hooks'
#                                 observations, the trackers and the per-task snapshots
#      kesvara_guest_span         what the port does over a span of guest RAM alone:
#                                 proofs, placements, walkers and adjustments
#   6  the port: kesvara_dispatch
#      prism_editor               the developer "Game editor" over the State and the
#                                 configurations
#      kesvara_menus              the PC menus' models, their screens and the settings save
#      prism_framebuffer_renderer the framebuffer renderer: placement and recording of
#                                 framebuffer pairs in render targets
#   7  the platform shell: kesvara_platform
#      prism_render_thread        the workload side: the render and idle threads, the frame
#                                 plan and the rendering of one frame
#      prism_state_gpu            the State's GPU side: uploads, immediate rendering of
#                                 framebuffer pairs, the screen update's operations
#      kesvara_tracking_bridges   interpolation tracking's render bridges over the
#                                 interpreter, and the radar's replacement draw
#      kesvara_patches            translated patch routines and the shims of their imports
#      kesvara_drawing            drawing and menu sounds through the game's own routines
#   8  prism_application          the renderer's host: sets up and owns the whole
#                                 renderer over the window and the GPU device
#      the hooks on game routines: kesvara_hooks
#   9  the renderer context over the renderer host: kesvara_prism_context
#  10  the program's start-up: kesvara_launcher
set(KESVARA_LIBRARY_LAYERS
    guest=0 base=0 spvspec=0 prism_shaders=0 prism_shader_common=0 kesvara_drawing_base=0
    oslayer=1 recompiler=1 rhi=1 prism_common=1 prism_application_window=1
    prism_imgui=1 file_dialog=1
    prism_framebuffer_storage=1 prism_framebuffer_changes=1 prism_pack=1
    kesvara_profile_tables=1 controller_schemes=1
    kesvara_prompts=2
    runtime_core=2 recompiler_elf=2 recompiler_live=2
    prism_shader_library=2 prism_framebuffer=2 prism_frame=2
    prism_inspector=2 prism_preset=2
    runtime_mods=3 prism_framebuffer_manager=3 prism_texture_cache=3 prism_raster_shader=3
    prism_render_target=3 prism_preset_editor=3
    runtime_modloader=4 prism_state=4 prism_raster_shader_cache=4 prism_framebuffer_gpu=4
    runtime_start=5 prism_interpreter=5 prism_interpolation=5 prism_vertex=5 prism_present=5
    prism_debugger=5 kesvara_storage=5 kesvara_tracking=5 kesvara_guest_span=5
    prism_editor=6 kesvara_menus=6 kesvara_dispatch=6 prism_framebuffer_renderer=6
    kesvara_platform=7 kesvara_drawing=7 prism_render_thread=7 prism_state_gpu=7 kesvara_tracking_bridges=7 kesvara_patches=7
    prism_application=8 kesvara_hooks=8
    kesvara_prism_context=9
    kesvara_launcher=10)

# The layer of a project library, or an error for one the table does not name.
function(kesvara_library_layer name out)
    foreach(entry ${KESVARA_LIBRARY_LAYERS})
        if(entry MATCHES "^${name}=([0-9]+)$")
            set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
            return()
        endif()
    endforeach()
    message(FATAL_ERROR "Library ${name} has no layer: add it to cmake/layers.cmake")
endfunction()

# Writes the manifest the layer checks read: one line per library with its
# layer, the project libraries it links, its source folder, its public include
# folder and its sources. Called once every library exists.
function(kesvara_write_layer_manifest path)
    set(names)
    foreach(entry ${KESVARA_LIBRARY_LAYERS})
        string(REGEX REPLACE "=.*" "" name "${entry}")
        list(APPEND names ${name})
    endforeach()
    set(text "")
    foreach(name ${names})
        if(NOT TARGET ${name})
            message(FATAL_ERROR "cmake/layers.cmake names ${name}, which no folder defines")
        endif()
        kesvara_library_layer(${name} layer)
        get_target_property(links ${name} LINK_LIBRARIES)
        get_target_property(interface ${name} INTERFACE_LINK_LIBRARIES)
        set(project_links)
        foreach(dep ${links} ${interface})
            string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" dep "${dep}")
            if(dep IN_LIST names AND NOT dep IN_LIST project_links)
                list(APPEND project_links ${dep})
            endif()
        endforeach()
        get_target_property(source_dir ${name} SOURCE_DIR)
        get_target_property(sources ${name} SOURCES)
        set(absolute)
        foreach(source ${sources})
            cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} OUTPUT_VARIABLE source)
            list(APPEND absolute ${source})
        endforeach()
        string(REPLACE ";" "," project_links "${project_links}")
        string(REPLACE ";" "," absolute "${absolute}")
        string(APPEND text "${name}|${layer}|${project_links}|${source_dir}|${absolute}\n")
    endforeach()
    file(WRITE ${path} "${text}")
endfunction()

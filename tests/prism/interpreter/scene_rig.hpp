// A small scene written with the test encoder into guest memory and walked by
// the interpreter, identified from synthetic F3DEX2 microcode, with the real
// emulated RSP behind it. Used by the scene test and by the allocation test.
#pragma once

#include <xxhash.h>

#include <cstdint>
#include <vector>

#include "guest/guest_memory.hpp"
#include "prism/prism_enhancement_configuration.hpp"
#include "prism/prism_gbi.hpp"
#include "prism/prism_interpreter.hpp"
#include "prism/prism_rsp_operations.hpp"
#include "prism/prism_state.hpp"
#include "prism/prism_workload_queue.hpp"
#include "support/display_list_writer.hpp"
#include "support/guest_memory.hpp"

namespace scene_rig {

namespace dl = test_support::dl;
namespace f3d = test_support::dl::f3dex2;

// Builds a small fixed scene in guest memory and joins a state, a workload queue, an interpreter
// and an RSP so that tests can walk its lists. Constructing Rig writes the microcode, the records
// and the lists. identify() has to run before nextFrame(), which hands the resulting currentGBI to
// the RSP. The first list must be walked before the second, which relies on the segment, matrices,
// viewport and vertices it loaded. Results gather in the queue's write slot until nextFrame()
// resets it.
constexpr std::uint32_t textAddress = 0x300000, dataAddress = 0x301000, ucodeSize = 0x400;

// Physical addresses; the records are reached through segment 1.
constexpr std::uint32_t recordBase = 0x10000;
// Offsets from recordBase. A matrix takes 0x40 bytes, so the three lie end to end and the viewport
// starts right behind them at 0xC0.
constexpr std::uint32_t projectionOffset = 0x000, modelViewOffset = 0x040, scaleOffset = 0x080,
                        viewportOffset = 0x0C0, verticesA = 0x1000, verticesB = 0x1100, verticesC = 0x1200;
// Physical addresses, all below recordBase, so the lists stay clear of the records.
constexpr std::uint32_t firstList = 0x4000, secondList = 0x5000, calledList = 0x5800;
// Puts segment number 1 in the top byte: 0x040 becomes 0x01000040, which resolves to 0x10040 once
// the first list has set segment 1. The offset must stay below 0x01000000 or it would spill into
// the segment number.
constexpr std::uint32_t segmented(std::uint32_t offset) { return 0x01000000u | offset; }

// cullBoth is the union of the other two. The lists pass it as the bits to clear, so setting one
// culling mode leaves nothing of the other.
constexpr std::uint32_t cullFront = 0x200, cullBack = 0x400, cullBoth = 0x600;

// Row vectors are multiplied from the left, so clip w is -z. The depth terms place the near plane
// at 10 and the far plane at 1010: 1020 / -1000 = -1.02 and 2 * 1010 * 10 / -1000 = -20.2.
inline const dl::Matrix projection = {{{1.5, 0, 0, 0}, {0, 2.0, 0, 0}, {0, 0, -1.02, -1}, {0, 0, -20.2, 0}}};
// A rotation without scaling (0.64 + 0.36 = 1), then a move in front of the viewer. A's first
// vertex (-40, -30, 10) lands at (-4, -53, -290), which gives a clip w of 290.
inline const dl::Matrix modelView = {{{0.8, 0.6, 0, 0}, {-0.6, 0.8, 0, 0}, {0, 0, 1, 0}, {10, -5, -300, 1}}};
// Applied before the model-view, so it shrinks the model but not the translation: (-60, 10, 0)
// enters modelView as (-30, 5, 0).
inline const dl::Matrix halfScale = {{{0.5, 0, 0, 0}, {0, 0.5, 0, 0}, {0, 0, 0.5, 0}, {0, 0, 0, 1}}};
// Scale and translate in quarter pixels (x, y) and 1/1024 units (z).
constexpr std::array<std::int16_t, 3> viewportScale = {640, 480, 511}, viewportTranslate = {640, 480, 511};

// Faces the viewer in the order 0, 1, 2 and away in the order 0, 2, 1; the lists draw both.
inline const std::vector<dl::Vertex> trianglesA = {{.x = -40, .y = -30, .z = 10}, {.x = 50, .y = -20, .z = -20},
                                                   {.x = 0, .y = 60, .z = 30}};
// Winds against A in load order: the cross product in x and y is 130 * -80 - 30 * 80 = -12800,
// while A's is 90 * 90 - 10 * 40 = 7700. So it faces away and is drawn only with front culling.
inline const std::vector<dl::Vertex> trianglesB = {{.x = -60, .y = 10, .z = 0}, {.x = 70, .y = 40, .z = 15},
                                                   {.x = 20, .y = -70, .z = -25}};
// No triangle uses this vertex. It is loaded after the pop to record which model-view is then in
// force.
inline const std::vector<dl::Vertex> trianglesC = {{.x = 5, .y = 5, .z = 40}};

// Members are initialized in declaration order, and the later ones are built from the earlier:
// memory must precede database and state, database must precede interpreter, and state must
// precede rsp. The state holds pointers to sibling members, so a rig has to stay where it was
// built.
struct Rig {
    test_support::GuestMemory memory;
    Prism::GBIDatabase database;
    std::uint32_t mi = 0;
    Prism::State state;
    Prism::WorkloadQueue queue;
    Prism::EnhancementConfiguration enhancement;
    Prism::Interpreter interpreter;
    Prism::RSPOperations rsp;

    Rig() : database(makeDatabase(memory)), state(memory.rdram(), &mi, [] {}), interpreter(database), rsp(&state) {
        state.ext.workloadQueue = &queue;
        state.ext.interpreter = &interpreter;
        state.ext.enhancementConfig = &enhancement;
        interpreter.setup(&state);
        interpreter.rsp = &rsp;
        writeScene();
    }

    // Static because it runs in the initializer list, when only memory has been built.
    static Prism::GBIDatabase makeDatabase(test_support::GuestMemory& memory) {
        dl::writeMicrocode(memory.rdram(), runtime::guest_base + textAddress, ucodeSize, 21);
        dl::writeMicrocode(memory.rdram(), runtime::guest_base + dataAddress, ucodeSize, 22);
        const Prism::GBIInstance* row = Prism::findGBIInstance("F3DEX2_FIFO_2_08");
        Prism::GBIDatabase database;
        // The hash is taken after the writes, over the same bytes that identify() later points the
        // interpreter at. Both segments name the same row.
        database.textSegments.push_back({ucodeSize, XXH3_64bits(memory.rdram() + textAddress, ucodeSize), {row}});
        database.dataSegments.push_back({ucodeSize, XXH3_64bits(memory.rdram() + dataAddress, ucodeSize), {row}});
        return database;
    }

    // The writer wants guest addresses, so the base is added here and callers pass physical ones.
    dl::Writer writer(std::uint32_t physical) { return dl::Writer(memory.rdram(), runtime::guest_base + physical); }

    void writeScene() {
        writer(recordBase + projectionOffset).matrix(projection);
        writer(recordBase + modelViewOffset).matrix(modelView);
        writer(recordBase + scaleOffset).matrix(halfScale);
        dl::Viewport v;
        // 640 quarter pixels are 160 pixels to each side of a center at 160, so x runs from 0 to
        // 320, and y likewise from 0 to 240, matching the scissor.
        v.scale = {viewportScale[0], viewportScale[1], viewportScale[2], 0};
        v.translate = {viewportTranslate[0], viewportTranslate[1], viewportTranslate[2], 0};
        writer(recordBase + viewportOffset).viewport(v);
        const auto vertices = [&](std::uint32_t offset, const std::vector<dl::Vertex>& list) {
            // One writer serves the whole list so that the vertices follow one another; a new one
            // for each would start again at the same offset.
            dl::Writer w = writer(recordBase + offset);
            for (const dl::Vertex& vertex : list) w.vertex(vertex);
        };
        vertices(verticesA, trianglesA);
        vertices(verticesB, trianglesB);
        vertices(verticesC, trianglesC);

        // The first list sets the scene up and draws A's triangle culled as
        // back-facing; the second calls a list that draws B under a pushed
        // scale with front faces culled, then loads C after the pop and draws
        // A's triangle the other way round.
        writer(firstList).put({f3d::segment(1, recordBase),
                               dl::rdp::setColorImage(0, 2, 320, 0x100000),
                               dl::rdp::setScissor(0, 0, 0, 320 * 4, 240 * 4),
                               f3d::matrix(segmented(projectionOffset), f3d::MTX_PROJECTION | f3d::MTX_LOAD),
                               f3d::matrix(segmented(modelViewOffset), f3d::MTX_MODELVIEW | f3d::MTX_LOAD),
                               f3d::viewport(segmented(viewportOffset)),
                               f3d::geometryMode(cullBoth, cullBack),
                               f3d::vertex(3, 0, segmented(verticesA)),
                               f3d::tri1(0, 2, 1),
                               f3d::endList()});
        // C goes to slot 6, so slots 0 to 2 still hold A's vertices from the first list and the
        // triangle needs no new load.
        writer(secondList).put({f3d::displayList(calledList),
                                f3d::vertex(1, 6, segmented(verticesC)),
                                f3d::tri1(0, 1, 2),
                                f3d::endList()});
        // B goes to slots 3 to 5, leaving A's alone. The push and pop, and the return to back
        // culling, give the caller its matrix and mode back.
        writer(calledList).put({f3d::matrix(segmented(scaleOffset), f3d::MTX_MODELVIEW | f3d::MTX_MUL | f3d::MTX_PUSH),
                                f3d::vertex(3, 3, segmented(verticesB)),
                                f3d::geometryMode(cullBoth, cullFront),
                                f3d::tri1(3, 4, 5),
                                f3d::geometryMode(cullBoth, cullBack),
                                f3d::popMatrix(1),
                                f3d::endList()});
    }

    // The workload and the renderer state start over; the RSP keeps the
    // microcode's decoder.
    void nextFrame() {
        state.reset();
        workload().reset();
        rsp.setGBI(interpreter.currentGBI);
    }

    void identify() { interpreter.loadUCodeGBI(textAddress, dataAddress, true); }
    // The same list is given twice, as a physical address and as a host pointer, and the two must
    // agree.
    void walk(std::uint32_t list) {
        interpreter.processDisplayLists(list, reinterpret_cast<Prism::DisplayList*>(memory.rdram() + list));
    }

    // data() and pair() go through this slot too, so whatever they show has to be read before
    // nextFrame() resets it.
    Prism::Workload& workload() { return queue.writeSlot(); }
    Prism::DrawData& data() { return workload().drawData; }
    Prism::FramebufferPair& pair() { return workload().currentFramebufferPair(); }
};

}  // namespace scene_rig

// One scene in the encodings of the older microcode families and of F3DEX2,
// written with the test encoder and walked by the interpreter into the real
// RSP after identification through a one-row test database. Used by the
// family scene test and the microcode-family benchmark.
#pragma once

#include <xxhash.h>

#include <array>
#include <memory>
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

namespace family_scene {

namespace dl = test_support::dl;
namespace f3d = test_support::dl::f3d;
namespace f3dex = test_support::dl::f3dex;
namespace f3dex2 = test_support::dl::f3dex2;
namespace rdp = test_support::dl::rdp;
using dl::Command;

// Writes the same small scene in any of six command encodings and runs it through the interpreter
// into the real RSP, leaving the result in a workload. The encoding chosen here decides three
// things: the database row the microcode is identified as, the command words the encoder produces,
// and the vertex records used. Building a rig does the whole path once: microcode and scene go
// into guest memory, the interpreter identifies the microcode by hash, and the main list is
// walked. Further frames need a call to nextFrame and then walk, with no rewriting of memory.
enum class Encoding { F3D, F3DEX, F3DEX2, GOLDEN, PD, WAVE };

// The names must match rows known to findGBIInstance. The switch has no default, so a new
// enumerator needs a case of its own.
inline const char* rowOf(Encoding e) {
    switch (e) {
        case Encoding::F3D: return "F3D_SDK_E";
        case Encoding::F3DEX: return "F3DEX_1_23";
        case Encoding::F3DEX2: return "F3DEX2_FIFO_2_08";
        case Encoding::GOLDEN: return "F3D_GOLDEN";
        case Encoding::PD: return "F3D_PD";
        case Encoding::WAVE: return "F3D_WAVE";
    }
    // Reached only with a value that is none of the enumerators.
    return "";
}

// Two 0x400-byte blocks 0x1000 apart, well above the scene's records and lists, so writing the
// scene can't change the hashed bytes.
constexpr std::uint32_t textAddress = 0x300000, dataAddress = 0x301000, ucodeSize = 0x400;
constexpr std::uint32_t recordBase = 0x10000;
// Offsets from recordBase. Matrices take 0x40 bytes and the two look-at records 16 each, up to the
// light at 0x100. Vertex sets are 0x100 apart, room for sixteen 16-byte records. The texels take
// 16 * 16 * 2 = 0x200 bytes.
constexpr std::uint32_t projectionOffset = 0x000, modelViewOffset = 0x040, scaleOffset = 0x080, viewportOffset = 0x0C0,
                        lookAtOffset = 0x0E0, lightOffset = 0x100, ambientOffset = 0x120, verticesA = 0x1000,
                        verticesB = 0x1100, pdVerticesA = 0x1400, pdVerticesB = 0x1500, pdColors = 0x1600,
                        texels = 0x2000;
// Plain addresses, not segment offsets. The main list has 0x1000 bytes, 512 commands of 8 bytes,
// before it would run into the called one.
constexpr std::uint32_t mainList = 0x4000, calledList = 0x5000;
// The top byte selects segment 1, which the list's first command points at recordBase: offset
// 0x1000 becomes 0x01001000 and resolves to 0x11000. Offsets must stay below 0x1000000 or they
// would alter the segment number.
constexpr std::uint32_t segmented(std::uint32_t offset) { return 0x01000000u | offset; }

// Points are row vectors, so the -1 in the third row makes w = -z. At z = -300 this gives w = 300
// and z = 1.02 * 300 - 20.2 = 285.8, inside the clip volume.
inline const dl::Matrix projection = {{{1.5, 0, 0, 0}, {0, 2.0, 0, 0}, {0, 0, -1.02, -1}, {0, 0, -20.2, 0}}};
// A turn about z, 0.8 and 0.6 having squares that add to 1, with the translation in the last row.
// It moves the quad about 300 units in front of the eye.
inline const dl::Matrix modelView = {{{0.8, 0.6, 0, 0}, {-0.6, 0.8, 0, 0}, {0, 0, 1, 0}, {10, -5, -300, 1}}};
// Multiplied onto the model-view matrix by the called list, so its triangle is drawn at half size.
inline const dl::Matrix halfScale = {{{0.5, 0, 0, 0}, {0, 0.5, 0, 0}, {0, 0, 0.5, 0}, {0, 0, 0, 1}}};

// Lit vertices: the colour bytes are normals.
inline const std::vector<dl::Vertex> quadVertices = {
    {.x = -40, .y = -30, .z = 10, .s = 0, .t = 0, .r = 0, .g = 0, .b = 127, .a = 255},
    {.x = 50, .y = -20, .z = -20, .s = 512, .t = 0, .r = 20, .g = 0, .b = 120, .a = 200},
    {.x = 45, .y = 60, .z = 30, .s = 512, .t = 512, .r = 0, .g = 30, .b = 100, .a = 150},
    {.x = -50, .y = 55, .z = 0, .s = 0, .t = 512, .r = 10, .g = 10, .b = 110, .a = 100}};
// Three normals along the y, x and z axes. These vertices go to slots 4 to 6, behind the quad's
// four.
inline const std::vector<dl::Vertex> calledVertices = {
    {.x = -60, .y = 10, .z = 0, .s = 32, .t = 64, .r = 0, .g = 127, .b = 0, .a = 255},
    {.x = 20, .y = -70, .z = -25, .s = 96, .t = 16, .r = 127, .g = 0, .b = 0, .a = 255},
    {.x = 70, .y = 40, .z = 15, .s = 64, .t = 128, .r = 0, .g = 0, .b = 127, .a = 255}};

// The commands whose encoding differs between the families.
struct Encoder {
    Encoding e;

    // Splits F3DEX2 from the other five, which share F3D's words for all but vertices, triangles
    // and the WAVE half words.
    bool ex2() const { return e == Encoding::F3DEX2; }
    Command segment(std::uint32_t n, std::uint32_t base) const { return ex2() ? f3dex2::segment(n, base) : f3d::segment(n, base); }
    Command clipRatio(std::uint32_t edge, std::int16_t r) const {
        return ex2() ? f3dex2::clipRatioEdge(edge, r) : f3d::clipRatioEdge(edge, r);
    }
    Command projectionLoad(std::uint32_t a) const {
        return ex2() ? f3dex2::matrix(a, f3dex2::MTX_PROJECTION | f3dex2::MTX_LOAD)
                     : f3d::matrix(a, f3d::MTX_PROJECTION | f3d::MTX_LOAD);
    }
    // Loads without the push flag, so the matrix stack stays at its first level and no pop is
    // needed in the scene.
    Command modelViewLoad(std::uint32_t a) const {
        return ex2() ? f3dex2::matrix(a, f3dex2::MTX_LOAD) : f3d::matrix(a, f3d::MTX_LOAD);
    }
    Command modelViewMul(std::uint32_t a) const { return ex2() ? f3dex2::matrix(a, f3dex2::MTX_MUL) : f3d::matrix(a, f3d::MTX_MUL); }
    Command viewport(std::uint32_t a) const { return ex2() ? f3dex2::viewport(a) : f3d::viewport(a); }
    Command lookAt(std::uint32_t n, std::uint32_t a) const { return ex2() ? f3dex2::lookAt(n, a) : f3d::lookAt(n, a); }
    Command light(std::uint32_t n, std::uint32_t a) const { return ex2() ? f3dex2::light(n, a) : f3d::light(n, a); }
    Command numLights(std::uint32_t n) const { return ex2() ? f3dex2::numLights(n) : f3d::numLights(n); }
    Command fog(std::int16_t m, std::int16_t o) const { return ex2() ? f3dex2::fog(m, o) : f3d::fog(m, o); }
    // Shading, lighting, fog and back-face culling with smooth shading, in the
    // family's own bits.
    Command geometry() const {
        // These three bits have the same place in both layouts. Smooth shading and back-face
        // culling don't, and are added per family below.
        constexpr std::uint32_t common = 0x4 | 0x10000 | 0x20000;
        // The F3DEX2 command clears and sets in one go, here clearing all 24 bits first. The F3D
        // command only sets bits, so it adds to whatever the mode already holds.
        return ex2() ? f3dex2::geometryMode(0xFFFFFF, common | 0x200000 | 0x400)
                     : f3d::setGeometryMode(common | f3d::G_SHADING_SMOOTH | f3d::G_CULL_BACK);
    }
    Command otherModeH(std::uint32_t shift, std::uint32_t length, std::uint32_t data) const {
        return ex2() ? f3dex2::setOtherModeH(shift, length, data) : f3d::setOtherModeH(shift, length, data);
    }
    Command otherModeL(std::uint32_t shift, std::uint32_t length, std::uint32_t data) const {
        return ex2() ? f3dex2::setOtherModeL(shift, length, data) : f3d::setOtherModeL(shift, length, data);
    }
    Command texture() const {
        // Scale 0x8000 is one half, so the vertices' 512, 16 texels with five fraction bits, spans
        // 8 texels of the image.
        return ex2() ? f3dex2::texture(0x8000, 0x8000, 0, 0, 1) : f3d::texture(0x8000, 0x8000, 0, 0, 1);
    }
    // The flag picks the records of the called list rather than the quad's. PD needs sets of its
    // own because its vertex records have another layout.
    Command vertices(std::uint32_t count, std::uint32_t first, bool called) const {
        switch (e) {
            case Encoding::F3DEX2: return f3dex2::vertex(count, first, segmented(called ? verticesB : verticesA));
            case Encoding::F3DEX: return f3dex::vertex(count, first, segmented(called ? verticesB : verticesA));
            case Encoding::WAVE:
                // Three vertices into slot 4 give 20 << 16, 3 << 9 and a byte length of 48,
                // together 0x04140630. The length fills the low nine bits, so the count must stay
                // below 32 or it would run into the count field.
                return {dl::op(f3d::VTX) | dl::field(first * 5, 16, 8) | dl::field(count, 9, 7) | (count * 16),
                        segmented(called ? verticesB : verticesA)};
            case Encoding::PD: return f3d::vertex(count, first, segmented(called ? pdVerticesB : pdVerticesA));
            default: return f3d::vertex(count, first, segmented(called ? verticesB : verticesA));
        }
    }
    Command tri(std::uint32_t a, std::uint32_t b, std::uint32_t c) const {
        switch (e) {
            case Encoding::F3DEX2: return f3dex2::tri1(a, b, c);
            case Encoding::F3DEX: return f3dex::tri1(a, b, c);
            // Indices times 5, one per byte: 4, 5, 6 becomes 0x0014191E. An index above 51 would
            // overflow its byte.
            case Encoding::WAVE: return {dl::op(f3d::TRI1), a * 5 << 16 | b * 5 << 8 | c * 5};
            default: return f3d::tri1(a, b, c);
        }
    }
    Command quad(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) const {
        switch (e) {
            case Encoding::F3DEX2: return f3dex2::quad(a, b, c, d);
            case Encoding::F3DEX: return f3dex::quad(a, b, c, d);
            // The first corner goes in the top byte: 0, 1, 2, 3 becomes 0x00050A0F, decoded as the
            // triangles 0 1 2 and 0 2 3.
            case Encoding::WAVE: return {dl::op(f3d::QUAD), a * 5 << 24 | b * 5 << 16 | c * 5 << 8 | d * 5};
            default: return f3d::quad(a, b, c, d);
        }
    }
    // The rectangle needs three words pairs in a row: the rectangle itself and two half-word
    // commands with the texture coordinates and steps.
    std::array<Command, 3> texRect(const rdp::TexRect& r) const {
        if (ex2()) return rdp::texRectList(r);
        std::array<Command, 3> c = f3d::texRectList(r);
        if (e == Encoding::WAVE) {
            // WAVE has its half words under other opcodes. Only the first word changes; the data
            // in the second stays.
            c[1].w0 = dl::op(0xB3);
            c[2].w0 = dl::op(0xB2);
        }
        return c;
    }
    Command call(std::uint32_t a) const { return ex2() ? f3dex2::displayList(a) : f3d::displayList(a); }
    Command end() const { return ex2() ? f3dex2::endList() : f3d::endList(); }
};

struct Rig {
    // The order of the members matters: the state takes pointers to the memory and mi, and the RSP
    // takes the state.
    test_support::GuestMemory memory;
    Prism::GBIDatabase database;
    std::uint32_t mi = 0;
    Prism::State state;
    Prism::WorkloadQueue queue;
    Prism::EnhancementConfiguration enhancement;
    // Held by pointer because it can be built only after the constructor's body has put the hashed
    // rows into the database.
    std::unique_ptr<Prism::Interpreter> interpreter;
    Prism::RSPOperations rsp;

    // When this returns, one frame has already been walked. A caller that wants a fresh one has to
    // call nextFrame before walk, or the second walk starts from the state the first left behind.
    explicit Rig(Encoding e) : state(memory.rdram(), &mi, [] {}), rsp(&state) {
        // Text and data use different seeds, so each block has its own contents to be recognised
        // by.
        dl::writeMicrocode(memory.rdram(), runtime::guest_base + textAddress, ucodeSize, 31);
        dl::writeMicrocode(memory.rdram(), runtime::guest_base + dataAddress, ucodeSize, 32);
        const Prism::GBIInstance* row = Prism::findGBIInstance(rowOf(e));
        // Hashed after writing and over the same bytes and size that the load is to recognise. The
        // row is the only candidate, so the match decides the family.
        database.textSegments.push_back({ucodeSize, XXH3_64bits(memory.rdram() + textAddress, ucodeSize), {row}});
        database.dataSegments.push_back({ucodeSize, XXH3_64bits(memory.rdram() + dataAddress, ucodeSize), {row}});
        interpreter = std::make_unique<Prism::Interpreter>(database);
        // The queue, interpreter and settings are connected before the setup and the microcode
        // load, which work on this state.
        state.ext.workloadQueue = &queue;
        state.ext.interpreter = interpreter.get();
        state.ext.enhancementConfig = &enhancement;
        interpreter->setup(&state);
        interpreter->rsp = &rsp;
        write(e);
        // Selects the table by hash and runs the task reset. It must come before the walk, which
        // decodes through the selected table.
        interpreter->loadUCodeGBI(textAddress, dataAddress, true);
        walk();
    }

    void walk() {
        interpreter->processDisplayLists(mainList, reinterpret_cast<Prism::DisplayList*>(memory.rdram() + mainList));
        // Comes after the last command, so that work the state still holds is handed over before
        // anyone reads the workload.
        state.flush();
    }

    // The workload and the renderer state start over; the RSP keeps the
    // microcode's constants and the task reset runs again.
    void nextFrame() {
        // The state is cleared first and the RSP set up again after it; the other way round, the
        // clearing could undo the reset's values.
        state.reset();
        workload().reset();
        rsp.setGBI(interpreter->currentGBI);
        // Called directly, so a new frame skips hashing and identifying the microcode. It relies
        // on the table the constructor's load selected.
        interpreter->currentGBI->resetFromTask(&state);
    }

    // Turns an offset in memory into the guest address that the writer works with.
    dl::Writer writer(std::uint32_t physical) { return dl::Writer(memory.rdram(), runtime::guest_base + physical); }

    void write(Encoding e) {
        writer(recordBase + projectionOffset).matrix(projection);
        writer(recordBase + modelViewOffset).matrix(modelView);
        writer(recordBase + scaleOffset).matrix(halfScale);
        dl::Viewport v;
        // Viewport values are in quarter pixels: 640 / 4 = 160 and 480 / 4 = 120, the half size
        // and the centre of a 320 by 240 picture.
        v.scale = {640, 480, 511, 0};
        v.translate = {640, 480, 511, 0};
        writer(recordBase + viewportOffset).viewport(v);
        // The two records follow each other directly, 16 bytes each, which is why the list finds
        // the second at lookAtOffset + 16.
        writer(recordBase + lookAtOffset).lookAt({0, 127, 0}).lookAt({127, 0, 0});
        dl::Light sun;
        sun.color = {200, 180, 160};
        sun.colorCopy = sun.color;
        sun.direction = {40, 80, 60};
        writer(recordBase + lightOffset).light(sun);
        // The ambient light has no direction. It is loaded into the slot behind the last
        // directional light, slot 1 here, and isn't included in the light count of 1.
        dl::Light ambient;
        ambient.color = {30, 40, 50};
        ambient.colorCopy = ambient.color;
        writer(recordBase + ambientOffset).light(ambient);
        // One writer for the whole set: it moves on by a record with each vertex.
        dl::Writer a = writer(recordBase + verticesA);
        for (const dl::Vertex& vertex : quadVertices) a.vertex(vertex);
        dl::Writer b = writer(recordBase + verticesB);
        for (const dl::Vertex& vertex : calledVertices) b.vertex(vertex);
        // The 12-byte vertices take their colour bytes from a table by byte offset.
        dl::Writer colors = writer(recordBase + pdColors);
        // Each record is three coordinates, a zero byte, the colour offset and two texture
        // coordinates, 6 + 1 + 1 + 4 = 12 bytes. The argument first keeps the two sets apart in
        // the shared colour table: the quad uses offsets 0 to 12, the called list 16 to 24.
        const auto pdVertices = [&](std::uint32_t offset, const std::vector<dl::Vertex>& list, std::uint32_t first) {
            dl::Writer w = writer(recordBase + offset);
            for (std::size_t i = 0; i < list.size(); ++i) {
                const dl::Vertex& vertex = list[i];
                // Four bytes per colour in an 8-bit offset, so first + i may not go beyond 63.
                const std::uint8_t colorOffset = std::uint8_t((first + i) * 4);
                w.u16(std::uint16_t(vertex.x)).u16(std::uint16_t(vertex.y)).u16(std::uint16_t(vertex.z));
                w.u8(0).u8(colorOffset).u16(std::uint16_t(vertex.s)).u16(std::uint16_t(vertex.t));
                // The colour writer is shared by both calls, so it is placed anew for each vertex
                // and doesn't depend on where it stood.
                colors.seek(runtime::guest_base + recordBase + pdColors + colorOffset);
                colors.u8(vertex.r).u8(vertex.g).u8(vertex.b).u8(vertex.a);
            }
        };
        pdVertices(pdVerticesA, quadVertices, 0);
        pdVertices(pdVerticesB, calledVertices, 4);
        std::vector<std::uint16_t> image(16 * 16);
        // Gives neighbouring texels different colours: 0x0001, 0x0842, 0x1083 and so on. From i =
        // 32 the product no longer fits and the cast keeps the low 16 bits.
        for (std::size_t i = 0; i < image.size(); ++i) image[i] = std::uint16_t(i * 0x0841u + 1);
        writer(recordBase + texels).texels16(image);

        const Encoder en{e};
        // The segment comes first because the addresses after it depend on it. The texels are
        // loaded through tile 7 and sampled through tile 0, whose line of 4 is 16 texels * 2 bytes
        // in 8-byte words. Scissor and tile sizes are in quarters, hence the factors of 4.
        std::vector<Command> list = {
            en.segment(1, recordBase),
            rdp::setColorImage(0, 2, 320, 0x100000),
            rdp::setScissor(0, 0, 0, 320 * 4, 240 * 4),
            en.clipRatio(0, 2), en.clipRatio(1, 2), en.clipRatio(2, 2), en.clipRatio(3, 2),
            en.projectionLoad(segmented(projectionOffset)),
            en.modelViewLoad(segmented(modelViewOffset)),
            en.viewport(segmented(viewportOffset)),
            en.lookAt(0, segmented(lookAtOffset)),
            en.lookAt(1, segmented(lookAtOffset + 16)),
            en.light(0, segmented(lightOffset)),
            en.light(1, segmented(ambientOffset)),
            en.numLights(1),
            en.fog(0x0800, 0xF800 - 0x10000),
            en.geometry(),
            en.otherModeH(20, 2, 0x100000),
            en.otherModeL(0, 2, 0x1),
            rdp::setCombine(0x00FFFFFFFFFFFFFFull & 0x0012182436486C90ull),
            en.texture(),
            rdp::setTextureImage(0, 2, 1, segmented(texels)),
            rdp::setTile({.fmt = 0, .siz = 2, .line = 0, .tmem = 0, .tile = 7}),
            rdp::loadBlock(7, 0, 0, 16 * 16 - 1, 0x100),
            rdp::setTile({.fmt = 0, .siz = 2, .line = 4, .tmem = 0, .tile = 0}),
            rdp::setTileSize(0, 0, 0, 15 * 4, 15 * 4),
        };
        // Must stand before the vertex command, whose records hold only offsets into this colour
        // table.
        if (e == Encoding::PD) list.push_back({dl::op(0x07), segmented(pdColors)});
        list.push_back(en.vertices(4, 0, false));
        list.push_back(en.tri(0, 1, 2));
        list.push_back(en.quad(0, 1, 2, 3));
        // The called list returns here, with slots 0 to 3 untouched but the model-view matrix
        // still scaled, since nothing pushed it. Triangles added after this point would use the
        // scaled matrix for newly loaded vertices.
        list.push_back(en.call(calledList));
        const auto rect = en.texRect({.ulx = 40, .uly = 48, .lrx = 200, .lry = 160, .tile = 0, .s = 0, .t = 0,
                                      .dsdx = 0x400, .dtdy = 0x400});
        // The three commands have to stay together and in order, as the rectangle takes its
        // remaining data from the two behind it.
        list.insert(list.end(), rect.begin(), rect.end());
        list.push_back(en.end());
        writer(mainList).put(list);
        // Scales first, then loads: vertices are meant to go through the matrix in force when they
        // are loaded, so the quad keeps its size.
        writer(calledList).put({en.modelViewMul(segmented(scaleOffset)), en.vertices(3, 4, true), en.tri(4, 5, 6),
                                en.end()});
    }

    // The slot is asked for on each call, so callers always get the one the queue is writing to at
    // that moment.
    Prism::Workload& workload() { return queue.writeSlot(); }
};

}  // namespace family_scene

// The capture of a finished workload's tagged menu rectangles over
// hand-filled workloads: which calls become samples, what a sample holds,
// what its fingerprint depends on, and short vectors never read past.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "kesvara/menu_sprite_match.hpp"
#include "menu_rect_workload.hpp"
#include "menu_sprite_match_internal.hpp"
#include "prism/prism_framebuffer_pair.hpp"
#include "prism/prism_projection.hpp"
#include "prism/prism_workload.hpp"

namespace {

using kesvara::MenuRectFrame;
using kesvara::menu_match_detail::capture;
using kesvara::menu_match_detail::Stamp;
using Type = Prism::Projection::Type;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// A workload of one framebuffer pair whose projections the test adds; each
// call gets its own RDP parameters, one texture tile and six texture
// coordinates.
struct Rig {
    // The workload must be prepared before projection() or call() adds anything to it.
    Rig() : workload(std::make_unique<Prism::Workload>()) { menu_rect_test::start_workload(*workload, 0); }

    // The reference points into fbPairs, so resizing that vector has to come before any use of it.
    Prism::FramebufferPair& pair(std::size_t i = 0) { return workload->fbPairs[i]; }

    Prism::Projection& projection(Type type, std::size_t pair_index = 0) {
        return menu_rect_test::add_projection(*workload, type, pair_index);
    }

    // A textured rectangle tagged `element`, drawn at x (in pixels).
    Prism::GameCall& call(Prism::Projection& projection, std::uint32_t element, std::int32_t x = 40) {
        return menu_rect_test::add_rectangle(*workload, projection, element, x);
    }

    // Captures the workload as it stands at the moment of the call, so a test makes its changes
    // first. The stamp's 12 and 3 come back as the frame's number and epoch.
    MenuRectFrame run() const { return capture(*workload, Stamp{workload->id, 12, 3, true}); }

    std::unique_ptr<Prism::Workload> workload;
};

TEST(MenuRectCapture, TaggedRectanglesOfRectangleProjectionsBecomeSamplesInDrawingOrder) {
    Rig rig;
    Prism::Projection& menu = rig.projection(Type::Rectangle);
    rig.call(menu, 4, 40);
    // This call and the next give no sample but still take up parameters 1 and 2, which is why the
    // last call's parameters are at index 3.
    rig.call(menu, 0, 60);  // untagged
    rig.call(rig.projection(Type::Perspective), 7);  // not drawn as a rectangle
    Prism::Projection& later = rig.projection(Type::Rectangle);
    // Calls are numbered across the whole workload and not per projection: this is the fourth,
    // index 3. The colours set below must be found through that index.
    rig.call(later, 6, 80).callDesc.callIndex = 3;
    rig.workload->drawData.rdpParams[3].primColor = {10, 20, 30, 192};
    rig.workload->drawData.rdpParams[3].envColor = {40, 50, 60, 70};

    const MenuRectFrame frame = rig.run();
    // These come from the stamp in Rig::run, not from the workload's contents.
    EXPECT_EQ(frame.frame_number, 12u);
    EXPECT_EQ(frame.epoch, 3u);
    // An assertion that ends the test on failure, as the lines below index both samples.
    ASSERT_EQ(frame.samples.size(), 2u);
    EXPECT_EQ(frame.samples[0].element, 4u);
    EXPECT_EQ(frame.samples[0].call_index, 0u);
    // Sample rectangles are in quarter pixels: x = 40 gives 40 * 4 = 160, and a width of 16 pixels
    // gives 160 + 64 = 224.
    EXPECT_EQ(frame.samples[0].rectangle, (std::array<float, 4>{160, 160, 224, 224}));
    EXPECT_EQ(frame.samples[0].prim_colour, (std::array<float, 4>{255, 255, 255, 64}));
    EXPECT_EQ(frame.samples[1].element, 6u);
    // The sample keeps the call's own index, 3, and not its place among the samples, which is 1.
    EXPECT_EQ(frame.samples[1].call_index, 3u);
    EXPECT_EQ(frame.samples[1].rectangle, (std::array<float, 4>{320, 160, 384, 224}));
    // Colours are passed on in the numbers they were set with, without scaling.
    EXPECT_EQ(frame.samples[1].prim_colour, (std::array<float, 4>{10, 20, 30, 192}));
    EXPECT_EQ(frame.samples[1].env_colour, (std::array<float, 4>{40, 50, 60, 70}));
}

TEST(MenuRectCapture, ACallFailingAnyCheckIsSkippedAlone) {
    // `spoil` damages one call or the data it uses, and `sample` tells whether that call must
    // still be captured.
    struct Case {
        const char* name;
        std::function<void(Rig&, Prism::GameCall&)> spoil;
        bool sample;
    };
    // The spoiled call is the second of two, so its tile and its parameters are at index 1 and its
    // six coordinate pairs fill floats 12 to 23. Index 2 is thus the first past the parameters,
    // and float 23 is the last one the call uses. Removing one element from the end of a vector
    // shortens only this call's share.
    const Case cases[] = {
        {"as drawn", [](Rig&, Prism::GameCall&) {}, true},
        {"untagged", [](Rig&, Prism::GameCall& g) { g.callDesc.menuElementId = 0; }, false},
        {"three triangles", [](Rig&, Prism::GameCall& g) { g.callDesc.triangleCount = 3; }, false},
        {"call index past the parameters", [](Rig&, Prism::GameCall& g) { g.callDesc.callIndex = 2; }, false},
        {"three tiles", [](Rig& r, Prism::GameCall& g) {
             // Both tile vectors grow to 4 entries, enough for tiles 1 to 3 of this call. The
             // refusal therefore rests on the count of three and not on a short vector.
             g.callDesc.tileCount = 3;
             r.workload->drawData.callTiles.resize(4, r.workload->drawData.callTiles[1]);
             r.workload->drawData.rdpTiles.resize(4);
         }, false},
        {"no tiles", [](Rig&, Prism::GameCall& g) { g.callDesc.tileCount = 0; }, true},
        {"call tiles short", [](Rig& r, Prism::GameCall&) { r.workload->drawData.callTiles.pop_back(); }, false},
        {"RDP tiles short", [](Rig& r, Prism::GameCall&) { r.workload->drawData.rdpTiles.pop_back(); }, false},
        {"texture coordinates short", [](Rig& r, Prism::GameCall&) { r.workload->drawData.triTexcoords.pop_back(); },
         false},
        {"first vertex far past the coordinates",
         [](Rig&, Prism::GameCall& g) { g.rdpVertexStart = 0x7FFFFFFF; }, false},
        {"invalid tile", [](Rig& r, Prism::GameCall&) { r.workload->drawData.callTiles[1].valid = false; }, false},
        {"framebuffer tile", [](Rig& r, Prism::GameCall&) { r.workload->drawData.callTiles[1].tileCopyUsed = true; },
         false},
        {"framebuffer copy width", [](Rig& r, Prism::GameCall&) { r.workload->drawData.callTiles[1].tileCopyWidth = 8; },
         false},
        {"framebuffer copy height",
         [](Rig& r, Prism::GameCall&) { r.workload->drawData.callTiles[1].tileCopyHeight = 8; }, false},
        {"past texture memory, hashed",
         [](Rig& r, Prism::GameCall&) { r.workload->drawData.callTiles[1].tmemOverflow = true; }, true},
        {"past texture memory, unhashed", [](Rig& r, Prism::GameCall&) {
             r.workload->drawData.callTiles[1].tmemOverflow = true;
             // The overflow flag alone is accepted in the case before. Together with a zero hash
             // the call is refused.
             r.workload->drawData.callTiles[1].tmemHashOrID = 0;
         }, false},
        {"NaN coordinate", [](Rig& r, Prism::GameCall&) { r.workload->drawData.triTexcoords[23] = nan; }, false},
        {"infinite prim", [](Rig& r, Prism::GameCall&) { r.workload->drawData.rdpParams[1].primColor.w = inf; },
         false},
        {"NaN env", [](Rig& r, Prism::GameCall&) { r.workload->drawData.rdpParams[1].envColor.x = nan; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each case keeps one case's damage out of the next.
        Rig rig;
        Prism::Projection& menu = rig.projection(Type::Rectangle);
        rig.call(menu, 1);
        // The second call is added before `spoil` runs, so changes to the ends of the vectors hit
        // its data and leave the first call's whole.
        c.spoil(rig, rig.call(menu, 2));
        const MenuRectFrame frame = rig.run();
        ASSERT_EQ(frame.samples.size(), c.sample ? 2u : 1u);
        // The undamaged call must survive in every case, which shows that a refusal drops one call
        // and not the capture.
        EXPECT_EQ(frame.samples[0].element, 1u);
        if (c.sample) {
            EXPECT_EQ(frame.samples[1].element, 2u);
        }
    }
}

TEST(MenuRectCapture, VectorsShorterThanTheirCountsGiveNoSamplesAtAll) {
    // Here the damage is to a count or a vector of the workload as a whole, and `samples` is the
    // number that must remain.
    struct Case {
        const char* name;
        std::function<void(Rig&)> spoil;
        std::size_t samples;
    };
    // Undamaged, the first pair gives elements 1 and 2 and the second pair element 3. A count that
    // runs past its vector in the second pair costs the first pair's samples too: the result is 0,
    // not 2. A wrong call count in the perspective projection changes nothing, as its calls give
    // no samples. Lowering the pair count to 1 is valid and leaves the first pair's two.
    const Case cases[] = {
        {"whole", [](Rig&) {}, 3},
        {"pair count past the pairs", [](Rig& r) { r.workload->fbPairCount = 3; }, 0},
        {"projection count past the projections", [](Rig& r) { r.pair(1).projectionCount = 2; }, 0},
        {"call count past a rectangle projection's calls",
         [](Rig& r) { r.pair(1).projections[0].gameCallCount = 2; }, 0},
        {"call count past another projection's calls",
         [](Rig& r) { r.pair(0).projections[0].gameCallCount = 5; }, 3},
        {"only the counted pairs", [](Rig& r) { r.workload->fbPairCount = 1; }, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        // Both pairs must exist before projection() is asked for pair 1, and the resize comes
        // before any reference into the vector is taken.
        rig.workload->fbPairs.resize(2);
        rig.workload->fbPairCount = 2;
        rig.call(rig.projection(Type::Perspective), 9);
        Prism::Projection& first = rig.projection(Type::Rectangle);
        rig.call(first, 1);
        rig.call(first, 2);
        rig.call(rig.projection(Type::Rectangle, 1), 3);
        c.spoil(rig);
        EXPECT_EQ(rig.run().samples.size(), c.samples);
    }
}

TEST(MenuRectCapture, TheFingerprintFollowsHowTheRectangleIsDrawnNotWhereOrInWhichColours) {
    // `change` alters one property of an otherwise equal rectangle, and `same` tells whether the
    // fingerprint must stay equal to the reference.
    struct Case {
        const char* name;
        std::function<void(Rig&, Prism::GameCall&)> change;
        bool same;
    };
    // Both helpers return references to entry 0, which belongs to the rig's single call, so they
    // may be used only after that call has been added.
    const auto params = [](Rig& r) -> interop::RDPParams& { return r.workload->drawData.rdpParams[0]; };
    const auto tile = [](Rig& r) -> Prism::DrawCallTile& { return r.workload->drawData.callTiles[0]; };
    // The cases up to the framebuffer addresses must leave the fingerprint alone, and all those
    // after them must change it. A field newly added to the fingerprint needs a case in the second
    // group.
    const Case cases[] = {
        {"moved", [](Rig&, Prism::GameCall& g) { g.callDesc.rect = Prism::FixedRect(320, 0, 384, 64); }, true},
        {"prim colour", [=](Rig& r, Prism::GameCall&) { params(r).primColor = {1, 2, 3, 4}; }, true},
        {"env colour", [=](Rig& r, Prism::GameCall&) { params(r).envColor = {1, 2, 3, 4}; }, true},
        {"element", [](Rig&, Prism::GameCall& g) { g.callDesc.menuElementId = 99; }, true},
        {"call index", [](Rig& r, Prism::GameCall& g) {
             // The copy has the same contents at another index, so the fingerprint has to follow
             // what the parameters hold and not where they are stored.
             r.workload->drawData.rdpParams.push_back(r.workload->drawData.rdpParams[0]);
             g.callDesc.callIndex = 1;
         }, true},
        {"framebuffer addresses", [](Rig& r, Prism::GameCall&) {
             r.pair().colorAddress = 0x200000;
             r.pair().depthAddress = 0x300000;
         }, true},
        {"texture coordinates", [](Rig& r, Prism::GameCall&) { r.workload->drawData.triTexcoords[2] = 32.0f; }, false},
        {"texture hash", [=](Rig& r, Prism::GameCall&) { tile(r).tmemHashOrID ^= 1; }, false},
        {"past texture memory", [=](Rig& r, Prism::GameCall&) { tile(r).tmemOverflow = true; }, false},
        {"sample width", [=](Rig& r, Prism::GameCall&) { tile(r).sampleWidth = 32; }, false},
        {"palette mode", [=](Rig& r, Prism::GameCall&) { tile(r).tlut = 0x8000; }, false},
        {"RDP tile", [](Rig& r, Prism::GameCall&) { r.workload->drawData.rdpTiles[0].cms = 1; }, false},
        {"other mode", [](Rig&, Prism::GameCall& g) { g.callDesc.otherMode.L ^= 1; }, false},
        {"combiner", [](Rig&, Prism::GameCall& g) { g.callDesc.combine.H ^= 1; }, false},
        {"scissor", [](Rig&, Prism::GameCall& g) { g.callDesc.scissorRect.lrx = 640; }, false},
        {"scissor mode", [](Rig&, Prism::GameCall& g) { g.callDesc.scissorMode = 1; }, false},
        {"rectangle origin", [](Rig&, Prism::GameCall& g) { g.callDesc.rectLeftOrigin = 0; }, false},
        {"fill colour", [](Rig&, Prism::GameCall& g) { g.callDesc.fillColor = 0xFFFF; }, false},
        {"fog colour", [=](Rig& r, Prism::GameCall&) { params(r).fogColor.y = 9; }, false},
        {"blend colour", [=](Rig& r, Prism::GameCall&) { params(r).blendColor.w = 9; }, false},
        {"prim level of detail", [=](Rig& r, Prism::GameCall&) { params(r).primLOD.x = 0.5f; }, false},
        {"conversion", [=](Rig& r, Prism::GameCall&) { params(r).convertK[5] = 7; }, false},
        {"image format", [](Rig& r, Prism::GameCall&) { r.pair().colorSiz = 3; }, false},
        {"image width", [](Rig& r, Prism::GameCall&) { r.pair().colorWidth = 640; }, false},
    };
    Rig reference;
    reference.call(reference.projection(Type::Rectangle), 1);
    // at() throws when the capture gave no sample, so a broken reference cannot pass unnoticed.
    const std::uint64_t expected = reference.run().samples.at(0).fingerprint;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        Prism::Projection& menu = rig.projection(Type::Rectangle);
        // The call is complete before it is changed, and it comes from a fresh rig, so exactly one
        // property differs from the reference.
        c.change(rig, rig.call(menu, 1));
        const MenuRectFrame frame = rig.run();
        ASSERT_EQ(frame.samples.size(), 1u);
        // Compares two truth values, so a case fails both when a fingerprint changes without need
        // and when it misses a change.
        EXPECT_EQ(frame.samples[0].fingerprint == expected, c.same);
    }
    // The same drawing in another projection or pair is another rectangle.
    Rig later;
    // The perspective projection is empty and draws nothing. It only moves the rectangle
    // projection from index 0 to 1, which must be enough to change the fingerprint.
    later.projection(Type::Perspective);
    later.call(later.projection(Type::Rectangle), 1);
    EXPECT_NE(later.run().samples.at(0).fingerprint, expected);
}

TEST(MenuRectCapture, EveryRectangleIsFingerprintedAsIfItWereAlone) {
    // Seven rectangles drawn alike (one tile, one vertex run) but the fifth,
    // which has no tile: each fingerprint is the one a capture of that
    // rectangle alone gives, wherever it stands among the others.
    const auto alike = [](Rig& rig, Prism::Projection& menu, std::uint32_t element, bool tiled) {
        Prism::GameCall& call = rig.call(menu, element);
        // Set after the call is added, so an untiled call still leaves its tile in the vectors and
        // the calls behind it keep their places.
        call.callDesc.tileCount = tiled ? 1 : 0;
        // Points each call at the first call's coordinates. Otherwise each would have a vertex run
        // of its own.
        call.rdpVertexStart = 0;
    };
    // Index 0 holds the fingerprint with a tile and index 1 the one without.
    std::uint64_t alone[2] = {};
    for (const bool tiled : {true, false}) {
        Rig rig;
        alike(rig, rig.projection(Type::Rectangle), 1, tiled);
        alone[tiled ? 0 : 1] = rig.run().samples.at(0).fingerprint;
    }
    // If the two were equal, the loop at the end could not show a tile's data leaking from one
    // rectangle to the next.
    EXPECT_NE(alone[0], alone[1]);
    Rig rig;
    Prism::Projection& menu = rig.projection(Type::Rectangle);
    // The untiled fifth stands between tiled neighbours, so both changes are covered: from tiled
    // to untiled at 5 and back at 6.
    for (std::uint32_t element = 1; element <= 7; ++element) alike(rig, menu, element, element != 5);
    const MenuRectFrame frame = rig.run();
    ASSERT_EQ(frame.samples.size(), 7u);
    for (const auto& sample : frame.samples) {
        SCOPED_TRACE(sample.element);
        EXPECT_EQ(sample.fingerprint, alone[sample.element == 5 ? 1 : 0]);
    }
}

// A rectangle's tiles lie wherever the calls before it left the workload's
// tile vectors: a call added in front of it moves them, and it still pairs.
TEST(MenuRectCapture, RectanglesStillPairWhenACallIsAddedInFront) {
    // Builds one frame: `number` goes into the stamp and also decides where element 2 stands, and
    // `front` chooses what is drawn before elements 1 and 2.
    const auto frame = [](std::uint64_t number, std::uint32_t front) {
        Rig rig;
        Prism::Projection& menu = rig.projection(Type::Rectangle);
        if (front == 1) rig.call(menu, 0, 10);  // an untagged textured call
        if (front == 2) rig.call(menu, 9, 10);  // a new menu element
        rig.call(menu, 1, 40);
        // Element 2 moves from 60 pixels in frame 12 to 64 in frame 13, while element 1 stays at
        // 40.
        rig.call(menu, 2, number == 12 ? 60 : 64);
        // The rig and its workload are destroyed on return, so the match below works from the
        // captured frames alone.
        return capture(*rig.workload, Stamp{rig.workload->id, number, 3, true});
    };
    const MenuRectFrame previous = frame(12, 0);
    // The first variant adds no sample, as its call is untagged. The second adds a sample for
    // element 9 ahead of the other two.
    for (const std::uint32_t front : {1u, 2u}) {
        SCOPED_TRACE(front == 1 ? "untagged call in front" : "new element in front");
        const auto matches = kesvara::match_menu_rectangles(frame(13, front), previous, 0.5f);
        // Two matches in both variants: element 9 has no partner in the previous frame and must
        // not appear as a match.
        ASSERT_EQ(matches.size(), 2u);
        // The matches follow drawing order, so the first is element 1, which did not move, and the
        // second is element 2.
        EXPECT_FALSE(matches[0].moved);
        EXPECT_TRUE(matches[1].moved);
        // The previous left edge in quarter pixels: 60 * 4 = 240, against 64 * 4 = 256 in the
        // newer frame.
        EXPECT_EQ(matches[1].previous_rectangle[0], 240.0f);
    }
}

}  // namespace

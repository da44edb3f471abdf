// The pieces of the debugger window that show one draw call, its textures
// and the pair's framebuffer operations. Private to the debugger library.
#pragma once

#include <cstdint>

#include "prism/hlslpp.hpp"

namespace Prism {

class FramebufferManager;
class TextureCache;
struct DebuggerInspector;
struct DrawCallKey;
struct FramebufferPair;
struct GameCall;
struct Projection;
struct TransformGroup;
struct Workload;

namespace DebuggerWindow {

void matrixRows(const hlslpp::float4x4& m);
void transformGroupLine(const TransformGroup& g);

// The details under an open "Call #" header.
void callDetails(DebuggerInspector& inspector, Workload& workload, const FramebufferPair& pair,
                 const Projection& projection, const GameCall& game, FramebufferManager& framebufferManager,
                 TextureCache* textureCache, DrawCallKey& drawCallKey, bool& createDrawCallKey);

// The hash of a texture with its "Replace" and "Copy hash" buttons, their
// popups, and the pack's entry for it. `shift` is a ReplacementShift value.
// Without a texture cache only the hash and "Copy hash" act.
void textureControls(TextureCache* textureCache, std::uint64_t hash, std::uint32_t shift);

// The "Framebuffer Operations(Start)" and "(End)" nodes of a pair.
void framebufferOperations(const FramebufferPair& pair);

}  // namespace DebuggerWindow

}  // namespace Prism

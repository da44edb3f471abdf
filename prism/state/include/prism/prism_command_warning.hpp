// A diagnostic about a load operation, a texture tile or a draw call.
#pragma once

#include <cstdint>
#include <string>

namespace Prism {

struct CommandWarning {
    enum class Scope : std::uint32_t { LoadOperation = 0, TextureTile = 1, DrawCall = 2 };

    Scope scope = Scope::LoadOperation;
    std::string message;
    // The load operation's number; the tile's number; or the framebuffer
    // pair, projection and call.
    std::uint32_t indices[3] = {0, 0, 0};

    // A warning whose message is the printf-style formatting of the arguments;
    // the caller fills scope and indices.
    static CommandWarning format(const char* format, ...) __attribute__((format(printf, 1, 2)));
};

}  // namespace Prism

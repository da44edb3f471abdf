// The shader library's records by name, in declaration order, for tests that
// walk all of them.
#pragma once

#include <array>
#include <string_view>
#include <utility>

#include "prism_shader_library.hpp"

namespace library_records {

using Member = Prism::ShaderRecord Prism::ShaderLibrary::*;

// Pairs a record's name with a pointer to member, so one table serves every library object:
// `library.*record.member` reads that record from the given library.
struct Record {
    const char *name;
    Member member;
};

// One argument makes both the text and the member pointer, so they cannot disagree:
// LIBRARY_RECORD(idle) gives Record{"idle", &Prism::ShaderLibrary::idle}.
#define LIBRARY_RECORD(name) Record{#name, &Prism::ShaderLibrary::name}
// The size must match the entries, 12 rows of 3. One entry too many fails to compile, but one too
// few compiles and leaves a last Record with a null name and a null member.
inline constexpr std::array<Record, 36> kRecords = {
    LIBRARY_RECORD(bicubicScaling),       LIBRARY_RECORD(boxFilter),          LIBRARY_RECORD(compose),
    LIBRARY_RECORD(debug),                LIBRARY_RECORD(fbChangesClear),     LIBRARY_RECORD(fbChangesDrawColor),
    LIBRARY_RECORD(fbChangesDrawDepth),   LIBRARY_RECORD(fbReadAnyChanges),   LIBRARY_RECORD(fbReadAnyFull),
    LIBRARY_RECORD(fbReinterpret),        LIBRARY_RECORD(fbWriteColor),       LIBRARY_RECORD(fbWriteDepth),
    LIBRARY_RECORD(fbWriteDepthMS),       LIBRARY_RECORD(gaussianFilterRGB3x3), LIBRARY_RECORD(histogramAverage),
    LIBRARY_RECORD(histogramClear),       LIBRARY_RECORD(histogramSet),       LIBRARY_RECORD(idle),
    LIBRARY_RECORD(luminanceHistogram),   LIBRARY_RECORD(postProcess),        LIBRARY_RECORD(rspModify),
    LIBRARY_RECORD(rspProcess),           LIBRARY_RECORD(rspSmoothNormal),    LIBRARY_RECORD(rspVertexTestZ),
    LIBRARY_RECORD(rspVertexTestZMS),     LIBRARY_RECORD(rspWorld),           LIBRARY_RECORD(rtCopyColorToDepth),
    LIBRARY_RECORD(rtCopyDepthToColor),   LIBRARY_RECORD(rtCopyColorToDepthMS), LIBRARY_RECORD(rtCopyDepthToColorMS),
    LIBRARY_RECORD(textureDecode),        LIBRARY_RECORD(textureCopy),        LIBRARY_RECORD(textureResolve),
    LIBRARY_RECORD(videoInterfaceLinear), LIBRARY_RECORD(videoInterfaceNearest), LIBRARY_RECORD(videoInterfacePixel),
};
#undef LIBRARY_RECORD

// Records that setupMultisamplingShaders builds; the others are the common ones.
inline bool isMultisamplingRecord(const char *name) {
    // These are plain strings that the compiler does not check against the members, so a renamed
    // record has to be renamed here by hand.
    for (const char *m : {"fbChangesDrawColor", "fbChangesDrawDepth", "rtCopyDepthToColor", "rtCopyDepthToColorMS", "rtCopyColorToDepth",
                          "rtCopyColorToDepthMS", "postProcess", "debug", "rspVertexTestZ", "rspVertexTestZMS", "textureResolve"}) {
        // Compares whole names by their characters, which is why "rtCopyColorToDepth" and
        // "rtCopyColorToDepthMS" are both listed. The name must not be null.
        if (std::string_view(m) == name) {
            return true;
        }
    }
    // An MS ending alone does not count: "fbWriteDepthMS" is not listed and ends up here.
    return false;
}

} // namespace library_records

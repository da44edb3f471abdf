/*
 * Checks draw-call preset libraries in two passes over the same input. An accepted text is first
 * written directly and compared byte for byte with a dump of the library's JSON value, and the two
 * ways of writing must also agree on whether the library can be written at all. The shared round
 * trip then starts again from a fresh library, so nothing carries over from the first pass.
 */
#include <nlohmann/json.hpp>

#include "preset_library_fuzz.hpp"
#include "prism/prism_preset_draw_call.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The directly written text is the JSON library's dump of the same value.
    Prism::PresetLibrary<Prism::PresetDrawCall> library;
    std::string error;
    if (Prism::readPresetLibraryText(library, std::string_view(reinterpret_cast<const char*>(data), size), error)) {
        std::string text;
        const bool written = Prism::writePresetLibraryText(library, text);
        nlohmann::json root;
        library.writeJson(root);
        std::string dumped;
        try {
            dumped = root.dump(4, ' ', false, nlohmann::json::error_handler_t::strict) + "\n";
        } catch (const nlohmann::json::exception&) {
            // The strict handler throws on a string that is not valid UTF-8, so the direct writer
            // must have refused the same library.
            if (written) std::abort();
            return 0;
        }
        if (!written || text != dumped) std::abort();
    }
    return fuzz::readPresetLibrary<Prism::PresetDrawCall>(
        data, size, [](const Prism::PresetDrawCall& a, const Prism::PresetDrawCall& b) {
            return a.enabled == b.enabled && a.key.hash() == b.key.hash() && a.key == b.key &&
                   a.mask.attribute == b.mask.attribute && a.mask.otherModeL == b.mask.otherModeL &&
                   a.mask.otherModeH == b.mask.otherModeH && a.mask.geometryMode == b.mask.geometryMode &&
                   a.materialPresetName == b.materialPresetName;
        });
}

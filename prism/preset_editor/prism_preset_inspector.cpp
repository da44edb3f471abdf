/*
 * Limits preset names to what the fixed edit buffer holds and judges typed names. The prompt uses
 * one verdict both to allow its OK button and to choose the message below it.
 */
#include "prism/prism_preset_inspector.hpp"

#include <cstring>

namespace Prism {

std::string_view cutPresetName(std::string_view name) {
    if (name.size() <= presetNameMaxBytes) {
        return name;
    }
    // Step back over continuation bytes (10xxxxxx) to the start of the
    // character that would be split.
    std::size_t size = presetNameMaxBytes;
    // The index is in range because longer names alone get here. With a limit of 255 and a
    // three-byte character starting at byte 254, byte 255 is a continuation, byte 254 is not, and
    // 254 bytes are kept.
    while (size > 0 && (static_cast<unsigned char>(name[size]) & 0xC0u) == 0x80u) {
        size--;
    }
    return name.substr(0, size);
}

void copyPresetName(char (&buffer)[presetNameMaxBytes + 1], std::string_view name) {
    const std::string_view cut = cutPresetName(name);
    std::memcpy(buffer, cut.data(), cut.size());
    buffer[cut.size()] = '\0';
}

const char* PresetNameVerdict::message() const {
    if (!valid) {
        return "Please enter a valid name.";
    }
    if (taken) {
        return "That name is already being used.";
    }
    return nullptr;
}

PresetNameVerdict judgePresetName(std::string_view text, std::string_view selectedName, bool libraryHoldsText) {
    PresetNameVerdict verdict;
    verdict.valid = !text.empty();
    verdict.same = text == selectedName;
    // A preset's own name is in the library too, so it must not count as taken during a rename.
    verdict.taken = !verdict.same && libraryHoldsText;
    return verdict;
}

}  // namespace Prism

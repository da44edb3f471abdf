// Identifies random microcode: random bytes at random guest-memory offsets
// (the window's edges and beyond included), against the built-in database and
// one whose segments match prefixes of the input. Identification returns null
// or one of the manager's slots, and reads nothing outside the window.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <xxhash.h>

#include "guest/guest_memory.hpp"
#include "prism/prism_gbi.hpp"

namespace {

std::uint8_t* rdram() {
    static std::uint8_t* memory = runtime::reserve_guest_memory();
    if (memory == nullptr) std::abort();
    return memory;
}

std::uint32_t offsetFrom(std::uint8_t selector, std::uint32_t raw) {
    const std::uint32_t window = std::uint32_t(runtime::guest_window_size);
    switch (selector % 4) {
        case 0: return raw & 0xFFFFF8u;                // a masked task address
        case 1: return window - (raw & 0x1FFFu);       // near the window's end
        case 2: return raw;                            // anywhere, also beyond
        default: return (raw & 0x3FFFFFFu) & ~3u;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 10) return 0;
    std::uint32_t rawText, rawData;
    std::memcpy(&rawText, data + 2, 4);
    std::memcpy(&rawData, data + 6, 4);
    const std::uint32_t text = offsetFrom(data[0], rawText);
    const std::uint32_t dataAddress = offsetFrom(data[1], rawData);
    const std::uint8_t* bytes = data + 10;
    const std::size_t count = size - 10;

    std::uint8_t* memory = rdram();
    // The input becomes both the text and the data where they lie in the window.
    for (std::uint32_t base : {text, dataAddress}) {
        for (std::size_t i = 0; i < count && std::uint64_t{base} + i < runtime::guest_window_size; ++i) {
            memory[base + i] = bytes[i];
        }
    }

    static const Prism::GBIInstance* rows[] = {Prism::findGBIInstance("F3DEX2_FIFO_2_08"),
                                               Prism::findGBIInstance("ZSORTP_0_33"),
                                               Prism::findGBIInstance("S2DEX2_FIFO_2_05")};
    Prism::GBIDatabase database;
    const std::uint32_t sizes[] = {0x10, 0x390, std::uint32_t(count)};
    for (int i = 0; i < 3; ++i) {
        const std::uint32_t length = sizes[i] < count ? sizes[i] : std::uint32_t(count);
        const std::uint64_t hash = length == 0 ? Prism::unknownSegmentHash : XXH3_64bits(bytes, length);
        database.textSegments.push_back({length, hash, {rows[i], rows[(i + 1) % 3]}});
        database.dataSegments.push_back({length, hash, {rows[(i + 2) % 3]}});
    }
    database.textSegments.push_back({0x18D0, Prism::unknownSegmentHash, {rows[0]}});

    std::size_t lines = 0;
    const auto sink = [&](Prism::GBIMessageStream, std::string_view text) {
        if (text.empty() || text.back() != '\n') std::abort();
        ++lines;
    };
    Prism::GBIManager custom(database);
    custom.setMessageSink(sink);
    static Prism::GBIManager builtIn;
    builtIn.setMessageSink(sink);
    for (Prism::GBIManager* manager : {&custom, &builtIn}) {
        Prism::GBI* gbi = manager->getGBIForUCode(memory, text, dataAddress);
        if (gbi != nullptr) {
            const auto family = gbi->family;
            if (gbi != &manager->slot(family)) std::abort();
        }
    }
    if (lines > 16) std::abort();

    // The digests against libxxhash's own: of segments at three sizes taken
    // from the input, the one given the library's digest of the text and
    // data in guest memory is the one identified, searched from the longest
    // down or, with a digest to report, on the way up.
    const std::uint32_t window = std::uint32_t(runtime::guest_window_size);
    const auto room = [&](std::uint32_t base) { return base < window ? std::min<std::uint64_t>(window - base, 0x4000) : 0; };
    const std::uint64_t textRoom = room(text), dataRoom = room(dataAddress);
    if (textRoom == 0 || dataRoom == 0) return 0;
    std::uint32_t shape;
    std::memcpy(&shape, data + 2, 4);
    const std::uint32_t chosen = data[0] % 3;
    Prism::GBIDatabase oracle;
    for (std::uint32_t i = 0; i < 3; ++i) {
        const std::uint32_t length = 1 + std::uint32_t((shape >> (10 * i)) % textRoom);
        const std::uint64_t digest = XXH3_64bits(memory + text, length);
        oracle.textSegments.push_back({length, i == chosen ? digest : digest ^ 1, {rows[i == chosen ? 0 : 1]}});
    }
    if (data[1] & 1) oracle.textSegments.push_back({std::uint32_t(textRoom), Prism::unknownSegmentHash, {rows[1]}});
    const std::uint32_t dataLength = 1 + std::uint32_t(rawData % dataRoom);
    oracle.dataSegments.push_back({dataLength, XXH3_64bits(memory + dataAddress, dataLength), {rows[0]}});
    Prism::GBIManager checked(oracle);
    checked.setMessageSink(sink);
    if (checked.getGBIForUCode(memory, text, dataAddress) == nullptr) std::abort();
    return 0;
}

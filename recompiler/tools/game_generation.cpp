/*
 * Turns a linked game ELF and a text profile into C sources, a registration table and a CMake
 * source list. read_game builds the image and the code sections with their functions; generate
 * takes that game, the ELF bytes again for symbol lookup, and the rows from read_profile. It
 * builds one translator context, applies the rows to it, then writes the sections, the renamed
 * copies and the tables. function_dependencies uses the same kind of context to report jump tables
 * alone. A failure comes back as an error string in the result, and the first one ends the work.
 */
#include "game_generation.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <cctype>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "elf32.hpp"
#include "recompiler/analysis.hpp"
#include "recompiler/context.hpp"
#include "recompiler/mips.hpp"
#include "recompiler/recompilation.hpp"

namespace recompiler::gamegen {

namespace {

constexpr std::uint32_t PT_LOAD = 1;
// Functions per generated C file, so that a large section compiles in pieces.
constexpr std::size_t functions_per_file = 256;

std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
std::uint16_t be16(const std::uint8_t* p) { return std::uint16_t(p[0] << 8 | p[1]); }

// One stretch of the program as three views of the same bytes: where they lie in the ELF file,
// where they run in guest memory and where they go in the image.
struct Segment {
    std::uint32_t offset = 0;  // in the file
    std::uint32_t vram = 0;
    std::uint32_t rom = 0;
    std::uint32_t size = 0;  // bytes in the file
};

GameRead refuse(std::string reason) {
    GameRead out;
    out.error = std::move(reason);
    return out;
}

// The loadable segments that carry file bytes, in program order.
bool read_segments(std::span<const std::uint8_t> elf, std::vector<Segment>& out, std::string& error) {
    // These fixed offsets are read without a size check, so elf::parse must have accepted the
    // bytes first: it refuses anything shorter than the 52-byte header.
    const std::uint32_t phoff = be32(elf.data() + 28);
    const std::uint16_t phentsize = be16(elf.data() + 42);
    const std::uint16_t phnum = be16(elf.data() + 44);
    if (phnum == 0) {
        error = "the program has no segments";
        return false;
    }
    // The table size is a 64-bit product compared with what remains after phoff, so large header
    // values cannot wrap past the check.
    if (phentsize < 32 || phoff > elf.size() || std::uint64_t(phnum) * phentsize > elf.size() - phoff) {
        error = "program headers lie outside the file";
        return false;
    }
    for (std::uint32_t i = 0; i < phnum; ++i) {
        const std::uint8_t* h = elf.data() + phoff + std::size_t(i) * phentsize;
        if (be32(h) != PT_LOAD) continue;
        Segment s;
        s.offset = be32(h + 4);
        s.vram = be32(h + 8);
        // The physical address field of the program header serves as the offset in the image, so
        // the link layout decides where each segment is copied.
        s.rom = be32(h + 12);
        s.size = be32(h + 16);
        if (s.size == 0) continue;  // memory only: nothing of the image
        if (s.offset > elf.size() || s.size > elf.size() - s.offset) {
            error = fmt::format("segment {} lies outside the file", i);
            return false;
        }
        // A segment may end exactly at the image size. This bound also limits the buffer that
        // read_game allocates from the largest segment end.
        if (std::uint64_t(s.rom) + s.size > image_size) {
            error = fmt::format("segment {} (image offset 0x{:x}, 0x{:x} bytes) passes the 16 MiB image", i, s.rom,
                                s.size);
            return false;
        }
        out.push_back(s);
    }
    if (out.empty()) {
        error = "the program has no loadable bytes";
        return false;
    }
    return true;
}

bool contains(const Segment& segment, std::uint64_t file_offset, std::uint64_t size) {
    // Both ends are computed in 64 bits. A section that ends exactly where the segment's file
    // bytes end is still inside.
    return file_offset >= segment.offset && file_offset + size <= std::uint64_t(segment.offset) + segment.size;
}

}  // namespace

// The name carries the section because overlays can share addresses: 0x80200000 in the overlay
// with image offset 0x1000 becomes func_80200000_overlay_1000_80200000. The translation, the
// declarations and the registration rows all take their names from here, so they stay in step.
std::string function_name(const GameSection& section, std::uint32_t vram) {
    if (section.resident) return fmt::format("func_{:08X}_resident", vram);
    return fmt::format("func_{:08X}_{}", vram, section.name);
}

// Builds the game in steps that rely on one another: segments, image bytes, code sections,
// functions, then the final order. Any refusal drops all of it, so a returned game has passed
// every check below, and make_context and generate depend on these without repeating them.
GameRead read_game(std::span<const std::uint8_t> elf) {
    std::string error;
    const std::optional<elf::File> file = elf::parse(elf, error);
    if (!file) return refuse(error);
    std::vector<Segment> segments;
    if (!read_segments(elf, segments, error)) return refuse(error);

    // No two segments share image bytes.
    {
        // After sorting by image offset only neighbours need comparing. Segments may touch: one at
        // 0x1000 of 0x200 bytes can be followed by one at 0x1200, but not by one at 0x11F0.
        std::vector<const Segment*> by_rom;
        for (const Segment& s : segments) by_rom.push_back(&s);
        std::sort(by_rom.begin(), by_rom.end(), [](const Segment* a, const Segment* b) { return a->rom < b->rom; });
        for (std::size_t i = 1; i < by_rom.size(); ++i) {
            if (std::uint64_t(by_rom[i - 1]->rom) + by_rom[i - 1]->size > by_rom[i]->rom)
                return refuse(fmt::format("segments at image offsets 0x{:x} and 0x{:x} overlap", by_rom[i - 1]->rom,
                                          by_rom[i]->rom));
        }
    }

    Game game;
    std::uint64_t image_end = 0;
    for (const Segment& s : segments) image_end = std::max(image_end, std::uint64_t(s.rom) + s.size);
    // The image reaches to the end of the last segment, and the gaps between segments stay zero.
    // With segments at 0x0 to 0x100 and 0x180 to 0x200 it has 0x200 bytes, and 0x100 to 0x17F are
    // zero.
    game.image.assign(image_end, 0);
    for (const Segment& s : segments)
        std::memcpy(game.image.data() + s.rom, elf.data() + s.offset, s.size);

    // Code sections: segments holding executable sections.
    std::vector<std::size_t> code_segment_of_section(file->sections.size(), segments.size());
    std::vector<GameSection> code;
    std::vector<std::size_t> code_segments;
    for (std::size_t si = 0; si < segments.size(); ++si) {
        const Segment& segment = segments[si];
        std::uint64_t text_end = 0;
        bool any = false;
        for (std::size_t i = 0; i < file->sections.size(); ++i) {
            const elf::SectionHeader& h = file->sections[i];
            if (h.type != elf::SHT_PROGBITS || (h.flags & elf::SHF_ALLOC) == 0 || (h.flags & elf::SHF_EXECINSTR) == 0 ||
                h.size == 0 || !contains(segment, h.offset, h.size))
                continue;
            // Addresses are later turned into image offsets by their distance from the segment
            // start, which works only if the section keeps the same distance in the file and in
            // memory. With a segment at file offset 0x1000 and 0x80000400, a section at file
            // offset 0x1200 must have address 0x80000600.
            if (std::uint64_t(h.addr) != std::uint64_t(segment.vram) + (h.offset - segment.offset))
                return refuse(fmt::format("section {} is not loaded where its segment places it", h.name));
            // This is the place the segment's code section will take in `code`, which is pushed
            // only after this loop. Several ELF sections of one segment share it.
            code_segment_of_section[i] = code.size();
            // The text size runs from the segment start to the end of its last executable section,
            // so data lying between executable sections is counted in it.
            text_end = std::max(text_end, std::uint64_t(h.offset - segment.offset) + h.size);
            any = true;
        }
        // A segment without executable sections adds its bytes to the image but makes no code
        // section.
        if (!any) continue;
        if (segment.vram < ram_start || std::uint64_t(segment.vram) + segment.size > ram_end)
            return refuse(fmt::format("code at 0x{:08x} (0x{:x} bytes) lies outside the console's RAM", segment.vram,
                                      segment.size));
        if (segment.vram % 4 != 0 || segment.rom % 4 != 0)
            return refuse(fmt::format("code at 0x{:08x} is not word aligned", segment.vram));
        GameSection section;
        section.rom = segment.rom;
        section.vram = segment.vram;
        section.size = segment.size;
        section.text_size = static_cast<std::uint32_t>(text_end);
        // The code section whose text holds the entry point is the resident one. The first
        // comparison keeps the subtraction from wrapping.
        section.resident = file->entry >= segment.vram && file->entry - segment.vram < section.text_size;
        section.name = section.resident ? "resident" : fmt::format("overlay_{:x}_{:x}", segment.rom, segment.vram);
        code.push_back(std::move(section));
        code_segments.push_back(si);
    }
    const auto residents = std::count_if(code.begin(), code.end(), [](const GameSection& s) { return s.resident; });
    // Later steps look up the resident section without handling its absence, and generate takes it
    // to be the first one, so exactly one must exist.
    if (residents != 1)
        return refuse(fmt::format("the entry point 0x{:08x} lies in {} code sections, not in one", file->entry,
                                  residents));

    // Functions: function symbols inside the code, each inside its own ELF section.
    for (const elf::Symbol& symbol : file->symbols) {
        // Section index 0 marks an undefined symbol, and the reserved indices near 0xFFFF lie
        // above the section count; neither gives code.
        if (symbol.type != elf::STT_FUNC || symbol.section == 0 || symbol.section >= file->sections.size()) continue;
        const std::size_t c = code_segment_of_section[symbol.section];
        // Sections outside the code kept their starting value, the number of segments, which is
        // never below the number of code sections, so one comparison filters them out.
        if (c >= code.size()) continue;
        const elf::SectionHeader& h = file->sections[symbol.section];
        GameSection& section = code[c];
        if (symbol.size == 0) return refuse(fmt::format("function {} has no size", symbol.name));
        // Whole words are needed because functions are later copied and addressed as 4-byte
        // instructions.
        if (symbol.value % 4 != 0 || symbol.size % 4 != 0)
            return refuse(fmt::format("function {} is not made of whole instructions", symbol.name));
        if (symbol.value < h.addr || std::uint64_t(symbol.value) + symbol.size > std::uint64_t(h.addr) + h.size)
            return refuse(fmt::format("function {} lies outside its section {}", symbol.name, h.name));
        section.functions.push_back(GameFunction{symbol.value, symbol.size, symbol.name});
    }
    for (GameSection& section : code) {
        auto& functions = section.functions;
        // The symbol breaks ties between aliases, so the name that sorts first is kept whatever
        // the order of the symbol table.
        std::sort(functions.begin(), functions.end(), [](const GameFunction& a, const GameFunction& b) {
            return a.vram != b.vram ? a.vram < b.vram : a.symbol < b.symbol;
        });
        // Aliases (several names of one function) count once.
        std::vector<GameFunction> kept;
        for (GameFunction& f : functions) {
            if (!kept.empty() && kept.back().vram == f.vram) {
                if (kept.back().size != f.size)
                    return refuse(fmt::format("functions {} and {} start together with different sizes",
                                              kept.back().symbol, f.symbol));
                // The dropped alias can still be named in a profile, since routine_address
                // searches the ELF symbols and not this list.
                continue;
            }
            // The list is sorted and what is kept has no overlaps, so comparing with the last kept
            // function is enough. A function at 0x80000400 of 0x20 bytes allows the next to start
            // at 0x80000420, not at 0x80000418.
            if (!kept.empty() && std::uint64_t(kept.back().vram) + kept.back().size > f.vram)
                return refuse(fmt::format("functions {} and {} overlap", kept.back().symbol, f.symbol));
            kept.push_back(std::move(f));
        }
        functions = std::move(kept);
        // generate writes one array of functions per section, and C++ does not allow an array
        // without elements.
        if (functions.empty()) return refuse(fmt::format("code section {} has no functions", section.name));
    }
    // This reference points into `code`, so it is used only before the partition below moves the
    // elements. The entry point must start a function, not merely lie in the text.
    const GameSection& resident = *std::find_if(code.begin(), code.end(), [](const GameSection& s) { return s.resident; });
    if (std::none_of(resident.functions.begin(), resident.functions.end(),
                     [&](const GameFunction& f) { return f.vram == file->entry; }))
        return refuse(fmt::format("no function starts at the entry point 0x{:08x}", file->entry));

    // generate finds the resident functions through the first section, so the resident one is
    // moved to the front; the overlays keep their program order.
    std::stable_partition(code.begin(), code.end(), [](const GameSection& s) { return s.resident; });
    std::set<std::string> names;
    // Profile rows select a section by its name and the generated files are named after it, so a
    // name must stand for one section.
    for (const GameSection& s : code)
        if (!names.insert(s.name).second) return refuse(fmt::format("two code sections are named {}", s.name));
    game.sections = std::move(code);
    GameRead out;
    out.game = std::move(game);
    return out;
}

namespace {

bool is_c_name(const std::string& name) {
    // The cast to unsigned char is needed because the character functions are undefined for
    // negative values other than EOF.
    return !name.empty() && (std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_') &&
           std::all_of(name.begin(), name.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

bool is_address(const std::string& text) {
    // At most eight digits may follow the prefix, so a later std::stoul neither throws nor yields
    // more than 32 bits. The prefix must be a lower-case 0x.
    return text.size() > 2 && text.size() <= 10 && text[0] == '0' && text[1] == 'x' &&
           std::all_of(text.begin() + 2, text.end(),
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

}  // namespace

// Reads one row per line and checks only its form; whether routines and sections exist is settled
// in generate, where the ELF is at hand. The first bad line ends the reading with its number and
// no rows are returned.
ProfileRead read_profile(std::string_view text) {
    ProfileRead out;
    std::vector<ProfileRow> rows;
    std::size_t line_number = 0;
    while (!text.empty()) {
        // Blank and comment lines are counted too, so the numbers in messages match the text.
        ++line_number;
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The rest of the text is cut off before the line is examined, so the loop moves forward
        // whatever the line holds. A last line without a newline is still read.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        // The mark starts a comment anywhere, even inside a word: "stub foo#bar" is read as "stub
        // foo".
        if (const std::size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
        std::vector<std::string> words;
        std::size_t i = 0;
        // Splits the line at spaces, tabs and carriage returns; counting the last as a separator
        // lets files with CRLF line ends parse the same way.
        while (i < line.size()) {
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
            const std::size_t start = i;
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
            if (i > start) words.emplace_back(line.substr(start, i - start));
        }
        if (words.empty()) continue;
        ProfileRow row;
        row.line = line_number;
        // This holds for stub and original rows. The two wrap kinds put a section in second place
        // and overwrite the routine with the third word.
        row.routine = words.size() > 1 ? words[1] : std::string();
        // Word counts are part of the match: a known keyword with too few or too many words falls
        // through to the message listing the valid forms.
        if (words[0] == "stub" && words.size() == 2) {
            row.kind = ProfileRow::Kind::Stub;
        } else if (words[0] == "original" && words.size() == 3) {
            row.kind = ProfileRow::Kind::Original;
            row.name = words[2];
            const bool identifier =
                !row.name.empty() && (std::isalpha(static_cast<unsigned char>(row.name[0])) || row.name[0] == '_') &&
                std::all_of(row.name.begin(), row.name.end(),
                            [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
            if (!identifier) {
                out.error = fmt::format("profile line {}: \"{}\" is not a C name", line_number, row.name);
                return out;
            }
        } else if (words[0] == "wrap_load" && words.size() == 5) {
            row.kind = ProfileRow::Kind::WrapLoad;
            row.section = words[1];
            row.routine = words[2];
            row.name = words[4];
            const std::string& data = words[3];
            const bool address = data.size() > 2 && data.size() <= 10 && data[0] == '0' && data[1] == 'x' &&
                                 std::all_of(data.begin() + 2, data.end(),
                                             [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
            if (!address) {
                out.error = fmt::format("profile line {}: \"{}\" is not a 32-bit address", line_number, data);
                return out;
            }
            // The check above leaves one to eight hexadecimal digits, so the conversion cannot
            // throw and its result fits 32 bits.
            row.data = static_cast<std::uint32_t>(std::stoul(data.substr(2), nullptr, 16));
            const bool identifier =
                (std::isalpha(static_cast<unsigned char>(row.name[0])) || row.name[0] == '_') &&
                std::all_of(row.name.begin(), row.name.end(),
                            [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
            if (!identifier) {
                out.error = fmt::format("profile line {}: \"{}\" is not a C name", line_number, row.name);
                return out;
            }
        } else if (words[0] == "wrap_calls" && words.size() >= 6) {
            row.kind = ProfileRow::Kind::WrapCalls;
            row.section = words[1];
            row.routine = words[2];
            row.name = words[3];
            row.wrapper = words[4];
            // Both names are written unquoted into the generated C, so both must have the form of
            // an identifier.
            for (const std::string* name : {&row.name, &row.wrapper}) {
                if (!is_c_name(*name)) {
                    out.error = fmt::format("profile line {}: \"{}\" is not a C name", line_number, *name);
                    return out;
                }
            }
            for (std::size_t w = 5; w < words.size(); ++w) {
                if (!is_address(words[w])) {
                    out.error = fmt::format("profile line {}: \"{}\" is not a 32-bit address", line_number, words[w]);
                    return out;
                }
                row.sites.push_back(static_cast<std::uint32_t>(std::stoul(words[w].substr(2), nullptr, 16)));
            }
        } else {
            out.error = fmt::format("profile line {}: expected \"stub <routine>\", \"original <routine> <name>\", "
                                    "\"wrap_load <section> <routine> <address> <name>\" or "
                                    "\"wrap_calls <section> <routine> <name> <wrapper> <site> ...\"",
                                    line_number);
            return out;
        }
        rows.push_back(std::move(row));
    }
    // The rows are handed over only after the whole text has been read, so an error never comes
    // with a partial list.
    out.rows = std::move(rows);
    return out;
}

namespace {

// The address a profile row names: a hexadecimal address or a function symbol.
bool routine_address(const ProfileRow& row, const elf::File& file, std::uint32_t& address, std::string& error) {
    const std::string& r = row.routine;
    // The 0x prefix decides the reading: 0x80001000 is taken as an address and anything else as a
    // symbol name. An address is not looked up here; generate checks that a function starts there.
    if (r.size() > 2 && r[0] == '0' && (r[1] == 'x' || r[1] == 'X')) {
        if (r.size() > 10 || !std::all_of(r.begin() + 2, r.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; })) {
            error = fmt::format("profile line {}: \"{}\" is not a 32-bit address", row.line, r);
            return false;
        }
        address = static_cast<std::uint32_t>(std::stoul(r.substr(2), nullptr, 16));
        return true;
    }
    // The first function symbol with this name decides. If several overlays define the same name,
    // giving the address instead removes the doubt.
    for (const elf::Symbol& symbol : file.symbols) {
        if (symbol.type == elf::STT_FUNC && symbol.name == r) {
            address = symbol.value;
            return true;
        }
    }
    error = fmt::format("profile line {}: the program has no function {}", row.line, r);
    return false;
}

std::vector<std::uint32_t> stored_words(const std::vector<std::uint8_t>& image, std::uint32_t rom, std::uint32_t size) {
    // The size must be a multiple of 4, or the copy would write past the vector; read_game makes
    // sure of that. The bytes are copied as they are, so every reader that decodes a word must
    // swap it first.
    std::vector<std::uint32_t> words(size / 4);
    std::memcpy(words.data(), image.data() + rom, size);
    return words;
}

// The translator's model of the game: one module section per code section,
// one function per game function, in game order.
Context make_context(const Game& game) {
    Context context;
    context.rom = game.image;
    // Calls are to go through the lookup, not straight to a C function. generate checks this at
    // its end by requiring the lists of static calls to be empty.
    context.use_lookup_for_all_function_calls = true;
    for (std::size_t s = 0; s < game.sections.size(); ++s) {
        const GameSection& section = game.sections[s];
        Section module_section;
        module_section.rom_addr = section.rom;
        module_section.ram_addr = section.vram;
        module_section.size = section.size;
        module_section.name = section.name;
        module_section.fixed_address = true;
        // Sections and their function lists are appended in step, so one index s selects the same
        // section in the game, in context.sections and in context.section_functions.
        context.sections.push_back(std::move(module_section));
        context.section_functions.emplace_back();
        for (const GameFunction& f : section.functions) {
            Function function;
            function.vram = f.vram;
            // The distance from the section start is the same in memory and in the image: with a
            // section at 0x80000400 and image offset 0x1000, a function at 0x80000440 has its
            // words at 0x1040.
            function.rom = section.rom + (f.vram - section.vram);
            function.words = stored_words(game.image, function.rom, f.size);
            function.name = function_name(section, f.vram);
            function.section_index = static_cast<std::uint16_t>(s);
            context.section_functions.back().push_back(context.functions.size());
            // One address maps to a list because overlays that share memory can each have a
            // function there.
            context.functions_by_vram[f.vram].push_back(context.functions.size());
            context.functions.push_back(std::move(function));
        }
    }
    return context;
}

// Finds the jump tables a function reads and gives them as byte ranges from the section start, end
// excluded, sorted and merged. The tables come from the translator's own analysis; if that fails,
// its collected messages become the error.
bool jump_table_ranges(const Context& context, const Function& function, const GameSection& section,
                       std::vector<std::pair<std::uint32_t, std::uint32_t>>& ranges, std::string& error) {
    std::vector<mips::Instruction> instructions;
    instructions.reserve(function.words.size());
    for (std::size_t i = 0; i < function.words.size(); ++i)
        instructions.emplace_back(__builtin_bswap32(function.words[i]), function.vram + 4 * std::uint32_t(i));
    FunctionStats stats;
    DiagnosticsCollector messages;
    if (!analyze_function(context, function, instructions, stats, messages.sink())) {
        error = messages.text();
        return false;
    }
    for (const JumpTable& table : stats.jump_tables) {
        // If the table lies below the section this subtraction wraps, but the comparison of the
        // addresses below then refuses it before the value is used.
        const std::uint64_t start = std::uint64_t(table.vram) - section.vram;
        // Each table entry is a 4-byte word, so a table of 5 entries at offset 0x100 covers 0x100
        // to 0x114.
        const std::uint64_t end = start + 4 * std::uint64_t(table.entries.size());
        if (table.vram < section.vram || end > section.size) {
            error = fmt::format("the jump table at 0x{:08X} of {} lies outside its section", table.vram, function.name);
            return false;
        }
        ranges.emplace_back(std::uint32_t(start), std::uint32_t(end));
    }
    std::sort(ranges.begin(), ranges.end());
    std::vector<std::pair<std::uint32_t, std::uint32_t>> merged;
    for (const auto& range : ranges) {
        // Ranges that only touch are joined as well: 0x100 to 0x120 and 0x120 to 0x130 become
        // 0x100 to 0x130. Sorting beforehand makes the last merged range the only candidate.
        if (!merged.empty() && range.first <= merged.back().second)
            merged.back().second = std::max(merged.back().second, range.second);
        else
            merged.push_back(range);
    }
    ranges = std::move(merged);
    return true;
}

}  // namespace

namespace {

// The instruction indices of a function's single-precision loads of `data`:
// a straight-line scan that knows a register's value from lui and addiu and
// forgets it at a branch target, a call, or any other write of the register.
// Each load's index + 1 is where the native call goes.
// The instruction indices of the calls at `sites` (each a jal, or a jalr
// linking to ra, of the function); false, saying why, when a site is not one.
bool call_sites(const Function& function, const std::vector<std::uint32_t>& sites, std::vector<std::size_t>& calls,
                std::string& why) {
    for (const std::uint32_t site : sites) {
        // The offset may wrap for a site below the function, so the next line compares the
        // addresses first. For a function at 0x80001000, site 0x80001010 gives offset 0x10 and
        // instruction index 4.
        const std::uint32_t offset = site - function.vram;
        if (site < function.vram || offset % 4 != 0 || offset / 4 >= function.words.size()) {
            why = fmt::format("0x{:08X} is not in {}", site, function.name);
            return false;
        }
        std::uint32_t word = function.words[offset / 4];
        // Reverses the four bytes of the stored word: the image bytes 0C 00 01 00 load as
        // 0x0001000C on a little-endian host and become 0x0C000100, a jal.
        word = (word >> 24) | ((word >> 8) & 0xFF00u) | ((word << 8) & 0xFF0000u) | (word << 24);
        const mips::Instruction instr(word, site);
        const bool call = instr.id() == mips::InstrId::jal || (instr.id() == mips::InstrId::jalr && instr.rd() == 31);
        if (!call) {
            why = fmt::format("the instruction at 0x{:08X} is not a call", site);
            return false;
        }
        // The calls become keys of a map in generate, where a repeated site would vanish silently;
        // here it is reported instead.
        if (std::find(calls.begin(), calls.end(), offset / 4) != calls.end()) {
            why = fmt::format("0x{:08X} is given twice", site);
            return false;
        }
        calls.push_back(offset / 4);
    }
    return true;
}

// Walks the function once in address order, keeping the constant each general register is known to
// hold, and collects the index after each lwc1 whose address works out to `data`. Unlike
// call_sites, a false result here stops the whole generation.
bool wrapped_loads(const Function& function, std::uint32_t data, std::vector<std::size_t>& loads, std::string& why) {
    std::vector<mips::Instruction> instructions;
    instructions.reserve(function.words.size());
    for (std::size_t i = 0; i < function.words.size(); ++i) {
        std::uint32_t word = function.words[i];
        word = (word >> 24) | ((word >> 8) & 0xFF00u) | ((word << 8) & 0xFF0000u) | (word << 24);
        instructions.emplace_back(word, function.vram + 4 * static_cast<std::uint32_t>(i));
    }
    // The targets are gathered before the walk because a backward branch comes after the
    // instruction it leads to.
    std::set<std::uint32_t> targets;
    for (const mips::Instruction& instr : instructions)
        if (instr.is_branch()) targets.insert(instr.branch_target());
    std::array<std::optional<std::uint32_t>, 32> known{};
    for (std::size_t i = 0; i < instructions.size(); ++i) {
        const mips::Instruction& instr = instructions[i];
        // Another path can arrive here with different register values, so nothing learned on the
        // way down still holds.
        if (targets.count(instr.vram()) != 0) known.fill(std::nullopt);
        const mips::InstrId id = instr.id();
        // The offset is signed and the sum wraps in 32 bits: lui with 0x8005 gives 0x80050000, and
        // an offset of -0x1000 then reaches 0x8004F000.
        if (id == mips::InstrId::lwc1 && known[instr.rs()] &&
            *known[instr.rs()] + static_cast<std::uint32_t>(instr.simm16()) == data) {
            // The native call is placed at the next instruction. That place must exist and must be
            // reached only by way of this load: at a branch target the call would also run on
            // paths that never loaded the value.
            const bool in_delay_slot = i > 0 && instructions[i - 1].has_delay_slot();
            if (in_delay_slot || i + 1 >= instructions.size() || targets.count(instr.vram() + 4) != 0) {
                why = fmt::format("the load at 0x{:08X} is in a delay slot or before a branch target", instr.vram());
                return false;
            }
            loads.push_back(i + 1);
        }
        if (id == mips::InstrId::lui) {
            known[instr.rt()] = std::uint32_t(instr.imm16()) << 16;
        } else if (id == mips::InstrId::addiu && known[instr.rs()]) {
            // The source is read before the destination is set, so an addiu that adds to its own
            // register works. An addiu from an unknown register falls to the last branch, which
            // forgets the destination.
            known[instr.rt()] = *known[instr.rs()] + static_cast<std::uint32_t>(instr.simm16());
        } else if (id == mips::InstrId::jal || id == mips::InstrId::jalr) {
            known.fill(std::nullopt);
        } else {
            if (instr.writes_rt()) known[instr.rt()].reset();
            if (instr.writes_rd()) known[instr.rd()].reset();
        }
        // Register 0 reads as zero whatever was written to it, so its value is put back after each
        // instruction, including those that cleared everything.
        known[0] = 0;
    }
    return true;
}

}  // namespace

// Lists the jump table ranges of every function, without a profile, so functions that a stub would
// replace are included. The result follows the order of the game's sections and functions, and is
// filled in only when all of them succeeded.
DependencyRead function_dependencies(const Game& game) {
    DependencyRead out;
    const Context context = make_context(game);
    std::vector<std::vector<FunctionDependencies>> sections(game.sections.size());
    for (std::size_t s = 0; s < game.sections.size(); ++s) {
        for (std::size_t index : context.section_functions[s]) {
            const Function& function = context.functions[index];
            FunctionDependencies deps;
            deps.vram = function.vram;
            if (!jump_table_ranges(context, function, game.sections[s], deps.ranges, out.error)) return out;
            sections[s].push_back(std::move(deps));
        }
    }
    out.sections = std::move(sections);
    return out;
}

// Applies the whole profile first and writes code afterwards, so a stub or a hook takes effect
// wherever its row stands. The ELF bytes serve only to resolve routine names and should be those
// the game was read from. Conditions that merely skip a copy end up in the notes; the others set
// the error and return no files.
Generation generate(const Game& game, std::span<const std::uint8_t> elf_bytes, const std::vector<ProfileRow>& profile) {
    Generation out;
    std::string error;
    const std::optional<elf::File> file = elf::parse(elf_bytes, error);
    if (!file) {
        out.error = error;
        return out;
    }
    Context context = make_context(game);

    // The profile: stubs replace resident functions, originals add copies.
    std::set<std::uint32_t> stubs;
    std::vector<std::pair<std::size_t, std::string>> originals;  // function index, C name
    // Shared by the original and wrap_calls rows, because both create C functions with global
    // names.
    std::set<std::string> original_names;
    std::vector<Function> wrapped;  // copies whose calls go through wrappers
    DiagnosticsCollector notes;
    for (const ProfileRow& row : profile) {
        std::uint32_t address = 0;
        if (!routine_address(row, *file, address, out.error)) return out;
        if (row.kind == ProfileRow::Kind::WrapCalls) {
            // The function count stands for "not found". The search stays within the named section
            // because another overlay may have a function at the same address.
            std::size_t index = context.functions.size();
            for (std::size_t s = 0; s < game.sections.size(); ++s) {
                if (game.sections[s].name != row.section) continue;
                for (std::size_t i : context.section_functions[s])
                    if (context.functions[i].vram == address) index = i;
            }
            if (index == context.functions.size()) {
                out.error = fmt::format("profile line {}: no function of {} starts at 0x{:08X}", row.line, row.section,
                                        address);
                return out;
            }
            // The name is taken before the sites are checked, so it stays reserved even if this
            // copy is then skipped.
            if (!original_names.insert(row.name).second) {
                out.error = fmt::format("profile line {}: the name {} is given twice", row.line, row.name);
                return out;
            }
            std::vector<std::size_t> calls;
            std::string why;
            // Sites that do not fit cost only this copy: the reason goes to the notes and the
            // game's own function is still translated.
            if (!call_sites(context.functions[index], row.sites, calls, why)) {
                notes.messages.push_back(
                    fmt::format("profile line {}: {} gets no copy: {}\n", row.line, context.functions[index].name, why));
                continue;
            }
            // The copy is made at this row, so it carries the load hooks set by earlier wrap_load
            // rows but not those of later ones. The copies for original rows are made after the
            // whole profile and carry them all.
            Function copy = context.functions[index];
            copy.name = row.name;
            // The keys are instruction indices, not addresses, and every entry of one copy names
            // the same wrapper.
            for (const std::size_t call : calls) copy.call_wrappers[static_cast<std::int32_t>(call)] = row.wrapper;
            wrapped.push_back(std::move(copy));
            continue;
        }
        if (row.kind == ProfileRow::Kind::WrapLoad) {
            std::size_t index = context.functions.size();
            for (std::size_t s = 0; s < game.sections.size(); ++s) {
                if (game.sections[s].name != row.section) continue;
                for (std::size_t i : context.section_functions[s])
                    if (context.functions[i].vram == address) index = i;
            }
            if (index == context.functions.size()) {
                out.error = fmt::format("profile line {}: no function of {} starts at 0x{:08X}", row.line, row.section,
                                        address);
                return out;
            }
            // A reference, since the hooks are added to the game's function itself and not to a
            // copy.
            Function& function = context.functions[index];
            std::vector<std::size_t> loads;
            std::string why;
            if (!wrapped_loads(function, row.data, loads, why)) {
                out.error = fmt::format("profile line {}: {}: {}", row.line, function.name, why);
                return out;
            }
            if (loads.empty()) {
                out.error = fmt::format("profile line {}: {} has no single-precision load of 0x{:08X}", row.line,
                                        function.name, row.data);
                return out;
            }
            for (std::size_t next : loads) {
                // `next` is the place of the hook, so the load itself is one word earlier; its ft
                // field tells which register to pass on.
                std::uint32_t word = function.words[next - 1];
                word = (word >> 24) | ((word >> 8) & 0xFF00u) | ((word << 8) & 0xFF0000u) | (word << 24);
                const int reg = mips::Instruction(word, 0).ft();
                // Chooses the C expression for the register's 32 bits: register 12 gives
                // ctx->f12.u32l and register 13 gives ctx->f_odd[(13 - 1) * 2].
                const std::string slot = reg & 1 ? fmt::format("ctx->f_odd[({} - 1) * 2]", reg)
                                                 : fmt::format("ctx->f{}.u32l", reg);
                // The hook passes the loaded value through the native function and stores the
                // result in the same register. The union carries the bits over without a numeric
                // conversion, and the local extern declaration spares a header. A second row for
                // the same load replaces the first hook.
                function.function_hooks[static_cast<std::int32_t>(next)] = fmt::format(
                    "{{ extern float {0}(float); union {{ uint32_t u; float f; }} m_; m_.u = {1}; "
                    "m_.f = {0}(m_.f); {1} = m_.u; }}",
                    row.name, slot);
            }
            continue;
        }
        std::size_t index = context.functions.size();
        // Stub and original rows name no section; they search the first one, which read_game made
        // the resident section.
        for (std::size_t i : context.section_functions.front())
            if (context.functions[i].vram == address) index = i;
        if (index == context.functions.size()) {
            out.error = fmt::format("profile line {}: no resident function starts at 0x{:08X}", row.line, address);
            return out;
        }
        if (row.kind == ProfileRow::Kind::Stub) {
            stubs.insert(address);
        } else {
            if (!original_names.insert(row.name).second) {
                out.error = fmt::format("profile line {}: the name {} is given twice", row.line, row.name);
                return out;
            }
            // The index is kept rather than a reference, because the function list grows when the
            // copies are appended. A routine may have both a stub row and an original row: its
            // translation then exists only under the given name.
            originals.emplace_back(index, row.name);
        }
    }

    std::vector<GeneratedFile> files;
    std::vector<std::vector<std::uint32_t>> statics(context.sections.size());
    // Translates one function into the given stream. On failure the error includes the notes
    // gathered so far, since the translator reports its reasons there.
    auto translate = [&](std::size_t index, std::ostringstream& code) {
        if (!recompile_function(context, index, code, statics, false, notes.sink())) {
            out.error = fmt::format("{} cannot be translated:\n{}", context.functions[index].name, notes.text());
            return false;
        }
        code << "\n";
        return true;
    };
    const char* header = "/* Translated game code, written by the game-generation tool. Not edited by hand. */\n"
                         "#include \"recompiler/translated_code.h\"\n\n";

    // Dependencies and table rows, section by section.
    std::ostringstream table;
    table << "// The registration of the translated game's code sections, written by the\n"
             "// game-generation tool. Not edited by hand.\n"
             "#include <cstdint>\n\n"
             "#include \"kesvara/section_registry.hpp\"\n\n"
             "extern \"C\" {\n";
    // At this point the context holds only the game's functions, so the renamed copies are not
    // declared. Stubbed functions are declared too and must be defined by the port.
    for (const Function& function : context.functions)
        table << fmt::format("void {}(uint8_t* rdram, guest_context* ctx);\n", function.name);
    table << "}\n\nnamespace kesvara {\nnamespace {\n\n";

    // The section rows are collected apart because they refer to the function arrays and must come
    // after all of them in the table.
    std::ostringstream rows;
    for (std::size_t s = 0; s < game.sections.size(); ++s) {
        const GameSection& section = game.sections[s];
        const auto& indices = context.section_functions[s];
        // Buffered so that the dependency arrays, written straight to the table in the loop, come
        // before the function array that names them.
        std::ostringstream functions;
        functions << fmt::format("const GeneratedFunction functions_{}[] = {{\n", s);
        for (std::size_t k = 0; k < indices.size(); ++k) {
            const Function& function = context.functions[indices[k]];
            // Stubs are recorded by address alone, so the resident test keeps an overlay function
            // at the same address from being replaced.
            const bool stubbed = section.resident && stubs.count(function.vram) != 0;
            std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
            if (!stubbed && !jump_table_ranges(context, function, section, ranges, out.error)) return out;
            std::string dependencies = "nullptr, 0";
            if (!ranges.empty()) {
                table << fmt::format("const GeneratedDependency dependencies_{}_{}[] = {{", s, k);
                for (const auto& range : ranges) table << fmt::format("{{0x{:X}u, 0x{:X}u}}, ", range.first, range.second);
                table << "};\n";
                dependencies = fmt::format("dependencies_{}_{}, {}", s, k, ranges.size());
            }
            // Each row gives the offset in the section, the size in bytes, the C function and its
            // ranges: a function of 16 words at 0x80000440 in a section at 0x80000400 starts with
            // 0x40u, 0x40u.
            functions << fmt::format("    {{0x{:X}u, 0x{:X}u, {}, {}}},\n", function.vram - section.vram,
                                     4 * function.words.size(), function.name, dependencies);
        }
        functions << "};\n";
        table << functions.str();
        rows << fmt::format("    {{\"{}\", 0x{:X}u, 0x{:X}u, 0x{:X}u, 0x{:X}u, functions_{}, {}}},\n", section.name,
                            section.rom, section.vram, section.size, section.text_size, s, indices.size());

        // The section's C, in files of at most functions_per_file functions.
        const std::size_t pieces = (indices.size() + functions_per_file - 1) / functions_per_file;
        for (std::size_t piece = 0; piece < pieces; ++piece) {
            std::ostringstream code;
            code << header;
            const std::size_t end = std::min(indices.size(), (piece + 1) * functions_per_file);
            for (std::size_t k = piece * functions_per_file; k < end; ++k) {
                const Function& function = context.functions[indices[k]];
                // A stubbed function leaves only a comment, so the definition the port supplies
                // does not clash with a second one. It still counts towards the size of its file.
                if (section.resident && stubs.count(function.vram) != 0) {
                    code << fmt::format("/* {}: the port's stub stands here. */\n\n", function.name);
                    continue;
                }
                if (!translate(indices[k], code)) return out;
            }
            // A section that fits one file is named plainly, such as resident.c; a larger one is
            // numbered from resident_0.c.
            files.push_back(GeneratedFile{pieces == 1 ? section.name + ".c" : fmt::format("{}_{}.c", section.name, piece),
                                          code.str()});
        }
    }
    if (!originals.empty()) {
        std::ostringstream code;
        code << header;
        for (const auto& [index, name] : originals) {
            Function copy = context.functions[index];
            copy.name = name;
            const std::size_t copy_index = context.functions.size();
            // Appending may move the list, so the copy is complete before this and is addressed by
            // its index afterwards. It is in no section's function list and therefore gets no
            // registration row.
            context.functions.push_back(std::move(copy));
            if (!translate(copy_index, code)) return out;
        }
        files.push_back(GeneratedFile{"originals.c", code.str()});
    }
    if (!wrapped.empty()) {
        std::ostringstream code;
        code << header;
        // Each copy is moved into the context, so whatever is needed from it, its wrapper, its
        // register sites and its name, is read out first.
        for (Function& copy : wrapped) {
            code << fmt::format("void {}(uint8_t* rdram, guest_context* ctx, uint32_t site, uint32_t callee);\n\n",
                                copy.call_wrappers.begin()->second);
            // The wrapped calls through a register, in address order: the
            // wrapper tells them apart by their site alone.
            std::vector<std::uint32_t> register_sites;
            for (const auto& [index, wrapper] : copy.call_wrappers) {
                std::uint32_t word = copy.words[static_cast<std::size_t>(index)];
                word = (word >> 24) | ((word >> 8) & 0xFF00u) | ((word << 8) & 0xFF0000u) | (word << 24);
                const std::uint32_t site = copy.vram + 4 * static_cast<std::uint32_t>(index);
                // Only calls through a register are listed; for a jal the destination is fixed in
                // the instruction.
                if (mips::Instruction(word, site).id() == mips::InstrId::jalr) register_sites.push_back(site);
            }
            std::sort(register_sites.begin(), register_sites.end());
            const std::string name = copy.name;
            const std::size_t copy_index = context.functions.size();
            context.functions.push_back(std::move(copy));
            if (!translate(copy_index, code)) return out;
            // C has no empty arrays, so a copy without register calls gets one element holding 0,
            // and the count of 0 written next to it tells users to ignore that element.
            code << fmt::format("\nconst uint32_t {}_register_sites[{}] = {{", name,
                                std::max<std::size_t>(register_sites.size(), 1));
            for (std::size_t i = 0; i < register_sites.size(); ++i)
                code << fmt::format("{}0x{:08X}u", i == 0 ? "" : ", ", register_sites[i]);
            code << fmt::format("{}}};\nconst uint32_t {}_register_site_count = {};\n\n",
                                register_sites.empty() ? "0" : "", name, register_sites.size());
        }
        files.push_back(GeneratedFile{"wrapped_calls.c", code.str()});
    }
    // Checked after all translation, copies included: an address in one of these lists would be a
    // call that bypassed the lookup, and so the whole result is refused.
    for (const auto& list : statics) {
        if (!list.empty()) {
            out.error = fmt::format("a call to 0x{:08X} was not translated through the lookup", list.front());
            return out;
        }
    }

    // The rows stand in game order, so the resident section is the first one registered.
    table << "\nconst GeneratedSection sections[] = {\n" << rows.str() << "};\n\n";
    table << "}  // namespace\n\n"
             "const GeneratedSections& generated_sections() {\n"
             "    static const GeneratedSections all{sections, "
          << game.sections.size()
          << "};\n"
             "    return all;\n"
             "}\n\n"
             "}  // namespace kesvara\n";
    files.push_back(GeneratedFile{"sections.cpp", table.str()});

    std::string sources = "# The translated game's sources, written by the game-generation tool.\n"
                          "set(KESVARA_GENERATED_SOURCES\n";
    // Lists what has been collected up to here, sections.cpp included; the CMake file is appended
    // afterwards and so does not name itself.
    for (const GeneratedFile& f : files) sources += fmt::format("    ${{CMAKE_CURRENT_LIST_DIR}}/{}\n", f.name);
    sources += ")\n";
    files.push_back(GeneratedFile{"sources.cmake", std::move(sources)});

    out.notes = std::move(notes.messages);
    out.files = std::move(files);
    return out;
}

}  // namespace recompiler::gamegen

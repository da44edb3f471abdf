// Reader and writer of the mod symbol file, version 1. Every field is a
// little-endian 32-bit word; records follow each other without gaps.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

#include "recompiler/context.hpp"
#include "report.hpp"

namespace recompiler {

namespace {

// Exactly eight bytes with no terminating zero, so it must be compared and copied by size and not
// as a C string.
constexpr char magic[8] = {'M', 'O', 'D', 'S', 'Y', 'M', 'T', 'B'};
// These sizes are in bytes and are shared knowledge between parse_v1() and symbols_to_bin_v1():
// the reader checks and skips by them, while the writer emits the same number of words one by one.
// A section record is seven words, hence 28. Adding a word to a record means changing the
// constant, the reader and the writer together.
constexpr std::size_t header_size = 52;
constexpr std::size_t section_record_size = 28;
constexpr std::size_t function_record_size = 8;
constexpr std::size_t reloc_record_size = 16;
constexpr std::size_t dependency_record_size = 12;
constexpr std::size_t import_record_size = 12;
constexpr std::size_t dependency_event_record_size = 12;
constexpr std::size_t replacement_record_size = 16;
constexpr std::size_t export_record_size = 12;
constexpr std::size_t callback_record_size = 8;
constexpr std::size_t event_record_size = 8;
constexpr std::size_t hook_record_size = 16;

// The last word of a relocation record says what it points to. Both special values also have the
// top bit set, so they must be tested before target_local. A local target carries its section
// index in the low bits, as in 0x80000002 for section 2, and a value with the top bit clear is the
// ROM address of a base section.
constexpr std::uint32_t target_import = 0xFFFFFFFEu;
constexpr std::uint32_t target_event = 0xFFFFFFFDu;
constexpr std::uint32_t target_local = 0x80000000u;
constexpr std::uint8_t reloc_data_word = 2;  // R_MIPS_32

// Documents the layout and serves check_magic(). The counts themselves are read by byte offset in
// parse_v1(), so a change to the order of the fields must be repeated there and in the writer.
struct FileHeader {
    char magic[8];
    std::uint32_t version;
    std::uint32_t num_sections;
    std::uint32_t num_dependencies;
    std::uint32_t num_imports;
    std::uint32_t num_dependency_events;
    std::uint32_t num_replacements;
    std::uint32_t num_exports;
    std::uint32_t num_callbacks;
    std::uint32_t num_events;
    std::uint32_t num_hooks;
    std::uint32_t string_data_size;
};
// Eight bytes of magic and eleven words make 52. Padding inserted by the compiler would break
// this.
static_assert(sizeof(FileHeader) == header_size);

// Puts the value together byte by byte, so neither the host's byte order nor the alignment of p
// matters: the bytes 34 12 00 80 give 0x80001234. The casts come before the shifts because a byte
// promoted to a signed int could be shifted into its sign bit. The caller must ensure that four
// bytes are there.
std::uint32_t read_u32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// Reads eight bytes, so the caller must have checked the file's size first.
bool check_magic(const FileHeader* header) { return std::memcmp(header->magic, magic, sizeof(magic)) == 0; }

// Appends the characters alone, with neither length nor terminator. The record that refers to the
// string has to carry its size.
void vec_put(std::vector<std::uint8_t>& vec, const std::string& str) { vec.insert(vec.end(), str.begin(), str.end()); }

// Lowest byte first, the counterpart of read_u32().
void vec_put_u32(std::vector<std::uint8_t>& vec, std::uint32_t value) {
    for (int i = 0; i < 4; i++) vec.push_back(std::uint8_t(value >> (8 * i)));
}

// A read cursor over the whole file. Groups of records are checked as a whole
// before any of them is read or any list is sized from their count.
class Cursor {
public:
    explicit Cursor(std::span<const std::uint8_t> file) : file_(file) {}

    // Tells whether count records fit after `extra` bytes that are still to be read before them.
    // Dividing the room instead of multiplying the count avoids overflow. With 100 bytes left, 16
    // extra and records of 28, the room is 84 bytes: 3 records fit and 4 do not. The position must
    // not lie beyond the end, or the subtraction would wrap.
    bool fits(std::uint64_t count, std::size_t record_size, std::uint64_t extra = 0) const {
        const std::uint64_t remaining = file_.size() - pos_;
        return extra <= remaining && count <= (remaining - extra) / record_size;
    }
    // The offset counts from the start of the current record, and nothing is checked here. A call
    // to fits() must have covered the record, and skip() may follow only after its last word has
    // been read.
    std::uint32_t word(std::size_t record_offset) const { return read_u32(file_.data() + pos_ + record_offset); }
    void skip(std::size_t bytes) { pos_ += bytes; }
    std::size_t pos() const { return pos_; }
    std::size_t size() const { return file_.size(); }

private:
    std::span<const std::uint8_t> file_;
    std::size_t pos_ = 0;
};

// A view of the name bytes shared by all records. It owns neither the bytes nor the diagnostics,
// so both must outlive it.
class StringData {
public:
    StringData(const std::uint8_t* data, std::uint32_t size, const Diagnostics& diagnostics)
        : data_(data), size_(size), diagnostics(diagnostics) {}
    // The name of record `index` of a kind (`what`), or nothing after a
    // message when it does not lie inside the string data.
    std::optional<std::string> name(const char* what, std::size_t index, std::uint32_t start,
                                    std::uint32_t size) const {
        // The sum is formed in 64 bits: a start of 0xFFFFFFFF with size 2 would wrap to 1 in 32
        // bits and pass. An empty name may start right at the end of the data.
        if (std::uint64_t(start) + std::uint64_t(size) > size_) {
            report_printf(diagnostics,
                          "%s %zu has a name start of %u and size of %u, which extend beyond the string data's total "
                          "size of %zu\n",
                          what, index, start, size, std::size_t(size_));
            return std::nullopt;
        }
        // The result is a copy of exactly `size` characters, so it does not depend on the file's
        // buffer.
        return std::string(reinterpret_cast<const char*>(data_) + start, size);
    }

private:
    const std::uint8_t* data_;
    std::uint32_t size_;
    const Diagnostics& diagnostics;
};

// Reads the version-1 body. `word_counts` receives the number of code words of
// each function; the words themselves are copied once the binary's bounds are known.
bool parse_v1(std::span<const std::uint8_t> file,
              const std::unordered_map<std::uint32_t, std::uint16_t>& sections_by_vrom, Context& out,
              std::vector<std::uint32_t>& word_counts, const Diagnostics& diagnostics) {
    // On failure `out` is left half filled, and parse_mod_symbols() clears it. Some failures
    // return without a message, such as a header that is too short.
    if (file.size() < header_size) return false;
    const std::uint8_t* base = file.data();
    // The offsets follow FileHeader. The magic takes bytes 0 to 7 and the version word at 8 was
    // already checked by the caller, so the counts begin at 12.
    const std::uint32_t num_sections = read_u32(base + 12);
    const std::uint32_t num_dependencies = read_u32(base + 16);
    const std::uint32_t num_imports = read_u32(base + 20);
    const std::uint32_t num_dependency_events = read_u32(base + 24);
    const std::uint32_t num_replacements = read_u32(base + 28);
    const std::uint32_t num_exports = read_u32(base + 32);
    const std::uint32_t num_callbacks = read_u32(base + 36);
    const std::uint32_t num_events = read_u32(base + 40);
    const std::uint32_t num_hooks = read_u32(base + 44);
    const std::uint32_t string_data_size = read_u32(base + 48);

    // The header is 52 bytes long, so string data in multiples of 4 keeps the records behind it at
    // word offsets from the start of the file. The writer pads to match.
    if (string_data_size % 4 != 0) {
        report_printf(diagnostics, "String data size of %zu is not a multiple of 4\n", std::size_t(string_data_size));
        return false;
    }
    // The size check at the top keeps this subtraction from wrapping.
    if (file.size() - header_size < string_data_size) return false;
    const StringData strings(base + header_size, string_data_size, diagnostics);

    Cursor cur(file);
    // The strings lie between the header and the records, so the records start right after them.
    cur.skip(header_size + string_data_size);

    // Sections, each followed by its functions and relocations.
    if (!cur.fits(num_sections, section_record_size)) return false;
    // The check before this bounds the allocation by the size of the file, whatever count the
    // header claims.
    out.sections.resize(num_sections);
    for (std::size_t i = 0; i < num_sections; i++) {
        // The check before the loop counted section records only. Functions and relocations of
        // earlier sections have used up bytes since then, so each record needs its own check.
        if (!cur.fits(1, section_record_size)) return false;
        Section& section = out.sections[i];
        const std::uint32_t flags = cur.word(0);
        section.rom_addr = cur.word(4);
        section.ram_addr = cur.word(8);
        section.size = cur.word(12);
        section.bss_size = cur.word(16);
        const std::uint32_t num_funcs = cur.word(20);
        const std::uint32_t num_relocs = cur.word(24);
        cur.skip(section_record_size);
        // The file stores no section names, so one is made from the index, for example
        // mod_section_0.
        section.name = "mod_section_" + std::to_string(i);
        section.relocatable = true;
        section.fixed_address = (flags & 1) != 0;
        section.globally_loaded = (flags & 2) != 0;
        // Together with the next check, this accepts only sections with both flags or with
        // neither, so the low two bits of the flags word must be 0 or 3. The other bits are not
        // looked at.
        if (section.globally_loaded && !section.fixed_address) {
            report(diagnostics, "A globally loaded section must have a fixed address\n");
            return false;
        }
        if (section.fixed_address && !section.globally_loaded) {
            report(diagnostics, "Fixed address sections that aren't globally loaded aren't currently supported\n");
            return false;
        }
        if (!cur.fits(num_funcs, function_record_size)) {
            report_printf(diagnostics, "Failed to read funcs (count: %d)\n", static_cast<int>(num_funcs));
            return false;
        }
        // The cursor still stands before the functions, so their bytes are set aside as `extra`.
        // The product is formed in 64 bits because a 32-bit count times 8 could overflow.
        if (!cur.fits(num_relocs, reloc_record_size, std::uint64_t(num_funcs) * function_record_size)) {
            report_printf(diagnostics, "Failed to read relocs (count: %d)\n", static_cast<int>(num_relocs));
            return false;
        }

        for (std::size_t j = 0; j < num_funcs; j++) {
            const std::uint32_t offset = cur.word(0);
            const std::uint32_t size = cur.word(4);
            cur.skip(function_record_size);
            // The sum has to be aligned, not the offset alone: a ROM address of 0x1002 with offset
            // 2 gives 0x1004 and passes.
            if ((section.rom_addr + offset) % 4 != 0) {
                report_printf(diagnostics, "Function %zu in section %zu file offset is not a multiple of 4\n", j, i);
                return false;
            }
            if (size % 4 != 0) {
                report_printf(diagnostics, "Function %zu in section %zu size is not a multiple of 4\n", j, i);
                return false;
            }
            // Functions of all sections go into one list in file order, and exports and callbacks
            // refer to them by their position in it.
            Function& func = out.functions.emplace_back();
            func.vram = section.ram_addr + offset;
            func.rom = section.rom_addr + offset;
            func.section_index = static_cast<std::uint16_t>(i);
            // Must grow in step with out.functions, since the caller pairs the two lists by index
            // to copy the code.
            word_counts.push_back(size / 4);
            // Each address holds a list of indices, because functions of different sections may
            // share an address.
            out.functions_by_vram[func.vram].push_back(out.functions.size() - 1);
        }

        section.relocs.resize(num_relocs);
        for (std::size_t k = 0; k < num_relocs; k++) {
            Reloc& reloc = section.relocs[k];
            const std::uint32_t offset = cur.word(0);
            const std::uint32_t target = cur.word(12);
            reloc.address = section.ram_addr + offset;
            reloc.type = static_cast<std::uint8_t>(cur.word(4) & 0xFF);
            // These two values also have the top bit set, so the test must come before the one for
            // local targets. For them the third word is a symbol index, while for the other kinds
            // it is an offset in the target section.
            if (target == target_import || target == target_event) {
                reloc.target_section = target == target_import ? SectionImport : SectionEvent;
                reloc.reference_symbol = true;
                reloc.symbol_index = cur.word(8);
                reloc.target_section_offset = 0;
            } else if (target & target_local) {
                // Only the low 16 bits name the section: 0x80000002 gives 2.
                const std::uint32_t n = target & 0xFFFF;
                if (n >= num_sections) {
                    report_printf(diagnostics,
                                  "Reloc %zu in section %zu references local section %u, but only %zu exist\n",
                                  k, i, n, std::size_t(num_sections));
                    return false;
                }
                reloc.target_section = static_cast<std::uint16_t>(n);
                reloc.reference_symbol = false;
                reloc.target_section_offset = cur.word(8);
                reloc.symbol_index = 0;
            } else {
                // Any other target is the ROM address of a section in the base program, which the
                // caller's map turns into that section's index.
                const auto found = sections_by_vrom.find(target);
                if (found == sections_by_vrom.end()) {
                    report_printf(diagnostics,
                                  "Reloc %zu in section %zu has a target section vrom (%08X) that doesn't match any "
                                  "original section\n",
                                  k, i, target);
                    return false;
                }
                reloc.target_section = found->second;
                reloc.reference_symbol = true;
                reloc.target_section_offset = cur.word(8);
                reloc.symbol_index = 0;
            }
            // A relocation on an instruction outside every function is never
            // translated, but a 32-bit data word pointing into the module is
            // rewritten where it lies when the mod is placed: it must lie inside the
            // section's bytes.
            if (reloc.type == reloc_data_word && !reloc.reference_symbol && std::uint64_t(offset) + 4 > section.size) {
                report_printf(diagnostics,
                              "Reloc %zu in section %zu is a data word at offset 0x%08X, outside the section's size "
                              "of 0x%08X\n",
                              k, i, offset, section.size);
                return false;
            }
            // Comes last because each word() above is relative to the start of this record.
            cur.skip(reloc_record_size);
        }
        // The recompiler walks relocations with a cursor in address order.
        std::stable_sort(section.relocs.begin(), section.relocs.end(),
                         [](const Reloc& a, const Reloc& b) { return a.address < b.address; });
    }

    // Dependencies.
    if (!cur.fits(num_dependencies, dependency_record_size)) {
        report_printf(diagnostics, "Failed to read dependencies (count: %zu)\n", std::size_t(num_dependencies));
        return false;
    }
    // Space is reserved for every record, though repeated names may leave fewer entries.
    out.dependencies.reserve(num_dependencies);
    out.dependencies_by_name.reserve(num_dependencies);
    for (std::size_t d = 0; d < num_dependencies; d++) {
        // The first word of a dependency record is not read, and the writer puts 0 there.
        const std::uint32_t start = cur.word(4);
        const std::uint32_t size = cur.word(8);
        cur.skip(dependency_record_size);
        auto name = strings.name("Dependency", d, start, size);
        if (!name) return false;
        // An id listed again is held once: later records number the dependencies
        // as they are held.
        if (out.dependencies_by_name.contains(*name)) continue;
        // The size before the append is the index of the new entry, and the name must be copied
        // into the map before it is moved into the list. The names a, b, a, c end up as a = 0, b =
        // 1 and c = 2, so c is numbered 2 although it is the fourth record.
        out.dependencies_by_name.emplace(*name, out.dependencies.size());
        out.dependencies.push_back(std::move(*name));
        // Keeps one map per held dependency in both lists, so any index below dependencies.size()
        // can be used on them directly.
        out.dependency_events_by_name.resize(out.dependencies.size());
        out.dependency_imports_by_name.resize(out.dependencies.size());
    }

    // Imports.
    if (!cur.fits(num_imports, import_record_size)) {
        report_printf(diagnostics, "Failed to read imports (count: %zu)\n", std::size_t(num_imports));
        return false;
    }
    out.import_symbols.reserve(num_imports);
    for (std::size_t m = 0; m < num_imports; m++) {
        const std::uint32_t start = cur.word(0);
        const std::uint32_t size = cur.word(4);
        const std::uint32_t dependency = cur.word(8);
        cur.skip(import_record_size);
        auto name = strings.name("Import", m, start, size);
        if (!name) return false;
        // The index is compared with the dependencies held, not with the count in the header. An
        // import without its dependency ends the reading, whereas a dependency event in the same
        // position is only skipped.
        if (dependency >= out.dependencies.size()) {
            report_printf(diagnostics,
                          "Import %zu belongs to dependency %u, but only %zu dependencies were specified\n",
                          m, dependency, out.dependencies.size());
            return false;
        }
        ImportSymbol symbol;
        symbol.name = std::move(*name);
        // The file gives only a name and a dependency for an import. The remaining fields are
        // fixed: each one counts as a function at offset 0 of the import pseudo-section.
        symbol.section_index = SectionImport;
        symbol.section_offset = 0;
        symbol.is_function = true;
        symbol.dependency_index = dependency;
        // Relocations refer to imports by position, so a name listed twice for a dependency keeps
        // both entries, and the map points to the later one. This line has to come before the
        // move, which gives the name away.
        out.dependency_imports_by_name[dependency][symbol.name] = out.import_symbols.size();
        out.import_symbols.push_back(std::move(symbol));
    }

    // Dependency events.
    if (!cur.fits(num_dependency_events, dependency_event_record_size)) {
        report_printf(diagnostics,
                      "Failed to read dependency events (count: %zu)\n",
                      std::size_t(num_dependency_events));
        return false;
    }
    out.dependency_events.reserve(num_dependency_events);
    for (std::size_t e = 0; e < num_dependency_events; e++) {
        const std::uint32_t start = cur.word(0);
        const std::uint32_t size = cur.word(4);
        const std::uint32_t dependency = cur.word(8);
        cur.skip(dependency_event_record_size);
        auto name = strings.name("Dependency event", e, start, size);
        if (!name) return false;
        // An event of a dependency that is not held, or one listed again, is passed
        // over: callbacks number the events as they are held.
        if (dependency >= out.dependencies.size()) continue;
        // Names are compared within one dependency only, so two dependencies may each have an
        // event of the same name.
        auto& events = out.dependency_events_by_name[dependency];
        if (events.contains(*name)) continue;
        // The index is taken before the append, and the name is copied here because the next line
        // moves it.
        events.emplace(*name, out.dependency_events.size());
        out.dependency_events.push_back(DependencyEvent{dependency, std::move(*name)});
    }

    // Replacements, copied as they are.
    if (!cur.fits(num_replacements, replacement_record_size)) {
        report_printf(diagnostics, "Failed to read replacements (count: %zu)\n", std::size_t(num_replacements));
        return false;
    }
    out.replacements.resize(num_replacements);
    for (auto& replacement : out.replacements) {
        // The values are taken in file order, so this order must match both the fields of
        // FunctionReplacement and the writer.
        replacement = FunctionReplacement{cur.word(0), cur.word(4), cur.word(8), cur.word(12)};
        cur.skip(replacement_record_size);
    }

    // Exports.
    if (!cur.fits(num_exports, export_record_size)) {
        report_printf(diagnostics, "Failed to read exports (count: %zu)\n", std::size_t(num_exports));
        return false;
    }
    out.exported_funcs.resize(num_exports);
    // A function may be exported once. Its name alone cannot tell, since an
    // export name may be empty.
    std::vector<bool> exported(out.functions.size(), false);
    for (std::size_t x = 0; x < num_exports; x++) {
        const std::uint32_t func_index = cur.word(0);
        const std::uint32_t start = cur.word(4);
        const std::uint32_t size = cur.word(8);
        cur.skip(export_record_size);
        if (func_index >= out.functions.size()) {
            report_printf(diagnostics,
                          "Export %zu has a function index of %u, but the symbol file only has %zu functions\n",
                          x, func_index, out.functions.size());
            return false;
        }
        auto name = strings.name("Export", x, start, size);
        if (!name) return false;
        Function& func = out.functions[func_index];
        // The earlier name is still in func.name at this point, which lets the message show both.
        if (exported[func_index]) {
            report_printf(diagnostics,
                          "Function %u is exported twice (%s and %s)\n",
                          func_index, func.name.c_str(), name->c_str());
            return false;
        }
        exported[func_index] = true;
        out.exported_funcs[x] = func_index;
        // Within this reader an export is the only source of a function's name. Functions that are
        // not exported keep the default one.
        func.name = std::move(*name);
    }

    // Callbacks.
    if (!cur.fits(num_callbacks, callback_record_size)) {
        report_printf(diagnostics, "Failed to read callbacks (count: %zu)\n", std::size_t(num_callbacks));
        return false;
    }
    out.callbacks.reserve(num_callbacks);
    for (std::size_t c = 0; c < num_callbacks; c++) {
        const std::uint32_t event_index = cur.word(0);
        const std::uint32_t func_index = cur.word(4);
        cur.skip(callback_record_size);
        // Compared with the events held after repeated and unmatched ones were dropped, not with
        // the count in the header.
        if (event_index >= out.dependency_events.size()) {
            report_printf(diagnostics,
                          "Callback %zu is connected to dependency event %u, but only %zu dependency events were "
                          "specified\n",
                          c, event_index, out.dependency_events.size());
            return false;
        }
        if (func_index >= out.functions.size()) {
            report_printf(diagnostics,
                          "Callback %zu uses function %u, but only %zu functions were specified\n",
                          c, func_index, out.functions.size());
            return false;
        }
        // The record stores the event first and the function second, while Callback takes them the
        // other way round.
        out.callbacks.push_back(Callback{func_index, event_index});
    }

    // Events.
    if (!cur.fits(num_events, event_record_size)) {
        report_printf(diagnostics, "Failed to read events (count: %zu)\n", std::size_t(num_events));
        return false;
    }
    out.event_symbols.reserve(num_events);
    for (std::size_t e = 0; e < num_events; e++) {
        const std::uint32_t start = cur.word(0);
        const std::uint32_t size = cur.word(4);
        cur.skip(event_record_size);
        const auto name = strings.name("Event", e, start, size);
        if (!name) return false;
        // Also enters the name into the symbol map. Repeated names are not dropped here, so an
        // event's index remains its position in the file, which is what relocations use.
        out.add_event_symbol(*name);
    }

    // Hooks, copied as they are.
    if (!cur.fits(num_hooks, hook_record_size)) {
        report_printf(diagnostics, "Failed to read hooks (count: %zu)\n", std::size_t(num_hooks));
        return false;
    }
    out.hooks.reserve(num_hooks);
    for (std::size_t h = 0; h < num_hooks; h++) {
        out.hooks.push_back(FunctionHook{cur.word(0), cur.word(4), cur.word(8), cur.word(12)});
        cur.skip(hook_record_size);
    }

    // The records must end exactly at the end of the file, so leftover bytes make it corrupt.
    return cur.pos() == cur.size();
}

}  // namespace

// The index is taken before the append, so it is that of the new event. If a name is added again,
// the map moves to the newer event while the older one stays in the list under its own index.
void Context::add_event_symbol(const std::string& name) {
    reference_symbols_by_name[name] = SymbolReference{SectionEvent, event_symbols.size()};
    event_symbols.push_back(EventSymbol{name, SectionEvent, 0, true});
}

// Works in two passes: parse_v1() reads the symbol file alone, then the code words are copied from
// the binary once every function is known. Each failure leaves `out` empty, so a caller does not
// see a partial module. The binary is copied into `out` and need not be kept.
SymbolFileStatus parse_mod_symbols(std::span<const std::uint8_t> symbol_file, std::span<const std::uint8_t> binary,
                                   const std::unordered_map<std::uint32_t, std::uint16_t>& sections_by_vrom,
                                   Context& out, const Diagnostics& diagnostics) {
    out = Context{};
    // Twelve bytes cover the magic and the version, which is all that is read before the full
    // header size is checked in parse_v1(). The order matters for the status: a foreign file is
    // reported as such and not as an unsupported version.
    if (symbol_file.data() == nullptr || symbol_file.size() < 12 ||
        !check_magic(reinterpret_cast<const FileHeader*>(symbol_file.data()))) {
        return SymbolFileStatus::NotASymbolFile;
    }
    if (read_u32(symbol_file.data() + 8) != 1) return SymbolFileStatus::UnsupportedSymbolFileVersion;

    std::vector<std::uint32_t> word_counts;
    if (!parse_v1(symbol_file, sections_by_vrom, out, word_counts, diagnostics)) {
        // Discards whatever was read before the error.
        out = Context{};
        return SymbolFileStatus::CorruptSymbolFile;
    }

    for (std::size_t i = 0; i < out.functions.size(); i++) {
        Function& func = out.functions[i];
        const Section& section = out.sections[func.section_index];
        // The unwrapped start: the record's offset is recovered from the vram.
        const std::uint64_t start = std::uint64_t(section.rom_addr) + std::uint32_t(func.vram - section.ram_addr);
        // In 32 bits a ROM address of 0xFFFFFFF0 with offset 0x20 would wrap to 0x10 and look
        // valid. Here it stays 0x100000010 and fails the test below. Since the end is not below
        // the start, checking the end is enough.
        const std::uint64_t end = start + std::uint64_t(word_counts[i]) * 4;
        if (end > binary.size()) {
            out = Context{};
            return SymbolFileStatus::FunctionOutsideBinary;
        }
        func.words.resize(word_counts[i]);
        // The bytes are copied unchanged, so the words keep the byte order of the binary and must
        // be swapped by whoever interprets them on a host of the other order. An empty function is
        // skipped, because memcpy must not be given a null pointer even for zero bytes.
        if (word_counts[i] != 0) std::memcpy(func.words.data(), binary.data() + start, std::size_t(word_counts[i]) * 4);
    }
    // The module's image: function analysis reads jump tables (and global
    // offset tables) from it at the offsets the sections' ROM addresses give.
    out.rom.assign(binary.begin(), binary.end());
    return SymbolFileStatus::Good;
}

// Writes the format that parse_v1() reads: header, string data, sections with their functions and
// relocations, then the remaining lists in the order of the header counts. An inconsistent context
// gives a message and an empty result, so callers must check for an empty vector before saving it.
std::vector<std::uint8_t> symbols_to_bin_v1(const Context& context, const Diagnostics& diagnostics) {
    std::vector<std::uint8_t> ret;
    ret.reserve(1024);

    // The count comes from the map and not from the list of dependencies, so the map alone decides
    // what is written.
    const std::size_t num_dependencies = context.dependencies_by_name.size();
    // The dependency ids in index order; the map must number them 0 to n - 1.
    std::vector<const std::string*> dependency_ids(num_dependencies, nullptr);
    for (const auto& [id, index] : context.dependencies_by_name) {
        // With n entries, each index below n and none used twice, every slot is filled. The loops
        // below rely on that when they dereference the pointers.
        if (index >= num_dependencies || dependency_ids[index] != nullptr) {
            report_printf(diagnostics,
                          "Internal error: dependency ids are not numbered 0 to %zu. Please report this issue.\n",
                          num_dependencies);
            return {};
        }
        // Points at the key inside the map, which avoids a copy and holds as long as the context
        // is not changed.
        dependency_ids[index] = &id;
    }
    // Has to precede the string data, where each exported index is used to look up a function
    // name.
    for (std::size_t x = 0; x < context.exported_funcs.size(); x++) {
        if (context.exported_funcs[x] >= context.functions.size()) {
            report_printf(diagnostics,
                          "Internal error: export %zu names function %zu, but only %zu exist. Please report this "
                          "issue.\n",
                          x, context.exported_funcs[x], context.functions.size());
            return {};
        }
    }

    ret.insert(ret.end(), magic, magic + sizeof(magic));
    vec_put_u32(ret, 1);
    vec_put_u32(ret, std::uint32_t(context.sections.size()));
    vec_put_u32(ret, std::uint32_t(num_dependencies));
    vec_put_u32(ret, std::uint32_t(context.import_symbols.size()));
    vec_put_u32(ret, std::uint32_t(context.dependency_events.size()));
    vec_put_u32(ret, std::uint32_t(context.replacements.size()));
    vec_put_u32(ret, std::uint32_t(context.exported_funcs.size()));
    vec_put_u32(ret, std::uint32_t(context.callbacks.size()));
    vec_put_u32(ret, std::uint32_t(context.event_symbols.size()));
    vec_put_u32(ret, std::uint32_t(context.hooks.size()));
    // Holds the place of the string data size, which is not known yet. Eight bytes of magic and
    // ten words put it at offset 48.
    vec_put_u32(ret, 0);

    // String data.
    std::vector<std::uint8_t> strings;
    // Returns the offset at which the string begins. Strings follow each other with no separator,
    // and equal strings are stored again each time.
    auto put_string = [&strings](const std::string& s) {
        const auto start = std::uint32_t(strings.size());
        vec_put(strings, s);
        return start;
    };
    std::vector<std::uint32_t> dependency_starts, import_starts, dependency_event_starts, export_starts, event_starts;
    for (const std::string* id : dependency_ids) dependency_starts.push_back(put_string(*id));
    for (const auto& symbol : context.import_symbols) import_starts.push_back(put_string(symbol.name));
    for (const auto& event : context.dependency_events) dependency_event_starts.push_back(put_string(event.event_name));
    for (std::size_t index : context.exported_funcs) export_starts.push_back(put_string(context.functions[index].name));
    for (const auto& event : context.event_symbols) event_starts.push_back(put_string(event.name));
    // Rounds up to the multiple of 4 that the reader demands: 13 bytes become 16. No record counts
    // the padding as part of a name.
    strings.resize((strings.size() + 3) & ~std::size_t(3), 0);
    const auto string_size = std::uint32_t(strings.size());
    // Fills in the size left open in the header. It is the padded size, since the reader uses it
    // to find the first section.
    for (int i = 0; i < 4; i++) ret[48 + i] = std::uint8_t(string_size >> (8 * i));
    ret.insert(ret.end(), strings.begin(), strings.end());

    for (std::size_t i = 0; i < context.sections.size(); i++) {
        const Section& section = context.sections[i];
        // The functions to write come from section_functions, which must hold one list for each
        // section, even if that list is empty.
        if (i >= context.section_functions.size()) {
            report_printf(diagnostics,
                          "Internal error: section %zu has no function list. Please report this issue.\n",
                          i);
            return {};
        }
        const auto& funcs = context.section_functions[i];
        // Bit 0 is the fixed address and bit 1 the global loading. The reader takes 0 or 3 and
        // refuses a section with only one of them.
        vec_put_u32(ret, (section.fixed_address ? 1u : 0u) + (section.globally_loaded ? 2u : 0u));
        vec_put_u32(ret, section.rom_addr);
        vec_put_u32(ret, section.ram_addr);
        vec_put_u32(ret, section.size);
        vec_put_u32(ret, section.bss_size);
        vec_put_u32(ret, std::uint32_t(funcs.size()));
        vec_put_u32(ret, std::uint32_t(section.relocs.size()));
        // The reader numbers functions in the order written here, while exports, callbacks,
        // replacements and hooks are written with the context's own indices. The two agree only if
        // the lists, taken section by section, run 0, 1, 2 and so on. With the lists {0, 2} and
        // {1}, an export of function 1 would be read back as function 2.
        for (std::size_t index : funcs) {
            if (index >= context.functions.size()) {
                report_printf(diagnostics,
                              "Internal error: section %zu lists function %zu, but only %zu exist. Please report this "
                              "issue.\n",
                              i, index, context.functions.size());
                return {};
            }
            const Function& func = context.functions[index];
            // Stored relative to the section, and the reader adds the section's address back.
            vec_put_u32(ret, func.vram - section.ram_addr);
            vec_put_u32(ret, std::uint32_t(func.words.size() * 4));
        }
        for (std::size_t k = 0; k < section.relocs.size(); k++) {
            const Reloc& reloc = section.relocs[k];
            vec_put_u32(ret, reloc.address - section.ram_addr);
            vec_put_u32(ret, reloc.type);
            // The format has no target value for an absolute symbol, so these relocations must be
            // resolved before the context is written.
            if (reloc.target_section == SectionAbsolute) {
                report_printf(diagnostics,
                              "Internal error: reloc %zu in section %zu references an absolute symbol and should have "
                              "been relocated already. Please report this issue.\n",
                              k, i);
                return {};
            }
            // Imports and events are tested before reference_symbol, because the reader sets that
            // flag for them as well and their section number is no index into reference_sections.
            if (reloc.target_section == SectionImport) {
                vec_put_u32(ret, reloc.symbol_index);
                vec_put_u32(ret, target_import);
            } else if (reloc.target_section == SectionEvent) {
                vec_put_u32(ret, reloc.symbol_index);
                vec_put_u32(ret, target_event);
            } else if (reloc.reference_symbol) {
                if (reloc.target_section >= context.reference_sections.size()) {
                    report_printf(diagnostics,
                                  "Internal error: reloc %zu in section %zu references base section %u, but only %zu "
                                  "exist. Please report this issue.\n",
                                  k, i, unsigned(reloc.target_section), context.reference_sections.size());
                    return {};
                }
                vec_put_u32(ret, reloc.target_section_offset);
                // A base section is identified by its ROM address and not by its index, so reading
                // it back needs a map that contains this address.
                vec_put_u32(ret, context.reference_sections[reloc.target_section].rom_addr);
            } else {
                if (reloc.target_section >= context.sections.size()) {
                    report_printf(diagnostics,
                                  "Internal error: reloc %zu in section %zu references section %u, but only %zu "
                                  "exist. Please report this issue.\n",
                                  k, i, unsigned(reloc.target_section), context.sections.size());
                    return {};
                }
                vec_put_u32(ret, reloc.target_section_offset);
                // Adding the index to the top bit marks the section as one of the module's own:
                // index 2 gives 0x80000002.
                vec_put_u32(ret, target_local + reloc.target_section);
            }
        }
    }

    // Written in index order, so that the dependency numbers in the import and event records below
    // stay valid.
    for (std::size_t d = 0; d < num_dependencies; d++) {
        vec_put_u32(ret, 0);
        vec_put_u32(ret, dependency_starts[d]);
        vec_put_u32(ret, std::uint32_t(dependency_ids[d]->size()));
    }
    for (std::size_t m = 0; m < context.import_symbols.size(); m++) {
        vec_put_u32(ret, import_starts[m]);
        vec_put_u32(ret, std::uint32_t(context.import_symbols[m].name.size()));
        vec_put_u32(ret, std::uint32_t(context.import_symbols[m].dependency_index));
    }
    for (std::size_t e = 0; e < context.dependency_events.size(); e++) {
        vec_put_u32(ret, dependency_event_starts[e]);
        vec_put_u32(ret, std::uint32_t(context.dependency_events[e].event_name.size()));
        vec_put_u32(ret, std::uint32_t(context.dependency_events[e].dependency_index));
    }
    for (const auto& replacement : context.replacements) {
        vec_put_u32(ret, replacement.func_index);
        vec_put_u32(ret, replacement.base_section_vrom);
        vec_put_u32(ret, replacement.base_vram);
        // Only the lowest flag bit is written, here and for hooks. The reader keeps the whole
        // word, so higher bits do not survive being read and written again.
        vec_put_u32(ret, replacement.flags & 1);
    }
    for (std::size_t x = 0; x < context.exported_funcs.size(); x++) {
        vec_put_u32(ret, std::uint32_t(context.exported_funcs[x]));
        vec_put_u32(ret, export_starts[x]);
        vec_put_u32(ret, std::uint32_t(context.functions[context.exported_funcs[x]].name.size()));
    }
    for (const auto& callback : context.callbacks) {
        // The event goes first, matching the order in which the reader takes the two words.
        vec_put_u32(ret, std::uint32_t(callback.dependency_event_index));
        vec_put_u32(ret, std::uint32_t(callback.function_index));
    }
    for (std::size_t e = 0; e < context.event_symbols.size(); e++) {
        vec_put_u32(ret, event_starts[e]);
        vec_put_u32(ret, std::uint32_t(context.event_symbols[e].name.size()));
    }
    for (const auto& hook : context.hooks) {
        vec_put_u32(ret, hook.func_index);
        vec_put_u32(ret, hook.base_section_vrom);
        vec_put_u32(ret, hook.base_vram);
        vec_put_u32(ret, hook.flags & 1);
    }
    return ret;
}

}  // namespace recompiler

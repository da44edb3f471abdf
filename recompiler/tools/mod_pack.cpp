/*
 * Packs a linked big-endian MIPS ELF into one flat mod image and the Context that describes it.
 * pack_mod drives the work: it parses the ELF, reads the .kmod records, lays the loadable sections
 * into a zero-filled buffer and fills the Context in a fixed order. Dependencies, imports and
 * events get their indices first, because relocations refer to them. Functions follow, and
 * callbacks, replacements and hooks come last, because they look functions up by address. Helpers
 * that can fail write a shared error string, and the first failure ends the packing without a
 * result.
 */
#include "mod_pack.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <unordered_map>

#include "elf32.hpp"

namespace recompiler::elf {

namespace {

constexpr const char* records_section = ".kmod";
// Five 4-byte words, a 64-byte name and a 44-byte dependency: 20 + 64 + 44 = 128. It must change
// together with struct kmod_record in the SDK header and the offsets in read_records.
constexpr std::size_t record_size = 128;

// The values equal the KMOD_KIND_ macros of the SDK header. read_records checks only the range
// from first to last, so they must stay contiguous; 0 lies outside, so an all-zero record is
// refused.
enum RecordKind : std::uint32_t {
    KindDependency = 1,
    KindImport = 2,
    KindEvent = 3,
    KindCallback = 4,
    KindReplace = 5,
    KindHook = 6,
};

// A record decoded to host integers and strings. The members keep the order of the record's
// fields, because read_records fills them by position.
struct Record {
    std::uint32_t kind = 0;
    // Linked address of the mod's own function for callbacks, replacements and hooks; the SDK
    // macros leave it 0 for the other kinds.
    std::uint32_t func = 0;
    std::uint32_t section_rom = 0;
    std::uint32_t vram = 0;
    // The SDK macros set 1 for a hook that runs on return, and 0 otherwise.
    std::uint32_t flags = 0;
    // The import or event name, or the event a callback waits for; the SDK macros leave it empty
    // for the other kinds.
    std::string name;
    std::string dependency;
};

// Assembles the word byte by byte, so neither the host's byte order nor the pointer's alignment
// matters: 00 00 00 02 gives 2.
std::uint32_t be_word(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// Stops at the first zero byte or takes the whole field when there is none, so a name that fills
// its field needs no terminator.
std::string fixed_string(const std::uint8_t* p, std::size_t size) {
    const auto* end = std::find(p, p + size, std::uint8_t{0});
    return std::string(reinterpret_cast<const char*>(p), std::size_t(end - p));
}

// Keeps the records in section order, which later decides the indices of dependencies, imports and
// events. A program without a .kmod section succeeds with an empty list.
bool read_records(const File& file, std::span<const std::uint8_t> elf_bytes, std::vector<Record>& records,
                  std::string& error) {
    for (const auto& s : file.sections) {
        if (s.name != records_section) continue;
        const auto bytes = section_bytes(elf_bytes, s);
        if (bytes.size() % record_size != 0) {
            error = "the .kmod section is not made of whole records";
            return false;
        }
        for (std::size_t off = 0; off < bytes.size(); off += record_size) {
            const std::uint8_t* r = bytes.data() + off;
            // The name follows the five words at offset 20, and the dependency follows the name at
            // 20 + 64 = 84.
            Record record{be_word(r), be_word(r + 4), be_word(r + 8), be_word(r + 12), be_word(r + 16),
                          fixed_string(r + 20, 64), fixed_string(r + 84, 44)};
            if (record.kind < KindDependency || record.kind > KindHook) {
                error = "a .kmod record has the unknown kind " + std::to_string(record.kind);
                return false;
            }
            records.push_back(std::move(record));
        }
    }
    return true;
}

// What a call to an undefined function reaches.
struct Externals {
    // Import name to its index in context.import_symbols.
    std::unordered_map<std::string, std::size_t> imports;
    std::unordered_map<std::string, std::size_t> events;
    // Borrowed from pack_mod's caller, so it must outlive the packing.
    const GameListing* game = nullptr;
};

// Finds the index of an id or appends it, so an id named only by an import or a callback becomes a
// dependency too, and repeats share one index. Both per-dependency tables grow with the list, so
// the result can index them. Growing may move their elements: take references into them after this
// call.
std::size_t dependency_index(Context& context, const std::string& id) {
    const auto found = context.dependencies_by_name.find(id);
    if (found != context.dependencies_by_name.end()) return found->second;
    context.dependencies_by_name.emplace(id, context.dependencies.size());
    context.dependencies.push_back(id);
    context.dependency_events_by_name.resize(context.dependencies.size());
    context.dependency_imports_by_name.resize(context.dependencies.size());
    return context.dependencies.size() - 1;
}

// Turns a relocation against an undefined symbol into an import call, an
// event trigger or a call of a game function.
bool external_reloc(const Relocation& r, const std::string& name, const Externals& externals, Context& context,
                    Reloc& reloc, std::string& error) {
    // Type 4 is R_MIPS_26, the target field of a jump or call instruction. Taking the address of
    // an external function, or storing it in data, ends here.
    if (r.type != 4) {
        error = "the undefined symbol " + name + " is used other than by a call";
        return false;
    }
    reloc.address = r.offset;
    reloc.type = r.type;
    reloc.reference_symbol = true;
    // A name found in several places resolves to the import first, then the event, then the game
    // function.
    if (const auto import = externals.imports.find(name); import != externals.imports.end()) {
        reloc.target_section = SectionImport;
        reloc.symbol_index = std::uint32_t(import->second);
        return true;
    }
    if (const auto event = externals.events.find(name); event != externals.events.end()) {
        reloc.target_section = SectionEvent;
        reloc.symbol_index = std::uint32_t(event->second);
        return true;
    }
    if (externals.game != nullptr) {
        if (const auto func = externals.game->find(name); func != externals.game->end()) {
            // The table is indexed by the game's section number, so it must reach that far:
            // section 5 with an empty table makes six entries.
            if (context.reference_sections.size() <= func->second.section_index)
                context.reference_sections.resize(std::size_t(func->second.section_index) + 1);
            context.reference_sections[func->second.section_index].rom_addr = func->second.section_rom;
            reloc.target_section = func->second.section_index;
            reloc.target_section_offset = func->second.offset;
            return true;
        }
    }
    error = "the undefined function " + name + " is no import, event or game function";
    return false;
}

// The offset counts from the start of the image, and the caller must have checked that four bytes
// remain there.
std::uint32_t image_word(const std::vector<std::uint8_t>& image, std::uint32_t offset) {
    return std::uint32_t(image[offset]) << 24 | std::uint32_t(image[offset + 1]) << 16 |
           std::uint32_t(image[offset + 2]) << 8 | image[offset + 3];
}

// The module's relocations of code, with each target taken from the linked
// instructions: a HI16 pairs with the next LO16 of its symbol, a LO16 with the
// last HI16 before it.
bool collect_relocs(const File& file, const std::vector<std::uint8_t>& image, std::uint32_t base,
                    std::uint64_t alloc_end, const Externals& externals, Context& context, std::string& error) {
    Section& section = context.sections[0];
    std::vector<const Relocation*> code;
    for (const auto& r : file.relocations) {
        const SectionHeader& applies_to = file.sections[r.section];
        // Sections that are not loaded need no relocations at run time, and pack_mod uses the
        // addresses in .kmod records only while packing, as linked.
        if (!(applies_to.flags & SHF_ALLOC) || applies_to.name == records_section) continue;
        // A function the mod does not define: undefined, or given an absolute
        // placeholder address at link time.
        constexpr std::uint16_t shn_abs = 0xFFF1;
        // Symbol 0 means that the relocation names no symbol, so it is handled as an address
        // inside the program. Section 0 marks an undefined symbol.
        const bool undefined = r.symbol != 0 && r.symbol < file.symbols.size() &&
                               (file.symbols[r.symbol].section == 0 || file.symbols[r.symbol].section == shn_abs);
        if (undefined) {
            Reloc reloc;
            // external_reloc sees only the type, not the section, so a call relocation in data has
            // to be caught before it.
            if (!(applies_to.flags & SHF_EXECINSTR) && r.type == 4) {
                error = "a call relocation outside the code";
                return false;
            }
            if (!external_reloc(r, file.symbols[r.symbol].name, externals, context, reloc, error)) return false;
            section.relocs.push_back(reloc);
            continue;
        }
        if (!(applies_to.flags & SHF_EXECINSTR)) {
            // A data word that holds an address inside the program.
            if (r.type != 2) {
                error = "unsupported relocation type " + std::to_string(r.type) + " in data";
                return false;
            }
            // Only bytes present in the image pass, so a word in trailing zero-initialised data is
            // refused. Widening before adding 4 keeps an offset near 0xFFFFFFFF from wrapping to a
            // small number.
            if (r.offset < base || r.offset % 4 || std::uint64_t(r.offset) + 4 > base + image.size()) {
                error = "relocation outside the loadable bytes";
                return false;
            }
            // The linker has already stored the final address in the word, so no addend is
            // applied: with base 0x80001000, the word 0x80001120 becomes target offset 0x120.
            const std::uint32_t target = image_word(image, r.offset - base);
            if (target < base || target >= alloc_end) {
                error = "relocation target outside the program";
                return false;
            }
            Reloc reloc;
            reloc.address = r.offset;
            reloc.target_section_offset = target - base;
            reloc.target_section = 0;
            reloc.type = r.type;
            section.relocs.push_back(reloc);
            continue;
        }
        if (r.type != 4 && r.type != 5 && r.type != 6) {
            error = "unsupported relocation type " + std::to_string(r.type) + " in code";
            return false;
        }
        if (r.offset < base || r.offset % 4 || std::uint64_t(r.offset) + 4 > base + image.size()) {
            error = "relocation outside the code";
            return false;
        }
        // Held back until the list is complete, because a HI16 needs a LO16 that comes after it.
        code.push_back(&r);
    }
    auto word = [&](const Relocation* r) { return image_word(image, r->offset - base); };
    auto pair = [&](const Relocation* hi, const Relocation* lo) {
        // The low half is sign-extended, as the instruction using it does: halves 0x8001 and
        // 0x8000 give 0x80010000 - 0x8000 = 0x80008000. Joining them with an OR would give
        // 0x80018000.
        return std::uint32_t((word(hi) & 0xFFFF) << 16) + std::uint32_t(std::int32_t(std::int16_t(word(lo) & 0xFFFF)));
    };
    for (std::size_t i = 0; i < code.size(); i++) {
        const Relocation* r = code[i];
        std::uint32_t target = 0;
        if (r->type == 4) {
            // The top four bits come from the address after the jump, the rest from its word
            // index: at 0x80002000, a field of 0x404 gives 0x80000000 | 0x1010 = 0x80001010.
            target = ((r->offset + 4) & 0xF0000000u) | ((word(r) & 0x03FFFFFFu) << 2);
        } else if (r->type == 5) {
            // The search passes over other symbols and further HI16 entries, so several HI16 may
            // share one LO16.
            const auto lo = std::find_if(code.begin() + std::ptrdiff_t(i) + 1, code.end(),
                                         [r](const Relocation* o) { return o->type == 6 && o->symbol == r->symbol; });
            if (lo == code.end()) {
                error = "HI16 relocation without a LO16";
                return false;
            }
            target = pair(r, *lo);
        } else {
            const Relocation* hi = nullptr;
            // The test comes before the decrement, so the unsigned index runs from i - 1 down to 0
            // and the loop is skipped when i is 0. Several LO16 may share one HI16.
            for (std::size_t k = i; k-- > 0;) {
                if (code[k]->type == 5 && code[k]->symbol == r->symbol) {
                    hi = code[k];
                    break;
                }
            }
            if (hi == nullptr) {
                error = "LO16 relocation without a HI16";
                return false;
            }
            target = pair(hi, r);
        }
        // alloc_end takes in zero-initialised data, so a target there passes although the image
        // holds no bytes for it. The address just past the end is refused.
        if (target < base || target >= alloc_end) {
            error = "relocation target outside the program";
            return false;
        }
        Reloc reloc;
        reloc.address = r->offset;
        reloc.target_section_offset = target - base;
        reloc.target_section = 0;
        reloc.type = r->type;
        section.relocs.push_back(reloc);
    }
    // External and data relocations were appended before the internal code ones, so the list is
    // not yet in address order. Sorting must not touch the code list before this point, because
    // the pairing above depends on the ELF's own order.
    std::stable_sort(section.relocs.begin(), section.relocs.end(),
                     [](const Reloc& a, const Reloc& b) { return a.address < b.address; });
    return true;
}

// Pads to eight digits and prints more when needed; the longest text is 0x, sixteen digits and the
// terminator, 19 characters.
std::string hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(value));
    return text;
}

// Why an image of `size` bytes from the lowest loadable address on is refused:
// the two sections around the widest stretch of address space no section
// covers, or the lowest and the highest section when none lies between them.
std::string oversized_image(const std::vector<const SectionHeader*>& loadable, std::uint64_t size) {
    const SectionHeader* before = nullptr;
    const SectionHeader* after = nullptr;
    std::uint64_t widest = 0;
    // The list must be non-empty and sorted by address, as pack_mod leaves it.
    const SectionHeader* reaching = loadable.front();
    std::uint64_t reach = std::uint64_t(reaching->addr) + reaching->size;
    // Gaps are measured from the furthest end so far, not from the previous section. With sections
    // at 0x1000-0x5000, 0x2000-0x2100 and 0x6000, the gap is 0x1000, between the first and the
    // third. Comparing before subtracting keeps an overlap from wrapping to a huge gap.
    for (const SectionHeader* s : loadable) {
        if (s->addr > reach && s->addr - reach > widest) {
            widest = s->addr - reach;
            before = reaching;
            after = s;
        }
        if (std::uint64_t(s->addr) + s->size > reach) {
            reach = std::uint64_t(s->addr) + s->size;
            reaching = s;
        }
    }
    const std::string limit = ", more than the " + std::to_string(max_binary_size) + " bytes the mod loader reads";
    if (before != nullptr) {
        return "sections " + before->name + " (" + hex(before->addr) + ") and " + after->name + " (" + hex(after->addr) +
               ") lie " + hex(widest) + " bytes apart: the image would be " + std::to_string(size) + " bytes" + limit;
    }
    return "sections " + loadable.front()->name + " (" + hex(loadable.front()->addr) + ") to " + reaching->name + " (" +
           hex(reaching->addr) + ") make an image of " + std::to_string(size) + " bytes" + limit;
}

}  // namespace

std::optional<GameListing> parse_game_listing(const std::string& text, std::string& error) {
    GameListing listing;
    std::istringstream lines(text);
    std::string line;
    // Blank lines are skipped but still counted, so the number in the error matches the text.
    for (std::size_t number = 1; std::getline(lines, line); ++number) {
        if (line.empty()) continue;
        std::istringstream fields(line);
        std::string name;
        GameFunction func;
        unsigned index = 0;
        // The number base stays in force until changed, so it is switched for each field: "f 1000
        // 10 1C" gives ROM 0x1000, index 10 and offset 0x1C. The index is read into a wider type
        // so that a value over 0xFFFF is refused, not cut short.
        if (!(fields >> name >> std::hex >> func.section_rom >> std::dec >> index >> std::hex >> func.offset) ||
            index > 0xFFFF) {
            error = "line " + std::to_string(number) + " of the game listing is malformed";
            return std::nullopt;
        }
        func.section_index = std::uint16_t(index);
        // A name listed twice keeps its first entry.
        listing.emplace(std::move(name), func);
    }
    return listing;
}

std::optional<PackedMod> pack_mod(std::span<const std::uint8_t> elf_bytes, bool relocatable, std::string& error,
                                  const GameListing& game) {
    const auto file = parse(elf_bytes, error);
    if (!file) return std::nullopt;
    std::vector<Record> records;
    if (!read_records(*file, elf_bytes, records, error)) return std::nullopt;

    std::vector<const SectionHeader*> loadable;
    for (const auto& s : file->sections) {
        if (s.name == records_section) continue;
        // An empty section has no bytes to load, yet its address could lower the base or stretch
        // the image.
        if ((s.flags & SHF_ALLOC) && s.size != 0 && (s.type == SHT_PROGBITS || s.type == SHT_NOBITS)) {
            loadable.push_back(&s);
        }
    }
    std::sort(loadable.begin(), loadable.end(), [](auto* a, auto* b) { return a->addr < b->addr; });
    std::uint64_t image_end = 0, alloc_end = 0;
    const std::uint32_t base = loadable.empty() ? 0 : loadable.front()->addr;
    for (const auto* s : loadable) {
        const std::uint64_t end = std::uint64_t(s->addr) + s->size;
        if (end > 0x100000000ull) {
            error = "section " + s->name + " extends past the 32-bit address space";
            return std::nullopt;
        }
        // Only sections with bytes move image_end, while alloc_end follows zero-initialised ones
        // too. Code at 0x80001000-0x80003000 followed by 0x800 such bytes gives a 0x2000-byte
        // image and a bss_size of 0x800.
        if (s->type == SHT_PROGBITS) image_end = std::max(image_end, end);
        alloc_end = std::max(alloc_end, end);
    }
    // This also catches an empty list, for which the loop leaves image_end at 0. Past this point
    // the list has a first section and image_end lies above base.
    if (image_end == 0) {
        error = "the program has no loadable bytes";
        return std::nullopt;
    }
    // Checked before the buffer is allocated, so a stray section far away cannot demand gigabytes.
    if (image_end - base > max_binary_size) {
        error = oversized_image(loadable, image_end - base);
        return std::nullopt;
    }

    PackedMod mod;
    // Gaps keep these zeros, and so does a NOBITS section that lies below the last loadable bytes;
    // bss_size counts only what follows them.
    mod.binary.assign(std::size_t(image_end - base), 0);
    for (const auto* s : loadable) {
        if (s->type != SHT_PROGBITS) continue;
        const auto bytes = section_bytes(elf_bytes, *s);
        std::memcpy(mod.binary.data() + (s->addr - base), bytes.data(), bytes.size());
    }

    Context& context = mod.context;
    Section& section = context.sections.emplace_back();
    // The binary is the whole section, so a ROM address here is an offset into it.
    section.rom_addr = 0;
    section.ram_addr = base;
    section.size = std::uint32_t(mod.binary.size());
    section.bss_size = std::uint32_t(alloc_end - image_end);
    section.name = "mod_section_0";
    section.relocatable = relocatable;
    section.fixed_address = !relocatable;
    section.globally_loaded = !relocatable;
    // section_functions runs parallel to sections, so the new section needs its own empty list.
    context.section_functions.emplace_back();

    // Dependencies, imports and events first: relocations name them.
    Externals externals;
    externals.game = &game;
    for (const Record& record : records) {
        if (record.kind == KindDependency) {
            dependency_index(context, record.dependency);
        } else if (record.kind == KindImport) {
            ImportSymbol symbol;
            symbol.name = record.name;
            symbol.dependency_index = dependency_index(context, record.dependency);
            // The index is read before push_back and is therefore the position the symbol is about
            // to take.
            context.dependency_imports_by_name[symbol.dependency_index][symbol.name] = context.import_symbols.size();
            externals.imports.emplace(record.name, context.import_symbols.size());
            context.import_symbols.push_back(std::move(symbol));
        } else if (record.kind == KindEvent) {
            externals.events.emplace(record.name, context.event_symbols.size());
            context.add_event_symbol(record.name);
        }
    }
    if (relocatable && !collect_relocs(*file, mod.binary, base, alloc_end, externals, context, error))
        return std::nullopt;

    // Sized function symbols of executable sections, one per address.
    std::map<std::uint32_t, const Symbol*> functions;
    for (const auto& sym : file->symbols) {
        // Labels without a size are left out, as are symbols with a reserved section number beyond
        // the table, such as the absolute placeholders.
        if (sym.type != STT_FUNC || sym.size == 0 || sym.section >= file->sections.size()) continue;
        if (!(file->sections[sym.section].flags & SHF_EXECINSTR)) continue;
        if (sym.value < base || std::uint64_t(sym.value) + sym.size > image_end || sym.value % 4 || sym.size % 4) {
            error = "function " + sym.name + " lies outside the loadable bytes or is misaligned";
            return std::nullopt;
        }
        // The first symbol at an address wins and later aliases are dropped. The map's order also
        // numbers the functions by ascending address.
        functions.emplace(sym.value, &sym);
    }
    for (const auto& [vram, sym] : functions) {
        Function func;
        func.vram = vram;
        func.rom = vram - base;
        func.words.resize(sym->size / 4);
        // The bytes are copied unchanged, so the words stay in guest byte order on any host.
        std::memcpy(func.words.data(), mod.binary.data() + func.rom, sym->size);
        func.section_index = 0;
        const std::size_t index = context.functions.size();
        // Other functions stay unnamed and unexported but still get an entry, so a static function
        // can serve as a callback or hook.
        if (sym->binding == STB_GLOBAL && !sym->name.empty()) {
            func.name = sym->name;
            context.exported_funcs.push_back(index);
        }
        context.functions_by_vram[vram].push_back(index);
        context.section_functions[0].push_back(index);
        context.functions.push_back(std::move(func));
    }

    // Callbacks, replacements and hooks name mod functions by address.
    auto function_at = [&](std::uint32_t vram, std::uint32_t& index) {
        const auto found = context.functions_by_vram.find(vram);
        if (found == context.functions_by_vram.end()) {
            error = "a .kmod record names no function of the mod";
            return false;
        }
        index = std::uint32_t(found->second.front());
        return true;
    };
    for (const Record& record : records) {
        std::uint32_t index = 0;
        if (record.kind == KindCallback) {
            if (!function_at(record.func, index)) return std::nullopt;
            const std::size_t dependency = dependency_index(context, record.dependency);
            // The reference is taken after dependency_index, which may move the table. Callbacks
            // for the same event of one dependency share a single DependencyEvent, created by the
            // first.
            auto& events = context.dependency_events_by_name[dependency];
            auto event = events.find(record.name);
            if (event == events.end()) {
                event = events.emplace(record.name, context.dependency_events.size()).first;
                context.dependency_events.push_back(DependencyEvent{dependency, record.name});
            }
            context.callbacks.push_back(Callback{index, event->second});
        } else if (record.kind == KindReplace) {
            if (!function_at(record.func, index)) return std::nullopt;
            context.replacements.push_back(FunctionReplacement{index, record.section_rom, record.vram, record.flags});
        } else if (record.kind == KindHook) {
            if (!function_at(record.func, index)) return std::nullopt;
            context.hooks.push_back(FunctionHook{index, record.section_rom, record.vram, record.flags});
        }
    }
    return mod;
}

}  // namespace recompiler::elf

// Code sections of the game image: the sorted section table, the load address
// of every section, the function map of loaded sections, and the patch-section,
// base-event and manual-patch-symbol registries that the mod loader queries.

#include "runtime/overlays.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "oslayer/error_handling.hpp"
#include "guest/guest_memory.hpp"

extern "C" {
// Null until init_overlays has run, which also replaces the array on each call, so a copy of this
// pointer kept across such a call dangles. Entries are selected by a section's own index field,
// not by its position in the sorted table.
int32_t* section_addresses = nullptr;
}

namespace runtime::overlays {

namespace {

// is_transparent here, together with std::equal_to<> on the map, lets base_events be searched with
// a string_view without building a std::string first.
struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const noexcept { return std::hash<std::string_view>{}(name); }
};

// Guest addresses hash as the unsigned words they are: the sign-extended
// value of a KSEG0 address would make every bucket division a 64-bit one.
struct GuestAddressHash {
    std::size_t operator()(int32_t address) const noexcept { return static_cast<uint32_t>(address); }
};

// The single instance behind state(). It owns the address array, the maps and a copy of the patch
// bytes, but it only points at the section tables, which the registering caller has to keep alive.
struct State {
    // A shallow copy: the section array it points to stays the caller's, and init_overlays sorts
    // that array in place.
    overlay_section_table_data_t sections_info{};
    overlays_by_index_t overlays_info{};

    // Owns the array behind section_addresses.
    std::unique_ptr<int32_t[]> section_address_storage;
    size_t section_address_count = 0;

    // ROM address to position in the sorted table. Empty between register_overlays and
    // init_overlays, because positions have no lasting meaning before the sort.
    SectionIndexMap code_sections_by_rom;
    // One entry per load, holding a table position and the address it was loaded at. The unload
    // functions walk this list, so a function entered in func_map without an entry here is not
    // found by them.
    std::vector<LoadedSection> loaded_sections;
    // Guest address to host function, for patch functions at their link address, sections at their
    // load address and functions added singly. A stored pointer may be null, which the lookups at
    // the end treat as missing.
    std::unordered_map<int32_t, guest_function*, GuestAddressHash> func_map;

    std::unordered_map<std::string, size_t, NameHash, std::equal_to<>> base_events;
    // One more than the largest index in base_events: a repeated name leaves
    // its index unnamed, and the event table still has to reach the last one.
    size_t base_event_count = 0;

    // Keyed by the full guest address, since these symbols belong to no section in either table.
    std::unordered_map<uint32_t, guest_function*> manual_patch_symbols_by_vram;

    std::vector<uint8_t> patch_data;
    SectionTableEntry* patch_code_sections = nullptr;
    size_t num_patch_code_sections = 0;
    // Unlike the code section table, the patch table is not sorted, so these positions are those
    // of the array as it was registered.
    SectionIndexMap patch_code_sections_by_rom;
};

// Built on first use, so that any static initialiser may already register.
State& state() {
    static State instance;
    return instance;
}

// A null table gives an empty span whatever its count says, so callers need only one bounds check
// against size(). The three helpers below follow the same rule.
std::span<const SectionTableEntry> code_sections(const State& s) {
    if (s.sections_info.code_sections == nullptr) return {};
    return {s.sections_info.code_sections, s.sections_info.num_code_sections};
}

std::span<const SectionTableEntry> patch_sections(const State& s) {
    if (s.patch_code_sections == nullptr) return {};
    return {s.patch_code_sections, s.num_patch_code_sections};
}

std::span<const FuncEntry> functions_of(const SectionTableEntry& section) {
    if (section.funcs == nullptr) return {};
    return {section.funcs, section.num_funcs};
}

std::span<const SectionReloc> relocs_of(const SectionTableEntry& section) {
    if (section.relocs == nullptr) return {};
    return {section.relocs, section.num_relocs};
}

// A load address is only recorded for section numbers the table has room for.
void set_section_address(State& s, size_t section_index, uint32_t address) {
    if (section_index < s.section_address_count)
        s.section_address_storage[section_index] = static_cast<int32_t>(address);
}

// Positions are handed out as u16, and 0xFFFE names the manual-patch section,
// so only positions below it are indexed.
bool indexable_position(size_t position) { return position < manual_patch_section; }

// Only an exact start matches: with a function at offset 0x40, asking for 0x44 finds nothing. The
// scan is linear and does not rely on the entries being ordered. The result points into the
// registered table, not to a copy.
const FuncEntry* find_function_at(std::span<const SectionTableEntry> sections, uint16_t position, uint32_t offset) {
    if (position >= sections.size()) return nullptr;
    const SectionTableEntry& section = sections[position];
    if (offset >= section.size) return nullptr;
    for (const FuncEntry& entry : functions_of(section))
        if (entry.offset == offset) return &entry;
    return nullptr;
}

// Removes a loaded section's functions from the function map and returns its
// load address to the link address.
void forget_loaded_section(State& s, const LoadedSection& loaded) {
    // Indexed without a check: load_overlay refuses positions outside the table, and
    // register_overlays empties the list when the table changes.
    const SectionTableEntry& section = s.sections_info.code_sections[loaded.section_table_index];
    for (const FuncEntry& entry : functions_of(section))
        s.func_map.erase(static_cast<int32_t>(static_cast<uint32_t>(loaded.loaded_ram_addr) + entry.offset));
    set_section_address(s, section.index, section.ram_addr);
}

// Both streams are flushed by hand because std::_Exit need not do it, and the message explaining
// the exit would otherwise be lost.
[[noreturn]] void exit_with_status_1() {
    std::fflush(stdout);
    std::fflush(stderr);
    // Other host threads may still be running guest code: no static destructors.
    std::_Exit(1);
}

}  // namespace

// Stores the tables only. init_overlays has to follow before ROM lookups or range loads work,
// since it sorts the table and fills the ROM map.
void register_overlays(const overlay_section_table_data_t& sections, const overlays_by_index_t& overlays) {
    State& s = state();
    s.sections_info = sections;
    s.overlays_info = overlays;
    // Positions recorded for an earlier table would name other sections now.
    s.loaded_sections.clear();
    s.code_sections_by_rom.clear();
}

// Call it after register_overlays, and after register_patches too, because the patch functions
// enter the function map only here. It starts that map afresh, so functions loaded or added
// earlier have to be entered again.
void init_overlays() {
    State& s = state();
    s.func_map.clear();

    // This count sizes the address array and is separate from num_code_sections, which bounds the
    // table. make_unique zeroes the array, so a section number that no table entry carries reads
    // as address 0.
    const size_t total = s.sections_info.total_num_sections;
    s.section_address_storage = std::make_unique<int32_t[]>(total);
    s.section_address_count = total;
    section_addresses = s.section_address_storage.get();

    SectionTableEntry* table = s.sections_info.code_sections;
    const size_t count = table == nullptr ? 0 : s.sections_info.num_code_sections;
    // The binary searches of load_overlays need ascending ROM addresses. Every position used
    // elsewhere, in the ROM map, in loaded sections and in the overlay-id table, is a position in
    // this sorted order.
    std::sort(table, table + count,
              [](const SectionTableEntry& a, const SectionTableEntry& b) { return a.rom_addr < b.rom_addr; });

    s.code_sections_by_rom.clear();
    for (size_t p = 0; p < count; ++p) {
        // Until a section is loaded elsewhere, its address is the one it was linked at.
        set_section_address(s, table[p].index, table[p].ram_addr);
        // When two sections share a ROM address, the assignment leaves the later position in the
        // map. The patch map uses try_emplace and keeps the first.
        if (indexable_position(p)) s.code_sections_by_rom[table[p].rom_addr] = static_cast<uint16_t>(p);
    }

    // Patch sections are never loaded through load_overlay, so their functions are entered at
    // their link addresses here.
    for (const SectionTableEntry& patch : patch_sections(s))
        for (const FuncEntry& entry : functions_of(patch))
            s.func_map[static_cast<int32_t>(patch.ram_addr + entry.offset)] = entry.func;
}

// Copies the registered patch bytes to guest memory, one at a time through write_u8, so that the
// guest memory helpers decide where each byte lies. The register value is cut to its low 32 bits,
// which drops the sign extension. With no patch data nothing is written.
void read_patch_data(uint8_t* rdram, gpr patch_data_address) {
    const State& s = state();
    const auto base = static_cast<uint32_t>(patch_data_address);
    for (size_t i = 0; i < s.patch_data.size(); ++i)
        write_u8(rdram, base + static_cast<uint32_t>(i), s.patch_data[i]);
}

// Returns an empty string when the range fits, otherwise a phrase that completes a sentence such
// as "it ...". The end is exclusive: 4 bytes at 0x9FFFFFFC end exactly at 0xA0000000 and pass,
// while 8 bytes there do not. The sum is taken in 64 bits because a 32-bit one could wrap past the
// limit.
std::string check_guest_range(uint32_t address, uint64_t size) {
    constexpr uint64_t memory_end = uint64_t{guest_base} + guest_window_size;
    if (address < guest_base || address >= memory_end || uint64_t{address} + size > memory_end) {
        return "lies outside guest memory (0x80000000-0x9FFFFFFF)";
    }
    return {};
}

// Adds to the guest range check that the range must start above the console's RAM. Testing the
// start is enough, since the range only extends upwards: 0x80800000 is the first address accepted.
std::string check_mod_range(uint32_t address, uint64_t size) {
    constexpr uint32_t ram_end = guest_base + guest_ram_size;
    if (std::string fault = check_guest_range(address, size); !fault.empty()) return fault;
    if (address < ram_end) return "overlaps the console's RAM (0x80000000-0x807FFFFF)";
    return {};
}

// Enters one function at a fixed address, replacing whatever the map held there. It records no
// loaded section, and a refused address leaves the map unchanged.
bool add_loaded_function(int32_t ram_addr, guest_function* func) {
    const auto address = static_cast<uint32_t>(ram_addr);
    // One instruction at least lies at a function's address.
    const std::string fault = check_mod_range(address, 4);
    if (!fault.empty()) {
        std::fprintf(stderr, "[WARN] Refusing the mod function at 0x%08X: it %s\n", static_cast<unsigned>(address),
                     fault.c_str());
        return false;
    }
    state().func_map[ram_addr] = func;
    return true;
}

// The list ends at a null name, and the names are copied, so the caller's strings need not outlive
// the call. For the list A, A, B the map holds A at 0 and B at 2, and the count becomes 3.
void register_base_events(const char* const* event_names) {
    if (event_names == nullptr) return;
    State& s = state();
    // A repeated name keeps its first index; the index it would have had stays unnamed.
    for (size_t i = 0; event_names[i] != nullptr; ++i) {
        if (s.base_events.try_emplace(std::string(event_names[i]), i).second) {
            s.base_event_count = std::max(s.base_event_count, i + 1);
        }
    }
}

// An unknown name gives the largest size_t, so callers must test for it before using the result as
// an index.
size_t get_base_event_index(std::string_view event_name) {
    const State& s = state();
    auto it = s.base_events.find(event_name);
    return it == s.base_events.end() ? std::numeric_limits<size_t>::max() : it->second;
}

size_t num_base_events() { return state().base_event_count; }

const SectionIndexMap& get_vrom_to_section_map() { return state().code_sections_by_rom; }

// Gives the link address. The address a section is currently loaded at is in section_addresses
// instead.
uint32_t get_section_ram_addr(uint16_t section_index) {
    auto sections = code_sections(state());
    if (section_index >= sections.size()) return invalid_section_address;
    return sections[section_index].ram_addr;
}

std::span<const SectionReloc> get_section_relocs(uint16_t section_index) {
    auto sections = code_sections(state());
    if (section_index >= sections.size()) return {};
    return relocs_of(sections[section_index]);
}

// func_out is written only on success, so a caller's earlier value survives a failed lookup.
bool get_func_entry_by_section_index_function_offset(uint16_t section_index, uint32_t function_offset,
                                                     FuncEntry& func_out) {
    const FuncEntry* entry = find_function_at(code_sections(state()), section_index, function_offset);
    if (entry == nullptr) return false;
    func_out = *entry;
    return true;
}

// For the position manual_patch_section the offset argument is not an offset but the symbol's
// whole guest address, looked up in its own map. Any other position that names no function gives
// null.
guest_function* get_func_by_section_index_function_offset(uint16_t section_index, uint32_t function_offset) {
    const State& s = state();
    if (const FuncEntry* entry = find_function_at(code_sections(s), section_index, function_offset))
        return entry->func;
    if (section_index == manual_patch_section && is_manual_patch_symbol(function_offset)) {
        auto it = s.manual_patch_symbols_by_vram.find(function_offset);
        return it == s.manual_patch_symbols_by_vram.end() ? nullptr : it->second;
    }
    return nullptr;
}

// function_vram is a link-time address, turned into an offset by subtracting the section's link
// address. An address below the section wraps to a huge offset: 0x800FFFF0 against 0x80100000
// gives 0xFFFFFFF0, which the size check in find_function_at rejects.
guest_function* get_func_by_section_rom_function_vram(uint32_t section_rom, uint32_t function_vram) {
    const State& s = state();
    auto it = s.code_sections_by_rom.find(section_rom);
    if (it == s.code_sections_by_rom.end()) return nullptr;
    auto sections = code_sections(s);
    if (it->second >= sections.size()) return nullptr;
    return get_func_by_section_index_function_offset(it->second, function_vram - sections[it->second].ram_addr);
}

// Copies the patch bytes but keeps only a pointer to the section table, which must stay valid. The
// functions become callable only when init_overlays next runs.
void register_patches(const uint8_t* patch_bytes, size_t patch_size, SectionTableEntry* sections,
                      size_t num_sections) {
    State& s = state();
    // A null pointer forces the size to zero, so that the assign below copies an empty range
    // instead of reading from null.
    if (patch_bytes == nullptr) patch_size = 0;
    s.patch_data.assign(patch_bytes, patch_bytes + patch_size);
    s.patch_code_sections = sections;
    s.num_patch_code_sections = sections == nullptr ? 0 : num_sections;

    // Positions of an earlier patch table would name other sections now.
    s.patch_code_sections_by_rom.clear();
    s.patch_code_sections_by_rom.reserve(s.num_patch_code_sections);
    for (size_t p = 0; p < s.num_patch_code_sections; ++p)
        if (indexable_position(p))
            s.patch_code_sections_by_rom.try_emplace(sections[p].rom_addr, static_cast<uint16_t>(p));
}

// The span views the stored copy, so the next register_patches call may invalidate it.
std::span<const uint8_t> get_patch_binary() { return state().patch_data; }

const SectionIndexMap& get_patch_vrom_to_section_map() { return state().patch_code_sections_by_rom; }

uint32_t get_patch_section_ram_addr(uint16_t patch_section_index) {
    auto sections = patch_sections(state());
    if (patch_section_index >= sections.size()) return invalid_section_address;
    return sections[patch_section_index].ram_addr;
}

uint32_t get_patch_section_rom_addr(uint16_t patch_section_index) {
    auto sections = patch_sections(state());
    if (patch_section_index >= sections.size()) return invalid_section_address;
    return sections[patch_section_index].rom_addr;
}

// Takes the function's place in the section's list, unlike the lookups that take a byte offset.
// The pointer refers to the registered table itself.
const FuncEntry* get_patch_function_entry(uint16_t patch_section_index, size_t function_index) {
    auto sections = patch_sections(state());
    if (patch_section_index >= sections.size()) return nullptr;
    auto funcs = functions_of(sections[patch_section_index]);
    if (function_index >= funcs.size()) return nullptr;
    return &funcs[function_index];
}

bool get_patch_func_entry_by_section_index_function_offset(uint16_t patch_section_index, uint32_t function_offset,
                                                           FuncEntry& func_out) {
    const FuncEntry* entry = find_function_at(patch_sections(state()), patch_section_index, function_offset);
    if (entry == nullptr) return false;
    func_out = *entry;
    return true;
}

std::span<const SectionReloc> get_patch_section_relocs(uint16_t patch_section_index) {
    auto sections = patch_sections(state());
    if (patch_section_index >= sections.size()) return {};
    return relocs_of(sections[patch_section_index]);
}

// Finds host functions that appear both in a patch section and in a base code section, and tells
// where in the patches each lies. Patch functions are gathered first, so each base function costs
// one hash lookup.
std::unordered_map<guest_function*, BasePatchedFunction> get_base_patched_funcs() {
    const State& s = state();
    std::unordered_map<guest_function*, BasePatchedFunction> in_patches;
    auto patches = patch_sections(s);
    for (size_t p = 0; p < patches.size(); ++p) {
        auto funcs = functions_of(patches[p]);
        // Null functions are left out, as a null entry in a base section would otherwise match one
        // here. A function listed twice keeps its first place.
        for (size_t f = 0; f < funcs.size(); ++f)
            if (funcs[f].func != nullptr) in_patches.try_emplace(funcs[f].func, BasePatchedFunction{p, f});
    }

    std::unordered_map<guest_function*, BasePatchedFunction> result;
    if (in_patches.empty()) return result;
    for (const SectionTableEntry& section : code_sections(s)) {
        for (const FuncEntry& entry : functions_of(section)) {
            auto it = in_patches.find(entry.func);
            if (it != in_patches.end()) result.try_emplace(entry.func, it->second);
        }
    }
    return result;
}

// The list ends at an entry with a null function. try_emplace also detects an address registered
// by an earlier call, so registering the same list twice ends the program just as a duplicate
// within one list does.
void register_manual_patch_symbols(const ManualPatchSymbol* manual_patch_symbols) {
    if (manual_patch_symbols == nullptr) return;
    State& s = state();
    for (const ManualPatchSymbol* symbol = manual_patch_symbols; symbol->func != nullptr; ++symbol) {
        if (!s.manual_patch_symbols_by_vram.try_emplace(symbol->ram_addr, symbol->func).second) {
            std::printf("Duplicate manual patch symbol address: %08X\n", symbol->ram_addr);
            std::fflush(stdout);
            oslayer::error_handling::message_box("Duplicate manual patch symbol address!");
            oslayer::error_handling::quick_exit(__FILE__, __LINE__, "register_manual_patch_symbols", 1);
        }
    }
}

// Resolves each export's address to a patch function, so register_patches has to come first. The
// temporary map holds link addresses, and where two patch functions share one the first is kept.
// The export list ends at a null name.
void register_base_exports(const FunctionExport* exports) {
    if (exports == nullptr) return;
    const State& s = state();
    std::unordered_map<uint32_t, guest_function*> patch_functions_by_vram;
    for (const SectionTableEntry& patch : patch_sections(s))
        for (const FuncEntry& entry : functions_of(patch))
            patch_functions_by_vram.try_emplace(patch.ram_addr + entry.offset, entry.func);

    for (const FunctionExport* e = exports; e->name != nullptr; ++e) {
        auto it = patch_functions_by_vram.find(e->ram_addr);
        // An address that names no patch function has nothing to export.
        if (it != patch_functions_by_vram.end()) register_base_export(e->name, it->second);
    }
}

}  // namespace runtime::overlays

using runtime::overlays::state;

// A 16 MiB window above the console's RAM, end excluded. Addresses in it can therefore not be
// confused with code in RAM.
bool is_manual_patch_symbol(uint32_t vram) { return vram >= 0x8F000000u && vram < 0x90000000u; }

// Enters the section's functions at ram plus their offsets, replacing functions already mapped at
// those addresses, then records the load so that unloading can undo it. A position outside the
// table is ignored. The sum is made unsigned and cast back because the map's keys are signed.
void load_overlay(size_t section_table_index, int32_t ram) {
    auto& s = state();
    auto sections = runtime::overlays::code_sections(s);
    if (section_table_index >= sections.size()) return;
    const SectionTableEntry& section = sections[section_table_index];
    for (const FuncEntry& entry : runtime::overlays::functions_of(section))
        s.func_map[static_cast<int32_t>(static_cast<uint32_t>(ram) + entry.offset)] = entry.func;
    s.loaded_sections.push_back(LoadedSection{ram, section_table_index});
    runtime::overlays::set_section_address(s, section.index, static_cast<uint32_t>(ram));
}

// Loads the sections that lie wholly inside the ROM range, keeping their spacing. For rom 0x1000
// and size 0x300, sections at 0x1000 (size 0x100) and 0x1100 (size 0x200) are loaded, the second
// at ram_addr + 0x100. One starting at 0x1300 ends past the range and is left out. Both searches
// need the order set by init_overlays.
extern "C" void load_overlays(uint32_t rom, int32_t ram_addr, uint32_t size) {
    auto sections = runtime::overlays::code_sections(state());
    // Sections do not overlap in ROM, so their ends ascend with their starts.
    // The end of the range is kept in 64 bits so that it cannot wrap.
    const uint64_t range_end = uint64_t{rom} + size;
    auto lower = std::partition_point(sections.begin(), sections.end(),
                                      [&](const SectionTableEntry& e) { return e.rom_addr < rom; });
    auto upper = std::partition_point(sections.begin(), sections.end(), [&](const SectionTableEntry& e) {
        return uint64_t{e.rom_addr} + e.size <= range_end;
    });
    // The test is < and not != because lower can lie beyond upper. With a section at 0x1000 of
    // size 0x100, a range of 0x10 bytes from 0x1010 lies inside it: lower is the next section,
    // upper this one, and nothing must be loaded.
    for (auto it = lower; it < upper; ++it) {
        const auto position = static_cast<size_t>(it - sections.begin());
        load_overlay(position, static_cast<int32_t>(static_cast<uint32_t>(ram_addr) + (it->rom_addr - rom)));
    }
}

// Each loaded section is either clear of the range and kept, wholly inside it and forgotten, or
// cut by it, which ends the program. For example, a section of size 0x400 at the range's start
// cannot be unloaded with size 0x200.
extern "C" void unload_overlays(int32_t ram_addr, uint32_t size) {
    auto& s = state();
    // Both sides are widened from signed 32-bit addresses, so they compare consistently, and 64
    // bits keep the ends from overflowing.
    const int64_t range_start = ram_addr;
    const int64_t range_end = range_start + size;
    for (auto it = s.loaded_sections.begin(); it != s.loaded_sections.end();) {
        const SectionTableEntry& section = s.sections_info.code_sections[it->section_table_index];
        const int64_t start = it->loaded_ram_addr;
        const int64_t end = start + section.size;
        if (end <= range_start || start >= range_end) {
            ++it;
        } else if (start >= range_start && end <= range_end) {
            // The entry must be forgotten before the erase, which destroys it. erase returns the
            // next entry, so the loop does not advance in this branch.
            runtime::overlays::forget_loaded_section(s, *it);
            it = s.loaded_sections.erase(it);
        } else {
            std::fprintf(stderr,
                         "Cannot partially unload section\n  rom: 0x%08X size: 0x%08X loaded_addr: 0x%08X\n"
                         "  unloaded_ram: 0x%08X unloaded_size : 0x%08X\n",
                         section.rom_addr, section.size, static_cast<uint32_t>(it->loaded_ram_addr),
                         static_cast<uint32_t>(ram_addr), size);
            runtime::overlays::exit_with_status_1();
        }
    }
}

namespace {
// The table position that the overlay-id table gives for an id, or none.
bool position_of_overlay_id(uint32_t id, size_t& position) {
    // The table's entry is converted to size_t and then checked against the section table, so an
    // id whose entry names no section is refused. position may already have been overwritten in
    // that case.
    const auto& s = state();
    const auto& ids = s.overlays_info;
    if (ids.table == nullptr || id >= ids.len) return false;
    position = ids.table[id];
    return position < runtime::overlays::code_sections(s).size();
}
}  // namespace

extern "C" void load_overlay_by_id(uint32_t id, uint32_t ram_addr) {
    size_t position = 0;
    if (position_of_overlay_id(id, position)) load_overlay(position, static_cast<int32_t>(ram_addr));
}

// Goes through the whole list, so a section loaded at several addresses loses all its loads at
// once. An unknown id does nothing.
extern "C" void unload_overlay_by_id(uint32_t id) {
    size_t position = 0;
    if (!position_of_overlay_id(id, position)) return;
    auto& s = state();
    for (auto it = s.loaded_sections.begin(); it != s.loaded_sections.end();) {
        if (it->section_table_index == position) {
            runtime::overlays::forget_loaded_section(s, *it);
            it = s.loaded_sections.erase(it);
        } else {
            ++it;
        }
    }
}

// For calls that cannot continue without a target: a missing address and a null function both end
// the program. kesvara_runtime_find_function returns null in the same cases.
extern "C" guest_function* kesvara_runtime_get_function(int32_t addr) {
    const auto& func_map = state().func_map;
    auto it = func_map.find(addr);
    if (it == func_map.end() || it->second == nullptr) {
        std::fprintf(stderr, "Failed to find function at 0x%08X\n", static_cast<uint32_t>(addr));
        runtime::overlays::exit_with_status_1();
    }
    return it->second;
}

extern "C" guest_function* kesvara_runtime_find_function(int32_t addr) {
    const auto& func_map = state().func_map;
    auto it = func_map.find(addr);
    return it == func_map.end() ? nullptr : it->second;
}

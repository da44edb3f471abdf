// Code sections of the game image and everything keyed by them.
//
// The generated section table lists the resident section and the overlays that
// the game copies from cartridge ROM into RAM at run time, each with its
// translated functions. The runtime keeps that table sorted by ROM address,
// records where each section is currently loaded (section_addresses), maps the
// guest addresses of the sections it has loaded to their native functions, and
// answers the mod loader's questions about sections, functions, patch sections,
// base events and exports.
//
// No lock guards this state: every write happens at start-up, on the main
// thread before the game start thread exists or on the game start thread before
// the game's entry function runs. Afterwards the tables are only read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "runtime/exports.hpp"
#include "guest/guest.h"

// One relocation of a section; passed through to the mod loader untouched.
struct SectionReloc {
    uint32_t offset;                 // relocated instruction, from the section start
    uint32_t target_section_offset;  // offset within the target section
    uint16_t target_section;         // index of the target section
    uint32_t type;                   // MIPS ELF relocation type
};

// One translated function of a section.
struct FuncEntry {
    guest_function* func;
    uint32_t offset;  // from the section start; the guest address is load address + offset
    uint32_t size;    // bytes of guest code it was translated from
};

// One code section of the game image (or one patch section).
struct SectionTableEntry {
    uint32_t rom_addr;  // offset of the first byte in the game image
    uint32_t ram_addr;  // link address the section was translated for
    uint32_t size;      // bytes it occupies when loaded
    const FuncEntry* funcs;  // ascending offset
    size_t num_funcs;
    const SectionReloc* relocs;
    size_t num_relocs;
    size_t index;  // number in the generated table; indexes section_addresses
};

// A function of the manual-patch section, found by its guest address. A list
// ends with an entry whose func is null.
struct ManualPatchSymbol {
    uint32_t ram_addr;
    guest_function* func;
};

// A patch function offered to mods by name. A list ends with a null name.
struct FunctionExport {
    const char* name;
    uint32_t ram_addr;
};

// Positions in the sorted section table.
struct LoadedSection {
    int32_t loaded_ram_addr;
    size_t section_table_index;
};

extern "C" {
// Current load address of each section, by section index; total_num_sections
// entries, absent (null) until init_overlays. Translated code and mod code
// read relocated addresses from it.
extern int32_t* section_addresses;

// Loads every section lying wholly inside [rom, rom + size) at ram + (its ROM
// address - rom).
void load_overlays(uint32_t rom, int32_t ram_addr, uint32_t size);
// Unloads every loaded section lying wholly inside [ram_addr, ram_addr + size);
// a section that overlaps the range only in part is fatal.
void unload_overlays(int32_t ram_addr, uint32_t size);
// Load or unload the section that the overlay-id table names for the id.
void load_overlay_by_id(uint32_t id, uint32_t ram_addr);
void unload_overlay_by_id(uint32_t id);
// The native function loaded at a guest address; a missing one is fatal.
guest_function* kesvara_runtime_get_function(int32_t addr);
// The same lookup without the stop: null when the address has no function.
guest_function* kesvara_runtime_find_function(int32_t addr);
}

// Loads the section at a position of the sorted table at a guest address.
void load_overlay(size_t section_table_index, int32_t ram);
// Guest addresses of the manual-patch section: [0x8F000000, 0x90000000).
bool is_manual_patch_symbol(uint32_t vram);

namespace runtime::overlays {

// Section number under which mods name manual patch symbols.
inline constexpr uint16_t manual_patch_section = 0xFFFE;
// Answer of the patch lookups for a position out of range.
inline constexpr uint32_t invalid_section_address = 0xFFFFFFFFu;

struct overlay_section_table_data_t {
    SectionTableEntry* code_sections;  // writable: init_overlays sorts it in place
    size_t num_code_sections;
    size_t total_num_sections;  // length of section_addresses
};

struct overlays_by_index_t {
    uint32_t* table;  // overlay id -> position in the sorted table
    size_t len;
};

// Where a native function is also found among the patch sections.
struct BasePatchedFunction {
    size_t patch_section_index;
    size_t function_index;
};

using SectionIndexMap = std::unordered_map<uint32_t, uint16_t>;

// Keeps both records; the section array itself is not copied. Forgets what was
// derived from an earlier table (loaded sections, ROM index, load addresses).
void register_overlays(const overlay_section_table_data_t& sections, const overlays_by_index_t& overlays);

// Sorts the table by ROM address, resets section_addresses to the link
// addresses, rebuilds the ROM-address index and the function map.
void init_overlays();

// Copies the patch bytes into guest memory at a (sign-extended) guest address.
void read_patch_data(uint8_t* rdram, gpr patch_data_address);

// Empty when the range [address, address + size) lies wholly inside guest
// memory; otherwise the reason, worded to follow "it" in a report.
std::string check_guest_range(uint32_t address, uint64_t size);

// Mods live in guest memory above the console's RAM. Empty when the range
// [address, address + size) lies wholly inside guest memory and clear of the
// console's RAM; otherwise the reason, worded to follow "it" in a report.
std::string check_mod_range(uint32_t address, uint64_t size);

// func_map[addr] = func, inserting or replacing, for a mod function. An
// address that check_mod_range refuses (which would shadow the game's own
// code or lie outside guest memory) gets a "[WARN] " line and no entry;
// the result tells whether the function was registered.
bool add_loaded_function(int32_t ram_addr, guest_function* func);

// Base events: name i of the null-terminated list gets index i; a repeated
// name keeps its first index.
void register_base_events(const char* const* event_names);
// The event's index, or the largest size_t value when absent.
size_t get_base_event_index(std::string_view event_name);
// One more than the largest registered event index (0 when none).
size_t num_base_events();

// ROM address -> position in the sorted table.
const SectionIndexMap& get_vrom_to_section_map();
// Link address of the section at a position; invalid_section_address when the
// position is out of range.
uint32_t get_section_ram_addr(uint16_t section_index);
// The section's relocations; empty when the position is out of range.
std::span<const SectionReloc> get_section_relocs(uint16_t section_index);
// The function of the section starting exactly at the offset.
bool get_func_entry_by_section_index_function_offset(uint16_t section_index, uint32_t function_offset,
                                                     FuncEntry& func_out);
// As above, returning the native function; section manual_patch_section with a
// manual-patch address as offset consults the manual patch symbols.
guest_function* get_func_by_section_index_function_offset(uint16_t section_index, uint32_t function_offset);
// The section found by its ROM address, then the function at vram.
guest_function* get_func_by_section_rom_function_vram(uint32_t section_rom, uint32_t function_vram);

// Patch sections: their bytes and their table (the array is not copied).
void register_patches(const uint8_t* patch_bytes, size_t patch_size, SectionTableEntry* sections,
                      size_t num_sections);
std::span<const uint8_t> get_patch_binary();
const SectionIndexMap& get_patch_vrom_to_section_map();
uint32_t get_patch_section_ram_addr(uint16_t patch_section_index);
uint32_t get_patch_section_rom_addr(uint16_t patch_section_index);
const FuncEntry* get_patch_function_entry(uint16_t patch_section_index, size_t function_index);
bool get_patch_func_entry_by_section_index_function_offset(uint16_t patch_section_index, uint32_t function_offset,
                                                           FuncEntry& func_out);
std::span<const SectionReloc> get_patch_section_relocs(uint16_t patch_section_index);
// Native functions listed both in a patch section and in a code section.
std::unordered_map<guest_function*, BasePatchedFunction> get_base_patched_funcs();

// Entries up to the null func; a repeated address is fatal.
void register_manual_patch_symbols(const ManualPatchSymbol* manual_patch_symbols);
// Exports patch functions by name, up to the null name; a name already present
// keeps its function, and a name whose address is no patch function is skipped.
void register_base_exports(const FunctionExport* exports);

}  // namespace runtime::overlays

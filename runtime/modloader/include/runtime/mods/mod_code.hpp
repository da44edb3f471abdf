// Mod code handles: what owns a loaded mod's native functions and ties them
// to the runtime, other mods and the game. A live handle recompiles the mod's
// MIPS code at load time; a library handle binds a native library built
// ahead of time. Also the opened native libraries a manifest lists, and
// function patching: a jump to the replacement written over the start of a
// translated game function, with the bytes needed to undo it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "guest/guest.h"
#include "runtime/mods/mod_errors.hpp"
#include "runtime/mods/mod_hooks.hpp"

namespace recompiler {
class Context;
struct LiveGeneratorOutput;
}  // namespace recompiler

namespace runtime::mods {

// What the runtime gives a code handle.
struct ModCodeHandleInputs {
    std::uint32_t base_event_index = 0;
    void (*runtime_trigger_event)(std::uint8_t* rdram, guest_context* ctx, std::uint32_t event_index) = nullptr;
    guest_function* (*get_function)(std::uint32_t vram) = nullptr;
    void (*cop0_status_write)(guest_context* ctx, gpr value) = nullptr;
    gpr (*cop0_status_read)(guest_context* ctx) = nullptr;
    void (*switch_error)(const char* func, std::uint32_t vram, std::uint32_t jtbl) = nullptr;
    void (*do_break)(std::uint32_t vram) = nullptr;
    std::int32_t* reference_section_addresses = nullptr;
};

// The inputs every mod's code gets: the runtime's event trigger, guest-address
// lookup, Status access, fatal handlers and section address table.
ModCodeHandleInputs runtime_code_handle_inputs(std::uint32_t base_event_index);

class ModCodeHandle {
public:
    virtual ~ModCodeHandle() = default;
    virtual bool good() = 0;
    virtual std::uint32_t get_api_version() = 0;
    virtual void set_imported_function(std::size_t import_index, ModFunction func) = 0;
    virtual CodeModLoadError populate_reference_symbols(const recompiler::Context& context,
                                                        std::string& error_param) = 0;
    virtual std::uint32_t get_base_event_index() = 0;
    virtual void set_local_section_address(std::size_t section_index, std::int32_t address) = 0;
    virtual ModFunction get_function_handle(std::size_t func_index) = 0;
};

// The version a library exports as "runtime_api_version" when it exports none.
inline constexpr std::uint32_t missing_api_version = 0xFFFFFFFFu;

// One opened shared library, closed when destroyed. Opened only by a path
// with a folder part, so the dynamic loader never searches for it.
class DynamicLibrary {
public:
    explicit DynamicLibrary(const std::filesystem::path& path);
    ~DynamicLibrary();
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    bool is_open() const { return handle != nullptr; }
    std::uint32_t api_version() const { return api_version_; }
    // The address of an exported symbol, or null.
    void* get_symbol(const char* name) const;
    // The size in bytes the library's dynamic symbol table gives the symbol
    // at this address (0 when it has none).
    static std::size_t symbol_size(void* address);

private:
    void* handle = nullptr;
    std::uint32_t api_version_ = missing_api_version;
};

class DynamicLibraryCodeHandle final : public ModCodeHandle {
public:
    DynamicLibraryCodeHandle(const std::filesystem::path& path, const recompiler::Context& context,
                             const ModCodeHandleInputs& inputs);
    bool good() final { return library != nullptr && library->is_open() && is_good; }
    std::uint32_t get_api_version() final { return library->api_version(); }
    void set_imported_function(std::size_t import_index, ModFunction func) final;
    CodeModLoadError populate_reference_symbols(const recompiler::Context& context, std::string& error_param) final;
    std::uint32_t get_base_event_index() final { return *base_event_index; }
    void set_local_section_address(std::size_t section_index, std::int32_t address) final;
    ModFunction get_function_handle(std::size_t func_index) final { return ModFunction{functions[func_index]}; }
    // Releases the library and marks the handle unusable.
    void set_bad();

private:
    bool is_good = false;
    std::unique_ptr<DynamicLibrary> library;
    std::vector<guest_function*> functions;
    guest_function** imported_funcs = nullptr;
    guest_function** reference_symbol_funcs = nullptr;
    std::uint32_t* base_event_index = nullptr;
    void (**runtime_trigger_event)(std::uint8_t*, guest_context*, std::uint32_t) = nullptr;
    guest_function* (**get_function)(std::uint32_t) = nullptr;
    void (**cop0_status_write)(guest_context*, gpr) = nullptr;
    gpr (**cop0_status_read)(guest_context*) = nullptr;
    void (**switch_error)(const char*, std::uint32_t, std::uint32_t) = nullptr;
    void (**do_break)(std::uint32_t) = nullptr;
    std::int32_t** reference_section_addresses = nullptr;
    std::int32_t* section_addresses = nullptr;
};

class LiveRecompilerCodeHandle final : public ModCodeHandle {
public:
    LiveRecompilerCodeHandle(const recompiler::Context& context, const ModCodeHandleInputs& inputs,
                             std::unordered_map<std::size_t, std::size_t>&& entry_func_hooks,
                             std::unordered_map<std::size_t, std::size_t>&& return_func_hooks,
                             std::vector<std::size_t>&& original_section_indices, bool regenerated);
    ~LiveRecompilerCodeHandle() override;
    bool good() final { return is_good; }
    std::uint32_t get_api_version() final { return 1; }
    void set_imported_function(std::size_t import_index, ModFunction func) final;
    CodeModLoadError populate_reference_symbols(const recompiler::Context& context, std::string& error_param) final;
    std::uint32_t get_base_event_index() final { return base_event_index; }
    void set_local_section_address(std::size_t section_index, std::int32_t address) final {
        section_addresses[section_index] = address;
    }
    ModFunction get_function_handle(std::size_t func_index) final;

private:
    std::uint32_t base_event_index = 0;
    std::unique_ptr<recompiler::LiveGeneratorOutput> recompiler_output;
    bool is_good = false;
    std::unique_ptr<std::int32_t[]> section_addresses;
};

// What is needed to undo one function replacement.
inline constexpr std::size_t patch_saved_bytes = 16;
struct PatchData {
    std::uint8_t replaced_bytes[patch_saved_bytes]{};
    std::string mod_id;
};

// Writes a jump to the replacement over the first 12 bytes of the target.
// The pages the write touches are made readable, writable and executable for
// the write and readable and executable after it; false when the system
// refuses either change (nothing is written when it refuses the first).
// While a CodeWriteBatch is open on the thread, the pages are made writable
// once for all writes of the batch and put back when it finishes.
[[nodiscard]] bool patch_func(guest_function* target, ModFunction replacement);
// Writes the 16 saved bytes back over the target, the same way.
[[nodiscard]] bool unpatch_func(void* target, const PatchData& data);
// The first 16 bytes of a function, to be saved before it is patched.
PatchData save_patch_bytes(guest_function* target, std::string mod_id);

// Gathers the protection changes of many code writes on this thread (those
// of one load): each page written is made readable, writable and executable
// once, the first time a write touches it, and every such page comes back
// readable and executable, in as few calls as possible, when the batch
// finishes. Pages stay executable throughout, since other threads may run
// code on them. Every change is checked: a write whose pages refuse to
// become writable fails and writes nothing. A batch opened while another is
// open on the thread leaves the writes to the outer one.
class CodeWriteBatch {
public:
    CodeWriteBatch();
    ~CodeWriteBatch();
    CodeWriteBatch(const CodeWriteBatch&) = delete;
    CodeWriteBatch& operator=(const CodeWriteBatch&) = delete;

    // Puts every page made writable back to readable and executable; false
    // when the system refuses any of these changes (all are tried). Later
    // writes on the thread change protections one write at a time again.
    [[nodiscard]] bool finish();

    // For the code writer: makes the pages of [begin, end) writable unless
    // this batch already did; false when the system refuses.
    bool make_writable(std::uintptr_t begin, std::uintptr_t end);
    static CodeWriteBatch* current();

private:
    bool owner_ = false;
    bool finished_ = false;
    std::vector<std::uintptr_t> pages_;  // sorted starts of the pages made writable
};

// 0 for version 1; 22 for a library that exports none; 23 (with the version
// as detail text) for any other.
CodeModLoadError validate_api_version(std::uint32_t api_version, std::string& error_param);

}  // namespace runtime::mods

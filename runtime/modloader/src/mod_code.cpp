// Code handles, native libraries of mods and function patching.
#include "runtime/mods/mod_code.hpp"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "oslayer/threads.hpp"
#include "recompiler/context.hpp"
#include "recompiler/live_generator.hpp"
#include "runtime/mods/mod_context.hpp"
#include "runtime/overlays.hpp"

namespace runtime::mods {

namespace {

// Turns mod code into callable native functions and redirects existing functions to them. A code
// handle comes either from a shared library, whose exported variables and arrays are bound by
// name, or from live recompilation of a context. Either is usable only if is_good holds after
// construction, and its import and reference tables are filled in afterwards. Patching overwrites
// the start of a function with a jump, so the old bytes must be saved before and written back to
// undo it. These code writes go through write_code, which uses the calling thread's open
// CodeWriteBatch if there is one and otherwise changes page protection around the single write.
guest_function* function_of(const ModFunction& func) { return std::get<guest_function*>(func); }

// The detail text of a reference symbol without a game function.
std::string reference_symbol_detail(std::uint16_t section_index, std::uint32_t offset) {
    std::ostringstream text;
    text << "section: " << std::hex << section_index << " func offset: 0x" << offset;
    return text.str();
}

// Makes every page of [address, address + size) readable, writable and
// executable (write) or readable and executable (after the write).
bool protect_range(void* address, std::size_t size, bool writable) {
    const auto page = static_cast<std::uintptr_t>(getpagesize());
    // mprotect needs a page-aligned start but rounds the length up itself. With 4096-byte pages,
    // 12 bytes at 0x1FF8 give start 0x1000 and end 0x2004, so the length 0x1004 covers both pages
    // the write touches.
    const auto start = reinterpret_cast<std::uintptr_t>(address) & ~(page - 1);
    const auto end = reinterpret_cast<std::uintptr_t>(address) + size;
    const int protection = writable ? PROT_READ | PROT_WRITE | PROT_EXEC : PROT_READ | PROT_EXEC;
    return mprotect(reinterpret_cast<void*>(start), end - start, protection) == 0;
}

// Copies bytes over code: the pages stay executable throughout, since other
// threads may run code on them, and come back read-execute.
// False when either change is refused; after a refused first change nothing
// is written.
bool write_code(void* target, const std::uint8_t* bytes, std::size_t size) {
    // With a batch open, the pages stay writable after the copy and go back to read-execute in
    // finish(), so many patches on one page share a single pair of protection changes.
    if (CodeWriteBatch* batch = CodeWriteBatch::current()) {
        const auto begin = reinterpret_cast<std::uintptr_t>(target);
        if (!batch->make_writable(begin, begin + size)) return false;
        std::memcpy(target, bytes, size);
        return true;
    }
    if (!protect_range(target, size, true)) return false;
    std::memcpy(target, bytes, size);
    return protect_range(target, size, false);
}

// Set per thread, so a batch opened on one thread does not affect writes made on another. The
// pointer does not own the batch; finish() clears it.
thread_local CodeWriteBatch* current_batch = nullptr;

// Changes the protection of the pages of each run of consecutive page starts
// in `pages` (sorted), one call a run; false when any call is refused.
bool protect_runs(const std::vector<std::uintptr_t>& pages, int protection) {
    const auto page = static_cast<std::uintptr_t>(getpagesize());
    bool all = true;
    for (std::size_t i = 0; i < pages.size();) {
        std::size_t j = i + 1;
        while (j < pages.size() && pages[j] == pages[j - 1] + page) ++j;
        // A refused run does not stop the loop, so the remaining runs still get their protection.
        // With 4096-byte pages, {0x1000, 0x2000, 0x5000} makes two calls: 0x2000 bytes at 0x1000,
        // then 0x1000 bytes at 0x5000.
        if (mprotect(reinterpret_cast<void*>(pages[i]), (j - i) * page, protection) != 0) all = false;
        i = j;
    }
    return all;
}

}  // namespace

// ---- Batched code writes ----

CodeWriteBatch::CodeWriteBatch() {
    // Only the outermost batch on a thread registers itself. A batch opened inside it leaves
    // current_batch alone, so writes keep collecting in the outer one and the pages stay writable
    // until that one finishes.
    if (current_batch == nullptr) {
        current_batch = this;
        owner_ = true;
    }
}

// The result is dropped here, so a caller that must know whether the pages were restored calls
// finish() first; the second call then does nothing. Destruction must happen on the thread that
// opened the batch, because finish() clears that thread's current_batch.
CodeWriteBatch::~CodeWriteBatch() { static_cast<void>(finish()); }

CodeWriteBatch* CodeWriteBatch::current() { return current_batch; }

bool CodeWriteBatch::make_writable(std::uintptr_t begin, std::uintptr_t end) {
    const auto page = static_cast<std::uintptr_t>(getpagesize());
    std::vector<std::uintptr_t> missing;
    // Rounds begin down to its page and treats end as exclusive: with 4096-byte pages, 0x1FF8 to
    // 0x2004 visits 0x1000 and 0x2000. Pages this batch has already opened are skipped, which
    // relies on pages_ being sorted.
    for (std::uintptr_t at = begin & ~(page - 1); at < end; at += page) {
        if (!std::binary_search(pages_.begin(), pages_.end(), at)) missing.push_back(at);
    }
    if (missing.empty()) return true;
    // A refused run fails the write; the pages changed before it are put
    // back by finish().
    std::vector<std::uintptr_t> changed;
    bool all = true;
    for (std::size_t i = 0; i < missing.size();) {
        std::size_t j = i + 1;
        while (j < missing.size() && missing[j] == missing[j - 1] + page) ++j;
        if (mprotect(reinterpret_cast<void*>(missing[i]), (j - i) * page, PROT_READ | PROT_WRITE | PROT_EXEC) == 0) {
            // Only pages whose change succeeded are recorded, so finish() restores just what this
            // batch opened, and a later write to a refused page asks again.
            changed.insert(changed.end(), missing.begin() + static_cast<std::ptrdiff_t>(i),
                           missing.begin() + static_cast<std::ptrdiff_t>(j));
        } else {
            all = false;
        }
        i = j;
    }
    pages_.insert(pages_.end(), changed.begin(), changed.end());
    // Restores the order that the binary search above and the run detection in protect_runs depend
    // on. No duplicates can arise, since only pages absent from pages_ were added.
    std::sort(pages_.begin(), pages_.end());
    return all;
}

bool CodeWriteBatch::finish() {
    // A nested batch, or a second call, reports success without touching any page; only the
    // owner's first call gives a real result.
    if (!owner_ || finished_) return true;
    finished_ = true;
    // Cleared before the pages are closed, so later writes on this thread change protection for
    // themselves instead of relying on a batch that has ended.
    current_batch = nullptr;
    // Every collected page ends up read-execute whatever its protection was before, so a batch
    // must only be used on pages that hold code.
    const bool all = protect_runs(pages_, PROT_READ | PROT_EXEC);
    pages_.clear();
    return all;
}

ModCodeHandleInputs runtime_code_handle_inputs(std::uint32_t base_event_index) {
    ModCodeHandleInputs inputs;
    // The only input that differs between callers; the others are the runtime's own entry points
    // and its section address table.
    inputs.base_event_index = base_event_index;
    inputs.runtime_trigger_event = runtime_trigger_event;
    inputs.get_function = get_function;
    inputs.cop0_status_write = cop0_status_write;
    inputs.cop0_status_read = cop0_status_read;
    inputs.switch_error = switch_error;
    inputs.do_break = do_break;
    inputs.reference_section_addresses = section_addresses;
    return inputs;
}

// ---- Libraries ----

DynamicLibrary::DynamicLibrary(const std::filesystem::path& path) {
    // A name without a folder would be searched for in the system's folders.
    const std::filesystem::path local = path.has_parent_path() ? path : std::filesystem::path(".") / path;
    // RTLD_NOW resolves the library's undefined functions during loading, so an unresolved one
    // shows up as a null handle here and not as a failure at its first call.
    handle = dlopen(local.c_str(), RTLD_NOW);
    if (handle == nullptr) return;
    // The export is a variable, so dlsym gives its address and the version is read through it.
    // Without the export, api_version_ keeps its initial value.
    if (const auto* version = static_cast<const std::uint32_t*>(dlsym(handle, "runtime_api_version"))) {
        api_version_ = *version;
    }
}

DynamicLibrary::~DynamicLibrary() {
    // Function and variable pointers taken from the library may dangle after this, so whatever
    // holds them must not use them once this object is gone.
    if (handle != nullptr) dlclose(handle);
}

void* DynamicLibrary::get_symbol(const char* name) const { return handle == nullptr ? nullptr : dlsym(handle, name); }

// Looks up the symbol table entry covering the address and returns the byte size recorded in it.
// The result is 0 when no entry is found, which fails a capacity check unless no entries are
// needed.
std::size_t DynamicLibrary::symbol_size(void* address) {
    Dl_info info{};
    void* entry = nullptr;
    if (dladdr1(address, &info, &entry, RTLD_DL_SYMENT) == 0 || entry == nullptr) return 0;
    return static_cast<const ElfW(Sym)*>(entry)->st_size;
}

DynamicLibraryCodeHandle::DynamicLibraryCodeHandle(const std::filesystem::path& path,
                                                   const recompiler::Context& context,
                                                   const ModCodeHandleInputs& inputs) {
    is_good = true;
    library = std::make_unique<DynamicLibrary>(path);
    if (!library->is_open()) {
        is_good = false;
        return;
    }

    functions.resize(context.functions.size());
    for (std::size_t i = 0; i < context.functions.size(); ++i) {
        const std::string& name = context.functions[i].name;
        // A function without a name is looked up by its index, so the one at index 3 must be
        // exported as mod_func_3. The result keeps the order of context.functions.
        const std::string symbol = name.empty() ? "mod_func_" + std::to_string(i) : name;
        functions[i] = reinterpret_cast<guest_function*>(library->get_symbol(symbol.c_str()));
        if (functions[i] == nullptr) {
            is_good = false;
            return;
        }
    }

    // Each member receives the address of the library's own variable, so assigning through it
    // later changes what the library's code reads. A missing name only clears is_good, and the
    // check after the last bind must come before any of these pointers is used.
    auto bind = [&](auto*& variable, const char* name) {
        variable = static_cast<std::remove_reference_t<decltype(variable)>>(library->get_symbol(name));
        if (variable == nullptr) is_good = false;
    };
    bind(imported_funcs, "imported_funcs");
    bind(reference_symbol_funcs, "reference_symbol_funcs");
    bind(base_event_index, "base_event_index");
    bind(runtime_trigger_event, "runtime_trigger_event");
    bind(get_function, "get_function");
    bind(cop0_status_write, "cop0_status_write");
    bind(cop0_status_read, "cop0_status_read");
    bind(switch_error, "switch_error");
    bind(do_break, "do_break");
    bind(reference_section_addresses, "reference_section_addresses");
    bind(section_addresses, "section_addresses");
    if (!is_good) return;

    // The three arrays are written at indices the symbol file gives: each
    // must hold as many entries as the symbol file needs.
    std::size_t reference_calls = 0;
    for (const recompiler::Section& section : context.sections) {
        for (const recompiler::Reloc& reloc : section.relocs) {
            // This condition must match the one in populate_reference_symbols, which writes one
            // array entry for each relocation counted here. If the two differ, the capacity check
            // no longer covers those writes.
            if (reloc.type == 4 && reloc.reference_symbol && reloc.target_section != recompiler::SectionEvent &&
                reloc.target_section != recompiler::SectionImport)
                ++reference_calls;
        }
    }
    // Sizes are in bytes and are divided into entries: with 8-byte pointers, a 32-byte
    // imported_funcs holds 4 entries, so 5 import symbols are refused. Nothing has been written
    // into the library up to this point.
    if (DynamicLibrary::symbol_size(imported_funcs) / sizeof(guest_function*) < context.import_symbols.size() ||
        DynamicLibrary::symbol_size(reference_symbol_funcs) / sizeof(guest_function*) < reference_calls ||
        DynamicLibrary::symbol_size(section_addresses) / sizeof(std::int32_t) < context.sections.size()) {
        is_good = false;
        return;
    }

    *base_event_index = inputs.base_event_index;
    *runtime_trigger_event = inputs.runtime_trigger_event;
    *get_function = inputs.get_function;
    *cop0_status_write = inputs.cop0_status_write;
    *cop0_status_read = inputs.cop0_status_read;
    *switch_error = inputs.switch_error;
    *do_break = inputs.do_break;
    *reference_section_addresses = inputs.reference_section_addresses;
}

// The import_index must be below the number of import symbols in the constructor's context, as
// that is the capacity checked there. The function must be held as a guest_function*, the
// alternative function_of takes out.
void DynamicLibraryCodeHandle::set_imported_function(std::size_t import_index, ModFunction func) {
    imported_funcs[import_index] = function_of(func);
}

void DynamicLibraryCodeHandle::set_local_section_address(std::size_t section_index, std::int32_t address) {
    section_addresses[section_index] = address;
}

CodeModLoadError DynamicLibraryCodeHandle::populate_reference_symbols(const recompiler::Context& context,
                                                                      std::string& error_param) {
    // Entries are numbered by the order of matching relocations across all sections, with repeats
    // counted. Calls to A and B in the first section and to A in the second fill entries 0, 1 and
    // 2 with A, B and A, so the library must number its calls the same way.
    std::size_t k = 0;
    for (const recompiler::Section& section : context.sections) {
        for (const recompiler::Reloc& reloc : section.relocs) {
            if (reloc.type != 4 || !reloc.reference_symbol || reloc.target_section == recompiler::SectionEvent ||
                reloc.target_section == recompiler::SectionImport)
                continue;
            guest_function* func =
                overlays::get_func_by_section_index_function_offset(reloc.target_section, reloc.target_section_offset);
            if (func == nullptr) {
                error_param = reference_symbol_detail(reloc.target_section, reloc.target_section_offset);
                return CodeModLoadError::ReferenceSymbolMissing;
            }
            reference_symbol_funcs[k++] = func;
        }
    }
    return CodeModLoadError::Good;
}

void DynamicLibraryCodeHandle::set_bad() {
    // Closes the library, so the function pointers and bound arrays kept in this handle must not
    // be used afterwards.
    library.reset();
    is_good = false;
}

// ---- Live recompilation ----

LiveRecompilerCodeHandle::LiveRecompilerCodeHandle(const recompiler::Context& context,
                                                   const ModCodeHandleInputs& inputs,
                                                   std::unordered_map<std::size_t, std::size_t>&& entry_func_hooks,
                                                   std::unordered_map<std::size_t, std::size_t>&& return_func_hooks,
                                                   std::vector<std::size_t>&& original_section_indices,
                                                   bool regenerated) {
    // Regenerated code uses the shared reference section addresses, so it needs no table of its
    // own. Otherwise the zero-filled table must exist before the generator inputs below take its
    // address.
    if (!regenerated) section_addresses = std::make_unique<std::int32_t[]>(context.sections.size());
    base_event_index = inputs.base_event_index;

    recompiler::LiveGeneratorInputs generator_inputs;
    generator_inputs.base_event_index = inputs.base_event_index;
    // The generated code passes the whole 64-bit register to the Status write.
    generator_inputs.cop0_status_write = reinterpret_cast<void (*)(guest_context*, std::uint32_t)>(
        reinterpret_cast<void*>(inputs.cop0_status_write));
    generator_inputs.cop0_status_read = inputs.cop0_status_read;
    generator_inputs.switch_error = inputs.switch_error;
    generator_inputs.do_break = inputs.do_break;
    generator_inputs.get_function = inputs.get_function;
    generator_inputs.syscall_handler = nullptr;
    generator_inputs.pause_self = pause_self;
    generator_inputs.trigger_event = inputs.runtime_trigger_event;
    generator_inputs.reference_section_addresses = inputs.reference_section_addresses;
    generator_inputs.local_section_addresses =
        regenerated ? inputs.reference_section_addresses : section_addresses.get();
    generator_inputs.run_hook = run_hook;
    // Both hook maps go from function index in this context to hook slot, so their keys must
    // follow the order of context.functions.
    generator_inputs.entry_hooks = std::move(entry_func_hooks);
    generator_inputs.return_hooks = std::move(return_func_hooks);
    generator_inputs.section_address_indices = std::move(original_section_indices);

    recompiler::LiveGenerator generator(context.functions.size(), generator_inputs);
    std::ostringstream diagnostics;
    bool failed = false;
    std::vector<std::vector<std::uint32_t>> static_funcs;
    for (std::size_t i = 0; i < context.functions.size(); ++i) {
        if (!recompiler::recompile_function_live(generator, context, i, diagnostics, static_funcs, true)) {
            failed = true;
            break;
        }
    }
    // Runs even when a function failed, so recompiler_output is set either way; is_good needs both
    // every function recompiled and a good output.
    recompiler_output = std::make_unique<recompiler::LiveGeneratorOutput>(generator.finish());
    is_good = !failed && recompiler_output->good;
}

// Defined here, where the generator's header is included, because deleting recompiler_output needs
// its complete type.
LiveRecompilerCodeHandle::~LiveRecompilerCodeHandle() = default;

void LiveRecompilerCodeHandle::set_imported_function(std::size_t import_index, ModFunction func) {
    recompiler_output->populate_import_symbol_jumps(import_index, function_of(func));
}

CodeModLoadError LiveRecompilerCodeHandle::populate_reference_symbols(const recompiler::Context& /*context*/,
                                                                      std::string& error_param) {
    // The jumps to fill come from the generated output, which records section and offset for each,
    // so the context is not consulted. A missing function ends the loop with the earlier jumps
    // already set.
    for (std::size_t j = 0; j < recompiler_output->num_reference_symbol_jumps(); ++j) {
        const recompiler::ReferenceSymbolJumpDetails details = recompiler_output->get_reference_symbol_jump_details(j);
        guest_function* func =
            overlays::get_func_by_section_index_function_offset(details.section_index, details.section_offset);
        if (func == nullptr) {
            error_param = reference_symbol_detail(details.section_index, details.section_offset);
            return CodeModLoadError::ReferenceSymbolMissing;
        }
        recompiler_output->set_reference_symbol_jump(j, func);
    }
    return CodeModLoadError::Good;
}

ModFunction LiveRecompilerCodeHandle::get_function_handle(std::size_t func_index) {
    return ModFunction{recompiler_output->functions[func_index]};
}

// ---- Patching ----

namespace {
// Two bytes of mov opcode, eight of address and two of jmp. A patched function must have at least
// this much code, and patch_saved_bytes must be no smaller for an undo to be complete.
constexpr std::size_t jump_size = 12;
}

// Redirects callers of target with an absolute jump, which reaches any 64-bit address, unlike a
// relative jump's 2 GB. As it is a jump and not a call, the replacement returns straight to the
// original caller. Overwriting rax is harmless at entry, as the System V x86-64 convention passes
// no fixed argument in it.
bool patch_func(guest_function* target, ModFunction replacement) {
    std::uint8_t jump[jump_size] = {0x48, 0xB8};  // mov rax, imm64
    const auto address = reinterpret_cast<std::uint64_t>(function_of(replacement));
    // Writes the immediate lowest byte first, as x86-64 reads it: 0x00007F1234567890 becomes 90 78
    // 56 34 12 7F 00 00.
    for (int i = 0; i < 8; ++i) jump[2 + i] = static_cast<std::uint8_t>(address >> (8 * i));
    jump[10] = 0xFF;  // jmp rax
    jump[11] = 0xE0;
    return write_code(reinterpret_cast<void*>(target), jump, jump_size);
}

// The data must come from save_patch_bytes on the same target, taken before the patch being
// undone.
bool unpatch_func(void* target, const PatchData& data) {
    return write_code(target, data.replaced_bytes, patch_saved_bytes);
}

// Records whatever is at target now. If the function is already patched, that is the earlier jump,
// so stacked patches must be undone in reverse order.
PatchData save_patch_bytes(guest_function* target, std::string mod_id) {
    PatchData data;
    std::memcpy(data.replaced_bytes, reinterpret_cast<const void*>(target), patch_saved_bytes);
    data.mod_id = std::move(mod_id);
    return data;
}

CodeModLoadError validate_api_version(std::uint32_t api_version, std::string& error_param) {
    if (api_version == 1) return CodeModLoadError::Good;
    // An absent version gets its own error and leaves error_param unchanged; only an unsupported
    // one reports its number there.
    if (api_version == missing_api_version) return CodeModLoadError::ApiVersionMissing;
    error_param = std::to_string(api_version);
    return CodeModLoadError::ApiVersionUnsupported;
}

// ---- Native libraries of a manifest ----

CodeModLoadError ModHandle::load_native_library(const NativeLibraryManifest& lib_manifest, std::string& error_param) {
    const std::string file_name = lib_manifest.name + ".so";
    // A mod held in memory has no folder: its library could only be searched for.
    if (manifest.mod_root_path.empty()) {
        error_param = file_name;
        return CodeModLoadError::LibraryLoadFailed;
    }
    // The library is expected beside the mod: for a root of mods/pack.zip and the name foo, this
    // is mods/foo.so. For a bare pack.zip it is foo.so, which DynamicLibrary turns into ./foo.so.
    const std::filesystem::path path = manifest.mod_root_path.parent_path() / file_name;
    // Stored before the checks, so the library stays loaded with this ModHandle even when a later
    // step fails, and exports registered from it keep pointing at loaded code.
    DynamicLibrary& library = *native_libraries.emplace_back(std::make_unique<DynamicLibrary>(path));
    if (!library.is_open()) {
        error_param = file_name;
        return CodeModLoadError::LibraryLoadFailed;
    }
    if (library.api_version() == missing_api_version) {
        error_param = file_name;
        return CodeModLoadError::ApiVersionMissing;
    }
    if (library.api_version() != 1) {
        error_param = file_name + ":" + std::to_string(library.api_version());
        return CodeModLoadError::ApiVersionUnsupported;
    }
    for (const std::string& name : lib_manifest.exports) {
        // Export names are shared by all native libraries of this mod, so a name repeated in a
        // second library, or twice in one list, is refused. Exports added before the error stay
        // registered.
        if (native_library_exports.contains(name)) {
            error_param = name;
            return CodeModLoadError::DuplicateExports;
        }
        void* func = library.get_symbol(name.c_str());
        if (func == nullptr) {
            error_param = lib_manifest.name + ":" + name;
            return CodeModLoadError::NativeExportNotFound;
        }
        native_library_exports.emplace(name, reinterpret_cast<guest_function*>(func));
    }
    return CodeModLoadError::Good;
}

}  // namespace runtime::mods

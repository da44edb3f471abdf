// Functions that mods call. Every guest address they receive is checked
// against the guest window before it is used; strings are read with a cap.

#include "runtime/mods/mod_config_api.hpp"

#include <cmath>
#include <cstdio>
#include <optional>
#include <system_error>

#include "guest/guest_memory.hpp"
#include "runtime/heap.hpp"
#include "runtime/mods/mod_manifest.hpp"
#include "runtime/save.hpp"

namespace runtime::mods {
namespace {

// Shared by the exports below that need data about mods. set_mod_queries replaces it as a whole
// and has to run before a mod calls one of them.
ModQueries queries;

// The zero-terminated guest string at a0; none when it leaves the guest
// window or runs past the length cap.
std::optional<std::string> read_string_arg0(const std::uint8_t* rdram, const guest_context* ctx) {
    const auto address = static_cast<std::uint32_t>(ctx->r4);
    std::string text;
    // The bound is inclusive to leave room for the terminator: with a cap of 4, i runs from 0 to
    // 4, so a string of four characters still has its zero found at i = 4, while a fifth character
    // ends the loop without a result.
    for (std::size_t i = 0; i <= max_guest_string_length; ++i) {
        const std::uint32_t at = address + static_cast<std::uint32_t>(i);
        // The checked span grows one byte at a time, so a short string close to the end of the
        // window is still accepted. The second test catches 32-bit wrap-around: from 0xFFFFFFFF
        // the next address would be 0. Both have to come before the read.
        if (!in_guest_window(address, i + 1) || at < address) return std::nullopt;
        const auto c = static_cast<char>(read_u8(rdram, at));
        if (c == '\0') return text;
        text.push_back(c);
    }
    return std::nullopt;
}

// Hands the text to the guest as a new guest-heap block; v0 = its address, or
// 0 when the heap has no room.
void return_string(std::uint8_t* rdram, guest_context* ctx, const std::string& text) {
    // Rounds the length plus its terminator up to a multiple of 16: 15 characters give 31 & ~15 =
    // 16 bytes, 16 characters give 32. At least one byte is thus left for the zero. The guest owns
    // the block and gives it back through runtime_free_config_string.
    const std::size_t size = (text.size() + 16) & ~std::size_t{15};
    void* block = runtime::alloc(rdram, size);
    if (block == nullptr) {
        ctx->r2 = 0;
        return;
    }
    // The guest cannot use a host pointer, so the block is turned into its guest address before
    // anything is written or returned.
    const std::uint32_t address = guest_address_of(rdram, block);
    write_guest_string(rdram, address, text);
    set_result(ctx, address);
}

// A relative path is resolved against the current directory of the process. The error_code
// overload reports failure without throwing, and the path is then returned as it was given.
void return_path(std::uint8_t* rdram, guest_context* ctx, const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec) absolute = path;
    return_string(rdram, ctx, absolute.string());
}

// An id that cannot be read gives a default-constructed value without a query, which the numeric
// getters below turn into 0.
config::OptionValue option_value_arg0(const std::uint8_t* rdram, const guest_context* ctx, std::size_t mod_index) {
    const auto id = read_string_arg0(rdram, ctx);
    if (!id) return {};
    return queries.mod_config_value(mod_index, *id);
}

// A double as a signed 32-bit integer, truncated; NaN and values outside
// the range give 0x80000000.
std::uint32_t double_to_u32(double value) {
    // Converting a double that does not fit is undefined behaviour in C++, so the range is tested
    // first. The lower bound is one below the minimum because truncation brings -2147483648.5 back
    // into range. A value of -1.5 becomes -1, returned as 0xFFFFFFFF.
    if (std::isnan(value) || value <= -2147483649.0 || value >= 2147483648.0) return 0x80000000u;
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(value));
}

// An unaligned or out-of-window address drops this one word silently.
void write_word_arg(std::uint8_t* rdram, gpr reg, std::int32_t value) {
    const auto address = static_cast<std::uint32_t>(reg);
    if (address % 4 != 0 || !in_guest_window(address, 4)) return;
    write_u32(rdram, address, static_cast<std::uint32_t>(value));
}

}  // namespace

void set_mod_queries(const ModQueries& installed) { queries = installed; }

// Functions that take a mod_index go through register_ext_base_export, the others through
// register_base_export. The choice has to match the signature.
void register_config_exports() {
    using overlays::register_base_export;
    using overlays::register_ext_base_export;
    register_ext_base_export("runtime_get_config_u32", runtime_get_config_u32);
    register_ext_base_export("runtime_get_config_double", runtime_get_config_double);
    register_ext_base_export("runtime_get_config_string", runtime_get_config_string);
    register_base_export("runtime_free_config_string", runtime_free_config_string);
    register_ext_base_export("runtime_get_mod_version", runtime_get_mod_version);
    register_ext_base_export("runtime_change_save_file", runtime_change_save_file);
    register_base_export("runtime_get_save_file_path", runtime_get_save_file_path);
    register_base_export("runtime_get_mod_folder_path", runtime_get_mod_folder_path);
    register_ext_base_export("runtime_get_mod_file_path", runtime_get_mod_file_path);
    register_ext_base_export("runtime_is_dependency_met", runtime_is_dependency_met);
}

}  // namespace runtime::mods

using namespace runtime::mods;

extern "C" {

// A number is truncated, so 2.9 gives 2, and a bool gives 1 or 0. A string or an unreadable id
// gives 0, which the guest cannot tell from a stored 0.
void runtime_get_config_u32(uint8_t* rdram, guest_context* ctx, size_t mod_index) {
    const auto value = option_value_arg0(rdram, ctx, mod_index);
    std::uint32_t result = 0;
    if (const auto* u = std::get_if<std::uint32_t>(&value))
        result = *u;
    else if (const auto* d = std::get_if<double>(&value))
        result = double_to_u32(*d);
    else if (const auto* b = std::get_if<bool>(&value))
        result = *b ? 1 : 0;
    runtime::set_result(ctx, result);
}

// The result goes to f0, not v0. A 32-bit unsigned value converts to double exactly.
void runtime_get_config_double(uint8_t* rdram, guest_context* ctx, size_t mod_index) {
    const auto value = option_value_arg0(rdram, ctx, mod_index);
    double result = 0.0;
    if (const auto* u = std::get_if<std::uint32_t>(&value))
        result = static_cast<double>(*u);
    else if (const auto* d = std::get_if<double>(&value))
        result = *d;
    else if (const auto* b = std::get_if<bool>(&value))
        result = *b ? 1.0 : 0.0;
    ctx->f0.d = result;
}

// Numbers and bools are not turned into text; they give 0. An empty string still gets a block of
// 16 bytes, so its address differs from that answer.
void runtime_get_config_string(uint8_t* rdram, guest_context* ctx, size_t mod_index) {
    const auto value = option_value_arg0(rdram, ctx, mod_index);
    if (const auto* s = std::get_if<std::string>(&value))
        return_string(rdram, ctx, *s);
    else
        ctx->r2 = 0;
}

void runtime_free_config_string(uint8_t* rdram, guest_context* ctx) {
    // The heap releases only live blocks of its own and refuses anything else.
    runtime_free(rdram, ctx);
}

// The guest passes three addresses, and each word is checked and written on its own: a bad one
// does not stop the others.
void runtime_get_mod_version(uint8_t* rdram, guest_context* ctx, size_t mod_index) {
    const runtime::Version version = queries.mod_version(mod_index);
    write_word_arg(rdram, ctx->r4, version.major);
    write_word_arg(rdram, ctx->r5, version.minor);
    write_word_arg(rdram, ctx->r6, version.patch);
}

// A refusal is only logged; the guest gets no result either way. The test for a missing name has
// to come first, since the next one dereferences it.
void runtime_change_save_file(uint8_t* rdram, guest_context* ctx, size_t mod_index) {
    const auto name = read_string_arg0(rdram, ctx);
    const std::string mod_id = queries.mod_id(mod_index);
    // Both become components of the save path: neither may leave the saves folder.
    if (!name || !is_safe_file_name_component(*name) || !is_safe_file_name_component(mod_id)) {
        std::fprintf(stderr, "[WARN] Mod %s: refusing to change the save file to an invalid name\n", mod_id.c_str());
        return;
    }
    oslayer::change_save_file(mod_id, *name);
}

void runtime_get_save_file_path(uint8_t* rdram, guest_context* ctx) {
    return_path(rdram, ctx, oslayer::get_save_file_path());
}

void runtime_get_mod_folder_path(uint8_t* rdram, guest_context* ctx) { return_path(rdram, ctx, queries.mods_directory()); }

void runtime_get_mod_file_path(uint8_t* rdram, guest_context* ctx, size_t mod_index) {
    return_path(rdram, ctx, queries.mod_path(mod_index));
}

// The guest receives the enumerator's number, so the numbering of DependencyCheckResult is part of
// the interface with mods.
void runtime_is_dependency_met(uint8_t* rdram, guest_context* ctx, size_t mod_index) {
    const auto id = read_string_arg0(rdram, ctx);
    // A string the guest cannot hand over names no declared dependency.
    const DependencyCheckResult result = id ? queries.dependency_met(mod_index, *id) : DependencyCheckResult::NotDeclared;
    runtime::set_result(ctx, static_cast<std::uint32_t>(result));
}
}

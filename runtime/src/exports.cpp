#include "runtime/exports.hpp"

#include <functional>
#include <string>
#include <unordered_map>

namespace runtime::overlays {

namespace {

// Lookups by a string_view without building a std::string.
struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const noexcept { return std::hash<std::string_view>{}(name); }
};

template <typename Function>
using ExportTable = std::unordered_map<std::string, Function*, NameHash, std::equal_to<>>;

// Built on first use so that registration from any static initialiser is safe.
ExportTable<guest_function>& base_exports() {
    static ExportTable<guest_function> table;
    return table;
}

ExportTable<guest_ext_function>& ext_base_exports() {
    static ExportTable<guest_ext_function> table;
    return table;
}

template <typename Function>
void register_in(ExportTable<Function>& table, std::string_view name, Function* func) {
    if (func == nullptr) return;  // null means "no such export" to the loader
    table.try_emplace(std::string(name), func);
}

template <typename Function>
Function* find_in(const ExportTable<Function>& table, std::string_view name) {
    auto it = table.find(name);
    return it == table.end() ? nullptr : it->second;
}

}  // namespace

void register_base_export(std::string_view name, guest_function* func) { register_in(base_exports(), name, func); }

void register_ext_base_export(std::string_view name, guest_ext_function* func) {
    register_in(ext_base_exports(), name, func);
}

guest_function* get_base_export(std::string_view name) { return find_in(base_exports(), name); }

guest_ext_function* get_ext_base_export(std::string_view name) { return find_in(ext_base_exports(), name); }

}  // namespace runtime::overlays

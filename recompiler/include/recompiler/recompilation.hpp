// Translation of one function of a module through a code generator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "recompiler/context.hpp"

namespace recompiler {

class Generator;

enum class JalResolutionResult { NoMatch = 0, Match = 1, CreateStatic = 2, Ambiguous = 3 };

// Which function of the module a call to `target` from section `section_index` reaches.
JalResolutionResult resolve_jal(const Context& context, std::size_t section_index, std::uint32_t target,
                                std::size_t& function_index);

// The name a function is translated under: its own, or one made from its index.
std::string function_name(const Context& context, std::size_t function_index);

// Translates function `function_index` through `generator`. `output_file`
// receives the driver's own text; `static_funcs_out` holds one address list
// per section for call targets that no function declares. Why a function
// cannot be translated, and the driver's notices, go to `diagnostics`.
bool recompile_function_custom(const Generator& generator, const Context& context, std::size_t function_index,
                               std::ostream& output_file, std::span<std::vector<std::uint32_t>> static_funcs_out,
                               bool tag_reference_relocs, const Diagnostics& diagnostics = {});

// The same through the C generator, writing C text into `output_file`.
bool recompile_function(const Context& context, std::size_t function_index, std::ostream& output_file,
                        std::vector<std::vector<std::uint32_t>>& static_funcs_out, bool tag_reference_relocs,
                        const Diagnostics& diagnostics = {});

}  // namespace recompiler

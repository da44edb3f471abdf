// Helpers shared by the live-generator tests: guest programs in a real guest
// reservation, modules recompiled at run time and the runtime functions the
// generated code calls.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "guest_program.hpp"
#include "recompiler/context.hpp"
#include "recompiler/live_generator.hpp"
#include "recompiler/recompilation.hpp"
#include "guest/guest_memory.hpp"
#include "support/guest_memory.hpp"

namespace live_test {

using recompiler_test::GuestProgram;
using recompiler_test::read_bytes;

// Guest addresses answered by the test's get_function.
inline std::map<std::uint32_t, guest_function*>& lookup_table() {
    static std::map<std::uint32_t, guest_function*> table;
    return table;
}

inline guest_function* test_get_function(std::uint32_t vram) {
    const auto it = lookup_table().find(vram);
    if (it == lookup_table().end()) {
        std::fprintf(stderr, "no function at 0x%08X\n", vram);
        std::abort();
    }
    return it->second;
}

inline recompiler::LiveGeneratorInputs default_inputs() {
    recompiler::LiveGeneratorInputs inputs;
    inputs.get_function = test_get_function;
    inputs.switch_error = switch_error;
    inputs.do_break = do_break;
    inputs.cop0_status_read = [](guest_context* ctx) -> std::uint64_t { return cop0_status_read(ctx); };
    inputs.cop0_status_write = [](guest_context* ctx, std::uint32_t value) { cop0_status_write(ctx, value); };
    return inputs;
}

// How a module's functions reach the generator: through
// `recompile_function_live`, which lets the generator keep guest registers in
// host registers, or through the bare driver, which leaves them all in ctx.
enum class Driver { Live, Bare };

// A mod module read from its image and symbol file and recompiled live.
struct LiveModule {
    LiveModule(const std::string& name, recompiler::LiveGeneratorInputs inputs, Driver driver = Driver::Live) {
        const auto binary = read_bytes(GUEST_DIR "/" + name + "_binary.bin");
        const auto symbols = read_bytes(GUEST_DIR "/" + name + "_syms.bin");
        if (recompiler::parse_mod_symbols(symbols, binary, {}, context) != recompiler::SymbolFileStatus::Good) {
            throw std::runtime_error("symbol file refused: " + name);
        }
        // Sections stay where they were linked unless the test moves them.
        if (inputs.local_section_addresses == nullptr) {
            for (const auto& section : context.sections) section_addresses.push_back(std::int32_t(section.ram_addr));
            inputs.local_section_addresses = section_addresses.data();
        }
        recompiler::LiveGenerator generator(context.functions.size(), inputs);
        std::vector<std::vector<std::uint32_t>> statics(context.sections.size());
        std::ostringstream text;
        for (std::size_t i = 0; i < context.functions.size(); i++) {
            const bool translated =
                driver == Driver::Live
                    ? recompiler::recompile_function_live(generator, context, i, text, statics, false)
                    : recompiler::recompile_function_custom(generator, context, i, text, statics, false);
            if (!translated) {
                throw std::runtime_error("live recompilation failed: " + context.functions[i].name);
            }
            if (generator.has_errored()) {
                throw std::runtime_error("the generator refused " + context.functions[i].name);
            }
        }
        output = generator.finish();
        if (!output.good) throw std::runtime_error("finish failed for " + name);
    }

    guest_function* function(const std::string& name) const {
        for (std::size_t i = 0; i < context.functions.size(); i++) {
            if (context.functions[i].name == name) return output.functions[i];
        }
        throw std::runtime_error("no function " + name);
    }

    recompiler::Context context;
    std::vector<std::int32_t> section_addresses;
    recompiler::LiveGeneratorOutput output;
};

}  // namespace live_test

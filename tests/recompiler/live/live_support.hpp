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

#include "elf32.hpp"
#include "recompiler/context.hpp"
#include "recompiler/live_generator.hpp"
#include "recompiler/recompilation.hpp"
#include "runtime/guest_memory.hpp"
#include "support/guest_memory.hpp"

namespace live_test {

inline std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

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
        const auto binary = read_file(GUEST_DIR "/" + name + "_binary.bin");
        const auto symbols = read_file(GUEST_DIR "/" + name + "_syms.bin");
        if (recompiler::parse_mod_symbols(symbols, binary, {}, context) != recompiler::SymbolFileStatus::Good) {
            throw std::runtime_error("symbol file refused: " + name);
        }
        context.rom = binary;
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

// A guest program loaded at an address, with a fresh register context.
class GuestProgram {
public:
    explicit GuestProgram(const std::string& name, std::uint32_t load_address = 0x80000400u)
        : elf_bytes_(read_file(GUEST_DIR "/" + name + ".elf")), shift_(load_address - 0x80000400u) {
        std::string error;
        elf_ = recompiler::elf::parse(elf_bytes_, error);
        if (!elf_) throw std::runtime_error(error);
        const auto binary = read_file(GUEST_DIR "/" + name + "_binary.bin");
        for (std::size_t i = 0; i + 4 <= binary.size(); i += 4) {
            const std::uint32_t word = std::uint32_t(binary[i]) << 24 | std::uint32_t(binary[i + 1]) << 16 |
                                       std::uint32_t(binary[i + 2]) << 8 | binary[i + 3];
            runtime::write_u32(memory_.rdram(), load_address + std::uint32_t(i), word);
        }
        reset();
    }

    void reset() {
        std::memset(&ctx_, 0, sizeof(ctx_));
        ctx_.r29 = runtime::sign_extend(0x80300000u);
        ctx_.r31 = runtime::sign_extend(0x80000000u);
        ctx_.f_odd = &ctx_.f0.u32l + 1;  // paired register mode
    }

    std::uint32_t symbol(const std::string& name) const {
        for (const auto& s : elf_->symbols)
            if (s.name == name) return s.value + shift_;
        throw std::runtime_error("no symbol " + name);
    }
    const recompiler::elf::File& elf() const { return *elf_; }

    std::uint8_t* rdram() { return memory_.rdram(); }
    guest_context& ctx() { return ctx_; }

    std::int32_t call(guest_function* f, std::initializer_list<std::uint32_t> args) {
        gpr* regs[] = {&ctx_.r4, &ctx_.r5, &ctx_.r6, &ctx_.r7};
        std::size_t n = 0;
        for (std::uint32_t a : args) *regs[n++] = runtime::sign_extend(a);
        f(memory_.rdram(), &ctx_);
        return std::int32_t(ctx_.r2);
    }
    std::uint64_t call64(guest_function* f, std::initializer_list<std::uint32_t> args) {
        call(f, args);
        return std::uint64_t(std::uint32_t(ctx_.r2)) << 32 | std::uint32_t(ctx_.r3);
    }

private:
    test_support::GuestMemory memory_;
    std::vector<std::uint8_t> elf_bytes_;
    std::uint32_t shift_;
    std::optional<recompiler::elf::File> elf_;
    guest_context ctx_{};
};

}  // namespace live_test

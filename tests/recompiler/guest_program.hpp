// Guest programs of the recompiler tests: their build outputs read from disk
// and loaded into a guest-memory reservation with a fresh register context.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "elf32.hpp"
#include "guest/guest_memory.hpp"
#include "support/guest_memory.hpp"
#include "support/temp_dir.hpp"

namespace recompiler_test {

using test_support::read_bytes;

// A guest program loaded at an address (its link address by default), with a
// fresh register context.
class GuestProgram {
public:
    explicit GuestProgram(const std::string& name, std::uint32_t load_address = 0x80000400u)
        : elf_bytes_(read_bytes(GUEST_DIR "/" + name + ".elf")), shift_(load_address - 0x80000400u) {
        std::string error;
        elf_ = recompiler::elf::parse(elf_bytes_, error);
        if (!elf_) throw std::runtime_error(error);
        const auto binary = read_bytes(GUEST_DIR "/" + name + "_binary.bin");
        test_support::load_big_endian_image(memory_.rdram(), load_address, binary);
        reset();
    }

    void reset() {
        test_support::reset_call_context(ctx_);
        ctx_.r31 = runtime::sign_extend(0x80000000u);
    }

    std::uint32_t symbol(const std::string& name) const {
        for (const auto& s : elf_->symbols)
            if (s.name == name) return s.value + shift_;
        throw std::runtime_error("no symbol " + name);
    }
    const recompiler::elf::File& elf() const { return *elf_; }

    std::uint8_t* rdram() { return memory_.rdram(); }
    guest_context& ctx() { return ctx_; }

    // Calls a function with up to four word arguments; returns v0.
    std::int32_t call(guest_function* f, std::initializer_list<std::uint32_t> args) {
        gpr* regs[] = {&ctx_.r4, &ctx_.r5, &ctx_.r6, &ctx_.r7};
        std::size_t n = 0;
        for (std::uint32_t a : args) *regs[n++] = runtime::sign_extend(a);
        const gpr sp = ctx_.r29;
        f(memory_.rdram(), &ctx_);
        EXPECT_EQ(ctx_.r29, sp) << "stack pointer not restored";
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

}  // namespace recompiler_test

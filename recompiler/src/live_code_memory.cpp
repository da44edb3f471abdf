/*
 * Turns assembled code into memory the host can run and ties that memory to the objects that own
 * it. `place_code` lays out, relocates and copies a CodeHolder into fresh pages, and
 * `release_code` unmaps them. `LiveGeneratorOutput` owns such a block together with the tables,
 * names and cells whose addresses are built into its instructions, and redirects calls through
 * those cells. `ShimFunction` owns a small adapter placed the same way.
 */
#include "live_code_memory.hpp"

#include <cstdint>
#include <utility>

#include <sys/mman.h>
#include <unistd.h>

#include <asmjit/x86.h>

#include "recompiler/live_generator.hpp"

namespace recompiler::live {

namespace {

// Rounds up to whole pages: with 4096-byte pages, 5000 gives 8192 and 4096 stays 4096. Placing and
// releasing both use it, so an owner only has to keep the code size.
std::size_t mapping_size(std::size_t code_size) {
    const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
    return (code_size + page - 1) / page * page;
}

}  // namespace

const asmjit::Environment& host_environment() {
    static const asmjit::Environment environment = asmjit::Environment::host();
    return environment;
}

void* place_code(asmjit::CodeHolder& code, std::size_t& size_out) {
    // Flattening gives the sections their offsets and resolving links depends on those offsets;
    // only then is the code size final.
    if (code.flatten() != asmjit::kErrorOk || code.resolveUnresolvedLinks() != asmjit::kErrorOk) return nullptr;
    const std::size_t size = code.codeSize();
    if (size == 0) return nullptr;
    const std::size_t length = mapping_size(size);
    void* memory = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return nullptr;
    // Relocation needs the final address, so the mapping comes first, and the copy must precede
    // mprotect, which takes write access away.
    if (code.relocateToBase(reinterpret_cast<std::uint64_t>(memory)) != asmjit::kErrorOk ||
        code.copyFlattenedData(memory, length, asmjit::CopySectionFlags::kPadTargetBuffer) != asmjit::kErrorOk ||
        mprotect(memory, length, PROT_READ | PROT_EXEC) != 0) {
        munmap(memory, length);
        return nullptr;
    }
    size_out = size;
    return memory;
}

void release_code(void* code, std::size_t size) {
    if (code != nullptr) munmap(code, mapping_size(size));
}

}  // namespace recompiler::live

namespace recompiler {

using live::release_code;
namespace x86 = asmjit::x86;

LiveGeneratorOutput::LiveGeneratorOutput(LiveGeneratorOutput&& other) noexcept { *this = std::move(other); }

LiveGeneratorOutput& LiveGeneratorOutput::operator=(LiveGeneratorOutput&& other) noexcept {
    if (this != &other) {
        // The block held so far is unmapped before its pointer is overwritten. The move
        // constructor also arrives here, so `code` has to start out null.
        release_code(code, code_size);
        good = other.good;
        name_copies = std::move(other.name_copies);
        jump_tables = std::move(other.jump_tables);
        // Leaves the source with a null pointer, so its destructor does not unmap the block that
        // now belongs here.
        code = std::exchange(other.code, nullptr);
        code_size = std::exchange(other.code_size, 0);
        functions = std::move(other.functions);
        reference_symbol_jumps = std::move(other.reference_symbol_jumps);
        import_jumps = std::move(other.import_jumps);
        executable_offset = other.executable_offset;
        call_cells = std::move(other.call_cells);
        other.good = false;
    }
    return *this;
}

LiveGeneratorOutput::~LiveGeneratorOutput() { release_code(code, code_size); }

void LiveGeneratorOutput::set_reference_symbol_jump(std::size_t i, guest_function* target) {
    *reference_symbol_jumps.at(i).second.cell = reinterpret_cast<void*>(target);
}

// An import called from several places has one cell per call site, and each is redirected; an
// index without calls changes nothing.
void LiveGeneratorOutput::populate_import_symbol_jumps(std::size_t import_index, guest_function* target) {
    const auto [first, last] = import_jumps.equal_range(import_index);
    for (auto it = first; it != last; ++it) *it->second.cell = reinterpret_cast<void*>(target);
}

// The adapter passes `arg` as the third argument and jumps to `func`.
ShimFunction::ShimFunction(Target func, std::uintptr_t arg) {
    asmjit::CodeHolder holder;
    holder.init(live::host_environment());
    x86::Assembler a(&holder);
    const asmjit::Label start = a.newLabel();
    a.bind(start);
    a.mov(x86::rdx, asmjit::imm(std::uint64_t(arg)));
    a.mov(x86::rax, asmjit::imm(reinterpret_cast<std::uint64_t>(func)));
    // A jump rather than a call: `func` returns straight to the shim's caller, and the first two
    // arguments are still in rdi and rsi.
    a.jmp(x86::rax);
    void* fn = live::place_code(holder, code_size_);
    if (fn == nullptr) return;
    code = fn;
    entry = reinterpret_cast<guest_function*>(reinterpret_cast<std::uintptr_t>(fn) + holder.labelOffsetFromBase(start));
}

ShimFunction::~ShimFunction() { release_code(code, code_size_); }

}  // namespace recompiler

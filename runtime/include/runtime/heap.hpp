// The guest heap: a constant-time allocator over the guest memory above the
// loaded mods, offered to native code as host pointers and to guest code as
// the exports "runtime_alloc" and "runtime_free".
//
// The arena runs from the heap start to the end of the read/write guest window
// (guest address 0xA0000000). All bookkeeping lives inside the arena as 32-bit
// words in guest memory; the only host-side state is the arena's offset.
// Layout, all offsets relative to the arena start:
//   0x00  header: magic, arena size, non-empty bin mask, salt, 32 bin heads
//   0x90  first block
// Every block starts with a 16-byte header (tag, size, offsets of its
// physical neighbours), followed by its payload; a free block keeps its free
// list links in the first eight payload bytes. Blocks and payloads are
// aligned to 16 bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "guest/guest.h"

namespace runtime {

// Bytes of the arena header, before the first block.
inline constexpr std::uint32_t heap_header_size = 0x90;
// Bytes in front of every payload.
inline constexpr std::uint32_t heap_block_overhead = 16;
// The smallest block: its header and 16 payload bytes.
inline constexpr std::uint32_t heap_min_block_size = 32;
// The smallest arena a heap is set up over: the header and one smallest block.
inline constexpr std::uint32_t heap_min_arena_size = heap_header_size + heap_min_block_size;
// Payload alignment, in bytes.
inline constexpr std::uint32_t heap_alignment = 16;

// Sets up a fresh heap from the guest address (rounded up to 16 bytes) to the
// end of the guest window, dropping every block of an earlier heap. When the
// range cannot hold a heap it prints a warning and leaves the runtime without
// one: allocation then fails and every free is refused.
void init_heap(std::uint8_t* rdram, std::uint32_t heap_start);

// A new block of at least `size` bytes, 16-byte aligned, as a host pointer
// into guest memory; null when the heap cannot supply it or size is 0.
void* alloc(std::uint8_t* rdram, std::size_t size);

// Returns a block obtained from alloc. Null does nothing. A pointer that is
// not a live block of this heap is refused with a warning on standard error
// and the heap is left unchanged.
void free(std::uint8_t* rdram, void* ptr);

// Registers "runtime_alloc" and "runtime_free" as base exports.
void register_heap_exports();

}  // namespace runtime

extern "C" {
// a0 = size in bytes; v0 = the block's guest address (sign-extended) or 0.
void runtime_alloc(uint8_t* rdram, guest_context* ctx);
// a0 = guest address from runtime_alloc; 0 does nothing.
void runtime_free(uint8_t* rdram, guest_context* ctx);
}

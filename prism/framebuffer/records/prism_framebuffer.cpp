/*
 * Moves framebuffer rows between guest memory and the native target, reversing the bytes of 32-bit
 * words on the way. Reads from a stored snapshot or from raw guest bytes both take a change image
 * from the pool and meet in one upload routine, which goes through the swappedRAM staging buffer.
 * Write-back runs the other way and swaps in place inside guest memory. Without a native target,
 * both directions end before any GPU copy. The remaining methods keep the last-write state, the
 * change flags and the dither counts.
 */
#include "prism/prism_framebuffer.hpp"

#include <algorithm>
#include <cstring>


#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace Prism {

namespace {

// `i` is the first word to swap and `words` the end index, not a count from `i`, so the vector
// loops can hand over their tail. Each word is loaded before it is stored, which lets `dst` equal
// `src`.
void swapWordsScalar(std::uint8_t* dst, const std::uint8_t* src, std::size_t words, std::size_t i) {
    for (; i < words; i++) {
        std::uint32_t word;
        std::memcpy(&word, src + i * 4, 4);
        word = __builtin_bswap32(word);
        std::memcpy(dst + i * 4, &word, 4);
    }
}

#if defined(__x86_64__)
// 64 bytes an iteration in two shuffles of 32 bytes, with the stores aligned
// to 32 bytes where the destination allows it (an unaligned store splits a
// cache line every other time).
__attribute__((target("avx2"))) void swapWordsAVX2(std::uint8_t* dst, const std::uint8_t* src, std::size_t words) {
    // The shuffle works within each 16-byte lane, so the same pattern appears twice.
    const __m256i order = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2, 1, 0, 7, 6, 5,
                                           4, 11, 10, 9, 8, 15, 14, 13, 12);
    std::size_t i = 0;
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(dst);
    // Stepping by whole words reaches a 32-byte boundary only from a word-aligned destination; any
    // other goes straight to the unaligned loop.
    if ((address & 3) == 0) {
        // Words up to the next boundary: an address 20 past one gives (32 - 20) / 4 = 3, an
        // aligned one gives 0. The minimum keeps short copies within `words`.
        i = std::min<std::size_t>(words, ((32 - (address & 31)) & 31) / 4);
        swapWordsScalar(dst, src, i, 0);
        for (; i + 16 <= words; i += 16) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i * 4));
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i * 4 + 32));
            _mm256_store_si256(reinterpret_cast<__m256i*>(dst + i * 4), _mm256_shuffle_epi8(a, order));
            _mm256_store_si256(reinterpret_cast<__m256i*>(dst + i * 4 + 32), _mm256_shuffle_epi8(b, order));
        }
    }
    // Handles at most one block after the aligned loop, or the bulk of the copy when that loop was
    // skipped.
    for (; i + 8 <= words; i += 8) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i * 4));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i * 4), _mm256_shuffle_epi8(a, order));
    }
    swapWordsScalar(dst, src, words, i);
}

// The processor is queried once, on the first call. swapWordsAVX2 must not run unless this returns
// true.
bool hasAVX2() {
    static const bool supported = __builtin_cpu_supports("avx2");
    return supported;
}

#endif

} // namespace

void swapWords(std::uint8_t* dst, const std::uint8_t* src, std::size_t bytes) {
    const std::size_t words = bytes / 4;
#if defined(__x86_64__)
    if (hasAVX2()) {
        swapWordsAVX2(dst, src, words);
        return;
    }
#endif
    swapWordsScalar(dst, src, words, 0);
}

// With the type at None, isLastWriteDifferent answers false for whatever type it is asked about.
void Framebuffer::discardLastWrite() {
    lastWriteType = Type::None;
    lastWriteRect.reset();
}

void Framebuffer::clearChanged() {
    widthChanged = false;
    sizChanged = false;
    rdramChanged = false;
}

void Framebuffer::addDitherPatterns(const std::uint32_t counts[4]) {
    for (int i = 0; i < 4; i++) {
        ditherPatterns[i] += counts[i];
    }
}

// The strict comparison lets the lowest index win a tie: counts {2, 5, 5, 1} give 1, and all zeros
// give 0.
std::uint32_t Framebuffer::bestDitherPattern() const {
    std::uint32_t best = 0;
    for (std::uint32_t i = 1; i < 4; i++) {
        if (ditherPatterns[i] > ditherPatterns[best]) {
            best = i;
        }
    }
    return best;
}

namespace {

std::uint32_t loadWord(const std::uint8_t* p) {
    std::uint32_t word;
    std::memcpy(&word, p, 4);
    return word;
}

void storeWord(std::uint8_t* p, std::uint32_t word) { std::memcpy(p, &word, 4); }

// A host word whose upper `count` bytes (console order) come from `bytes`, the
// rest from `word`.
std::uint32_t mergeLeading(std::uint32_t word, const std::uint8_t* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; i++) {
        // Shifts run 24, 16, 8, so merging AA BB into 0x11223344 gives 0xAABB3344.
        const unsigned shift = unsigned(24 - 8 * i);
        word = (word & ~(0xFFu << shift)) | (std::uint32_t(bytes[i]) << shift);
    }
    return word;
}

} // namespace

// `width` here is the parameter, which hides the member, while the pixel size still comes from the
// member `siz`.
void Framebuffer::copyNativeToRAM(std::uint8_t* rdram, std::size_t available, std::uint32_t width,
                                  std::uint32_t rowStart, std::uint32_t rowEnd) {
    if (rowEnd <= rowStart) {
        return;
    }
    const std::uint64_t rowBytes = imageRowBytes(width);
    const std::uint64_t offset = std::uint64_t(rowStart) * rowBytes;
    // Also keeps the subtraction below from wrapping around.
    if (offset >= available) {
        return;
    }
    std::uint8_t* destination = rdram + offset;
    const std::size_t limit = std::size_t(available - offset);
    std::size_t n = std::size_t(std::min<std::uint64_t>(std::uint64_t(rowEnd - rowStart) * rowBytes, limit));
    // Words are written whole; a trailing partial word needs its own 4 bytes in
    // guest memory to be merged.
    const std::size_t whole = n & ~std::size_t(3);
    std::size_t partial = n - whole;
    // With n = 10, whole is 8 and partial 2, so 12 bytes must be available; if only 10 are, the
    // last 2 are dropped and 8 are written.
    if (partial > 0 && whole + 4 > limit) {
        partial = 0;
        n = whole;
    }
    if (n == 0 || nativeTarget == nullptr) {
        return;
    }
    // Must be read before copyToRAM, which puts console-order bytes over the start of this word
    // and so over guest bytes the rows do not own.
    const std::uint32_t remembered = partial > 0 ? loadWord(destination + whole) : 0;
    nativeTarget->copyToRAM(rowStart, rowEnd, width, siz, destination, n);
    swapWords(destination, destination, whole);
    if (partial > 0) {
        std::uint8_t copied[3];
        std::memcpy(copied, destination + whole, partial);
        storeWord(destination + whole, mergeLeading(remembered, copied, partial));
    }
}

std::uint32_t Framebuffer::copyRAMToNativeAndChanges(FramebufferChange* change, const std::uint8_t* ramBytes,
                                                     std::size_t available, std::uint32_t rowStart,
                                                     std::uint32_t rowCount, std::uint8_t fmt, bool full) {
    const std::size_t bytes = std::size_t(std::uint64_t(rowCount) * imageRowBytes(width));
    if (swappedRAM.size() < bytes) {
        swappedRAM.resize(bytes);
    }
    // `ramBytes` already points at the first requested row, so `rowStart` is not added here.
    const std::size_t readable = std::min(bytes, available) & ~std::size_t(3);
    swapWords(swappedRAM.data(), ramBytes, readable);
    if (readable < bytes) {
        // The buffer is reused and never shrinks, so without this, bytes of an earlier upload
        // could reach the target.
        std::memset(swappedRAM.data() + readable, 0, bytes - readable);
    }
    if (nativeTarget == nullptr) {
        return 0;
    }
    return nativeTarget->copyFromRAM(change, width, rowCount, rowStart, siz, fmt, swappedRAM.data(), full);
}

FramebufferChange* Framebuffer::readChangeFromStorage(FramebufferChangeFactory& factory,
                                                      const FramebufferStorage& storage, FramebufferChangePool& pool,
                                                      FramebufferChange::Type type, std::uint8_t fmt,
                                                      std::uint32_t pairIndex, std::uint32_t rowStart,
                                                      std::uint32_t rowCount, bool usesHDR) {
    // With siz 2 and width 320 a row is 640 bytes, so row 10 is looked up 6400 bytes past
    // addressStart.
    const std::uint32_t address = std::uint32_t(addressStart + std::uint64_t(rowStart) * imageRowBytes(width));
    // Looked up before the pool is used, so a missing snapshot takes no change image.
    const FramebufferStorage::Handle* handle = storage.get(pairIndex, address);
    if (handle == nullptr) {
        return nullptr;
    }
    FramebufferChange* change = pool.use(factory, type, width, rowCount, usesHDR);
    // A full upload counts width × rowCount pixels whether or not they differ, so for a non-empty
    // area 0 means failure, not unchanged content.
    const std::uint32_t changed =
        copyRAMToNativeAndChanges(change, storage.getRDRAM(*handle), handle->size, rowStart, rowCount, fmt, true);
    return changed != 0 ? change : nullptr;
}

FramebufferChange* Framebuffer::readChangeFromBytes(FramebufferChangeFactory& factory, FramebufferChangePool& pool,
                                                    FramebufferChange::Type type, std::uint8_t fmt,
                                                    const std::uint8_t* ramBytes, std::size_t available,
                                                    std::uint32_t rowStart, std::uint32_t rowCount, bool usesHDR) {
    FramebufferChange* change = pool.use(factory, type, width, rowCount, usesHDR);
    const std::uint32_t changed = copyRAMToNativeAndChanges(change, ramBytes, available, rowStart, rowCount, fmt, true);
    return changed != 0 ? change : nullptr;
}

} // namespace Prism

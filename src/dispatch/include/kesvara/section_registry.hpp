// The record of which translated code may run where.
//
// Every native function of the translated game belongs to one code section of
// the game image: the resident section or one of the overlays that the game
// copies into RAM at run time, several of them sharing a load address. The
// registry holds every section with its native functions, learns from each
// cartridge copy which byte ranges of which section now hold that section's own
// ROM bytes, forgets ranges that something else overwrote, and answers which
// native function may run at a guest address now.
//
// The answer is the one of a walk over the sections in registration order and
// their entries in order, taking the first entry at the address whose section
// is active and whose code and jump tables are verified. The registry keeps an
// index of the entries by address and, per entry, whether it is callable, so
// that the walk becomes one probe; the index changes only with `add`, the
// callable flags with every update of a section's verified ranges.
//
// Every update holds the registry mutex, and a lookup is atomic with respect
// to it: a lookup reads without taking the mutex while no update holds it and
// none completed meanwhile (an update counter, odd while the mutex is held,
// tells), and otherwise takes the mutex and waits for the update to finish.
// Index versions replaced by a later `add` stay allocated until the registry
// is destroyed, so a lookup in flight never reads freed memory.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "guest/guest.h"

namespace kesvara {

template <class Function>
class SectionRegistry {
public:
    using Range = std::pair<std::uint32_t, std::uint32_t>;  // [start, end), section-relative

    struct Entry {
        std::uint32_t offset = 0;  // from the section start
        Function* function = nullptr;
        std::uint32_t size = 0;  // bytes of guest code, from offset
        // Further section ranges the function was built from (its jump tables).
        std::vector<Range> dependencies;
    };

    struct Section {
        std::string name;  // "resident" or "overlay_<rom>_<vram>" in lower-case hexadecimal
        std::uint32_t rom = 0;
        std::uint32_t vram = 0;
        std::uint32_t size = 0;
        std::uint32_t text_size = 0;
        std::vector<Entry> entries;
    };

    struct RegisteredSection : Section {
        std::vector<Range> verified;  // sorted, disjoint, never touching
        bool active = false;          // completely loaded at least once
    };

    // The registry mutex. While an update holds it, lookups wait for it.
    class Mutex {
    public:
        void lock() {
            mutex_.lock();
            updates_.store(updates_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_release);
        }
        void unlock() {
            updates_.store(updates_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
            mutex_.unlock();
        }

    private:
        friend class SectionRegistry;
        std::mutex mutex_;
        std::atomic<std::uint64_t> updates_{0};  // odd while an update holds the mutex
    };

    SectionRegistry() = default;
    SectionRegistry(const SectionRegistry&) = delete;
    SectionRegistry& operator=(const SectionRegistry&) = delete;

    // Validates and appends a section with no verified ranges; throws
    // std::invalid_argument and changes nothing on a bad section.
    void add(Section section);

    // The native function that may run at a guest address now, or null.
    Function* find(std::uint32_t address) const {
        for (int attempt = 0; attempt < 4; ++attempt) {
            const std::uint64_t before = mutex_.updates_.load(std::memory_order_acquire);
            if (before & 1u) break;
            const Index* index = index_.load(std::memory_order_acquire);
            if (index == nullptr) break;
            Function* found = probe(*index, address);
            std::atomic_thread_fence(std::memory_order_acquire);
            if (mutex_.updates_.load(std::memory_order_relaxed) == before) return found;
        }
        std::lock_guard lock(mutex_.mutex_);
        return find_locked(address);
    }

    // The function that the registration gives an address in the named section,
    // whether or not it is loaded now; null when there is none.
    Function* registered_function(std::string_view section_name, std::uint32_t address) const;

    // Records a cartridge copy of `size` image bytes from `rom` to guest `ram`
    // (KSEG0). The caller holds mutex() across the copy and this update, so
    // that no lookup sees the new bytes without the new ranges.
    void apply_dma(std::uint32_t rom, std::uint32_t ram, std::uint32_t size);

    // Forgets [ram, ram + size) in every section it overlaps.
    void invalidate(std::uint32_t ram, std::uint32_t size);

    // Names of the active sections that still have a callable function, in
    // registration order.
    std::vector<std::string> active_names() const;

    // Counts the updates begun and ended so far: odd while one holds the
    // mutex, and changed by every `add`, DMA and invalidation. While it is the
    // same even count, every lookup gives the same answer.
    std::uint64_t update_count() const { return mutex_.updates_.load(std::memory_order_acquire); }

    // Counts the sections added so far; changes only with `add`.
    std::size_t generation() const { return generation_.load(std::memory_order_acquire); }

    Mutex& mutex() const { return mutex_; }

    // Lookup for callers that hold mutex().
    Function* find_locked(std::uint32_t address) const { return probe(current_index(), address); }

private:
    struct Slot {
        RegisteredSection section;
        // Per entry: the section is active and the entry callable.
        std::vector<std::uint8_t> live;
        // Per entry: its flag in the current index, or null while none is built.
        std::vector<std::atomic<std::uint8_t>*> published;
    };
    // One entry at a bucket's address, with a copy of its callable flag.
    struct Candidate {
        Function* function = nullptr;
        std::atomic<std::uint8_t> live{0};
    };
    // The entries at one address in walk order: the first inline, the rest in
    // the overflow array.
    struct Bucket {
        std::uint32_t address = 0;
        std::uint32_t count = 0;  // 0: empty bucket
        Function* function = nullptr;
        std::atomic<std::uint8_t> live{0};
        std::uint32_t more = 0;  // into overflow
    };
    // One allocation: this header, then the buckets (a power of two of them,
    // open addressing), so that a lookup goes from the index straight to its
    // bucket.
    struct Index {
        std::uint32_t mask = 0;
        std::uint32_t shift = 32;
        std::unique_ptr<Candidate[]> overflow;

        Bucket* buckets() { return reinterpret_cast<Bucket*>(this + 1); }
        const Bucket* buckets() const { return reinterpret_cast<const Bucket*>(this + 1); }

        static Index* create(std::size_t capacity) {
            static_assert(sizeof(Index) % alignof(Bucket) == 0 && alignof(Index) >= alignof(Bucket));
            void* memory = ::operator new(sizeof(Index) + capacity * sizeof(Bucket));
            Index* index = new (memory) Index;
            for (std::size_t i = 0; i < capacity; ++i) new (index->buckets() + i) Bucket;
            index->mask = static_cast<std::uint32_t>(capacity - 1);
            return index;
        }
    };
    struct DestroyIndex {
        void operator()(Index* index) const {
            const std::size_t capacity = std::size_t{index->mask} + 1;
            for (std::size_t i = 0; i < capacity; ++i) index->buckets()[i].~Bucket();
            index->~Index();
            ::operator delete(index);
        }
    };

    static std::uint32_t hash(std::uint32_t address) { return (address >> 2) * 0x9E3779B1u; }
    static Function* probe(const Index& index, std::uint32_t address) {
        const Bucket* buckets = index.buckets();
        std::uint32_t b = hash(address) >> index.shift;
        for (;;) {
            const Bucket& bucket = buckets[b];
            if (bucket.address == address && bucket.count != 0) {
                if (bucket.live.load(std::memory_order_relaxed)) return bucket.function;
                const Candidate* c = index.overflow.get() + bucket.more;
                for (const Candidate* last = c + (bucket.count - 1); c != last; ++c)
                    if (c->live.load(std::memory_order_relaxed)) return c->function;
                return nullptr;
            }
            if (bucket.count == 0) return nullptr;
            b = (b + 1) & index.mask;
        }
    }

    template <class Visit>
    void for_each_overlap(std::uint32_t ram, std::uint32_t size, Visit visit);
    static void cut(std::vector<Range>& verified, std::uint32_t start, std::uint32_t end);
    static bool covered(const std::vector<Range>& verified, std::uint32_t start, std::uint32_t end);
    static void refresh(Slot& slot);
    // The index of the sections added so far; built under the mutex when an
    // `add` made the last one stale.
    const Index& current_index() const;

    mutable Mutex mutex_;
    std::vector<std::unique_ptr<Slot>> slots_;
    mutable std::vector<std::unique_ptr<Index, DestroyIndex>> indexes_;  // every version built
    mutable std::atomic<const Index*> index_{nullptr};     // null: stale
    std::atomic<std::size_t> generation_{0};
};

template <class Function>
void SectionRegistry<Function>::add(Section section) {
    std::lock_guard lock(mutex_);
    const std::uint64_t end = std::uint64_t{section.vram} + section.size;
    const std::uint64_t rom_end = std::uint64_t{section.rom} + section.size;
    if (section.size == 0 || section.text_size == 0 || section.text_size > section.size ||
        section.vram < 0x80000000u || end > 0x80800000u || rom_end > 0x1000000u) {
        throw std::invalid_argument("Executable section exceeds verified guest/ROM memory");
    }
    for (const Entry& entry : section.entries) {
        if (entry.size == 0 || entry.offset % 4 != 0 || entry.size % 4 != 0 ||
            std::uint64_t{entry.offset} + entry.size > section.text_size || entry.function == nullptr) {
            throw std::invalid_argument("Executable target is outside section text");
        }
        for (const Range& dependency : entry.dependencies) {
            if (dependency.first % 4 != 0 || dependency.first >= dependency.second ||
                dependency.second > section.size || dependency.second % 4 != 0) {
                throw std::invalid_argument("Native dependency is outside loaded section");
            }
        }
    }
    for (const auto& slot : slots_) {
        if (slot->section.name == section.name) throw std::invalid_argument("Duplicate section identity");
    }

    auto slot = std::make_unique<Slot>();
    static_cast<Section&>(slot->section) = std::move(section);
    slot->live.assign(slot->section.entries.size(), 0);
    slot->published.assign(slot->section.entries.size(), nullptr);
    slots_.push_back(std::move(slot));
    for (auto& each : slots_) std::fill(each->published.begin(), each->published.end(), nullptr);
    index_.store(nullptr, std::memory_order_release);
    generation_.fetch_add(1, std::memory_order_release);
}

template <class Function>
const typename SectionRegistry<Function>::Index& SectionRegistry<Function>::current_index() const {
    if (const Index* index = index_.load(std::memory_order_acquire)) return *index;

    // Entries for each address in walk order: sections in registration
    // order, entries in order.
    struct Key {
        std::uint32_t address;
        std::uint32_t order;
        Slot* slot;
        std::size_t entry;
    };
    std::vector<Key> keys;
    std::size_t total = 0;
    for (const auto& slot : slots_) total += slot->section.entries.size();
    keys.reserve(total);
    for (const auto& slot : slots_) {
        const auto& entries = slot->section.entries;
        for (std::size_t i = 0; i < entries.size(); ++i)
            keys.push_back(Key{slot->section.vram + entries[i].offset, static_cast<std::uint32_t>(keys.size()),
                               slot.get(), i});
    }
    std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        return a.address != b.address ? a.address < b.address : a.order < b.order;
    });

    std::size_t distinct = 0;
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (i == 0 || keys[i].address != keys[i - 1].address) ++distinct;
    std::size_t capacity = 8;
    std::uint32_t bits = 3;
    while (capacity < distinct * 2) {
        capacity *= 2;
        ++bits;
    }

    std::unique_ptr<Index, DestroyIndex> index(Index::create(capacity));
    index->overflow = std::make_unique<Candidate[]>(keys.size() - distinct);
    index->shift = 32 - bits;
    auto fill = [](Function*& function, std::atomic<std::uint8_t>& live, const Key& key) {
        function = key.slot->section.entries[key.entry].function;
        live.store(key.slot->live[key.entry], std::memory_order_relaxed);
        key.slot->published[key.entry] = &live;
    };
    Bucket* buckets = index->buckets();
    std::uint32_t overflow_used = 0;
    for (std::size_t i = 0; i < keys.size();) {
        std::size_t j = i + 1;
        while (j < keys.size() && keys[j].address == keys[i].address) ++j;
        std::uint32_t b = hash(keys[i].address) >> index->shift;
        while (buckets[b].count != 0) b = (b + 1) & index->mask;
        Bucket& bucket = buckets[b];
        bucket.address = keys[i].address;
        bucket.count = static_cast<std::uint32_t>(j - i);
        bucket.more = overflow_used;
        fill(bucket.function, bucket.live, keys[i]);
        for (std::size_t k = i + 1; k < j; ++k) {
            Candidate& candidate = index->overflow[overflow_used++];
            fill(candidate.function, candidate.live, keys[k]);
        }
        i = j;
    }
    indexes_.push_back(std::move(index));
    index_.store(indexes_.back().get(), std::memory_order_release);
    return *indexes_.back();
}

template <class Function>
Function* SectionRegistry<Function>::registered_function(std::string_view section_name,
                                                         std::uint32_t address) const {
    std::lock_guard lock(mutex_.mutex_);
    for (const auto& slot : slots_) {
        if (slot->section.name != section_name) continue;
        for (const Entry& entry : slot->section.entries)
            if (slot->section.vram + entry.offset == address) return entry.function;
        return nullptr;
    }
    return nullptr;
}

template <class Function>
template <class Visit>
void SectionRegistry<Function>::for_each_overlap(std::uint32_t ram, std::uint32_t size, Visit visit) {
    const std::uint64_t first = ram;
    const std::uint64_t last = first + size;
    for (const auto& slot : slots_) {
        const std::uint64_t base = slot->section.vram;
        const std::uint64_t limit = base + slot->section.size;
        if (first >= limit || base >= last) continue;
        const auto start = static_cast<std::uint32_t>(std::max(first, base) - base);
        const auto end = static_cast<std::uint32_t>(std::min(last, limit) - base);
        visit(*slot, start, end);
    }
}

template <class Function>
void SectionRegistry<Function>::apply_dma(std::uint32_t rom, std::uint32_t ram, std::uint32_t size) {
    for_each_overlap(ram, size, [&](Slot& slot, std::uint32_t start, std::uint32_t end) {
        RegisteredSection& section = slot.section;
        const std::int64_t rom_delta = std::int64_t{rom} - std::int64_t{section.rom};
        const std::int64_t ram_delta = std::int64_t{ram} - std::int64_t{section.vram};
        if (rom_delta == ram_delta) {
            auto& verified = section.verified;
            verified.emplace_back(start, end);
            std::sort(verified.begin(), verified.end());
            std::size_t kept = 0;
            for (std::size_t i = 1; i < verified.size(); ++i) {
                if (verified[i].first <= verified[kept].second) {
                    verified[kept].second = std::max(verified[kept].second, verified[i].second);
                } else {
                    verified[++kept] = verified[i];
                }
            }
            verified.resize(kept + 1);
            if (!section.active) {
                for (const Range& range : verified)
                    if (range.first == 0 && range.second >= section.size) section.active = true;
            }
        } else {
            cut(section.verified, start, end);
        }
        refresh(slot);
    });
}

template <class Function>
void SectionRegistry<Function>::invalidate(std::uint32_t ram, std::uint32_t size) {
    std::lock_guard lock(mutex_);  // an update: lookups wait
    for_each_overlap(ram, size, [](Slot& slot, std::uint32_t start, std::uint32_t end) {
        cut(slot.section.verified, start, end);
        refresh(slot);
    });
}

template <class Function>
std::vector<std::string> SectionRegistry<Function>::active_names() const {
    std::lock_guard lock(mutex_.mutex_);
    std::vector<std::string> names;
    for (const auto& slot : slots_) {
        if (!slot->section.active) continue;
        const std::size_t count = slot->section.entries.size();
        for (std::size_t i = 0; i < count; ++i) {
            if (slot->live[i]) {
                names.push_back(slot->section.name);
                break;
            }
        }
    }
    return names;
}

template <class Function>
void SectionRegistry<Function>::cut(std::vector<Range>& verified, std::uint32_t start, std::uint32_t end) {
    std::vector<Range> kept;
    kept.reserve(verified.size() + 1);
    for (const Range& range : verified) {
        if (range.first < end && start < range.second) {
            if (range.first < start) kept.emplace_back(range.first, start);
            if (end < range.second) kept.emplace_back(end, range.second);
        } else {
            kept.push_back(range);
        }
    }
    verified = std::move(kept);
}

template <class Function>
bool SectionRegistry<Function>::covered(const std::vector<Range>& verified, std::uint32_t start,
                                        std::uint32_t end) {
    // The ranges are sorted and disjoint: only the last one starting at or
    // before `start` can cover it.
    auto after = std::upper_bound(verified.begin(), verified.end(), start,
                                  [](std::uint32_t value, const Range& range) { return value < range.first; });
    if (after == verified.begin()) return false;
    return std::prev(after)->second >= end;
}

template <class Function>
void SectionRegistry<Function>::refresh(Slot& slot) {
    const RegisteredSection& section = slot.section;
    for (std::size_t i = 0; i < section.entries.size(); ++i) {
        const Entry& entry = section.entries[i];
        bool callable = section.active && covered(section.verified, entry.offset, entry.offset + entry.size);
        for (std::size_t d = 0; callable && d < entry.dependencies.size(); ++d)
            callable = covered(section.verified, entry.dependencies[d].first, entry.dependencies[d].second);
        slot.live[i] = callable ? 1 : 0;
        if (slot.published[i] != nullptr) slot.published[i]->store(slot.live[i], std::memory_order_relaxed);
    }
}

extern template class SectionRegistry<guest_function>;

// The registration that the game-generation step writes with the translated
// code: one record per section, resident first, in registration order.
struct GeneratedDependency {
    std::uint32_t start;
    std::uint32_t end;
};
struct GeneratedFunction {
    std::uint32_t offset;
    std::uint32_t size;
    guest_function* function;
    const GeneratedDependency* dependencies;
    std::size_t dependency_count;
};
struct GeneratedSection {
    const char* name;
    std::uint32_t rom;
    std::uint32_t vram;
    std::uint32_t size;
    std::uint32_t text_size;
    const GeneratedFunction* functions;
    std::size_t function_count;
};
struct GeneratedSections {
    const GeneratedSection* sections;
    std::size_t count;
};

// The translated game's registration, or an empty one in a build that carries
// no translated game code (KESVARA_GENERATED_DIR unset).
const GeneratedSections& generated_sections();

// Adds each section of the table to the registry in order, then hands the same
// sections, in the runtime's table format, to the runtime's overlay tables.
// Exceptions of `add` propagate.
void register_sections(SectionRegistry<guest_function>& registry, const GeneratedSections& table);

// register_sections with the translated game's own registration.
void register_generated_sections(SectionRegistry<guest_function>& registry);

// The translated function at the game's entry point (the resident section's
// first entry), taken from the registration, not through `find`; null in a
// build without translated game code.
guest_function* generated_entrypoint();

// The process's one registry: filled at start-up, updated by cartridge copies
// and memory clears, consulted by every guest call.
SectionRegistry<guest_function>& section_registry();

}  // namespace kesvara

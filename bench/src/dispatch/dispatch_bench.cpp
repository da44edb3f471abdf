// The dispatcher on a game of the real shape (the resident section with 2,062
// functions, 66 overlays, 67 hook rows, 54 bound services), per kind of
// address, beside a std::unordered_map lookup of the same addresses. Every
// answer is first checked against the reference walk of the tests; the timed
// loops must not allocate.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "kesvara/guest_dispatch.hpp"
#include "src/dispatch/reference_dispatch.hpp"
#include "support/allocation_counter.hpp"

namespace {
// Every allocation of the program counts (the shared counter's operators).
std::atomic<std::uint64_t>& allocations = test_support::allocation_counter::allocations;
// Wanted only for its side effect: counting is switched on while the program's static objects are
// initialized, before a benchmark runs.
[[maybe_unused]] const bool counting_on = (test_support::allocation_counter::counting = true);

using dispatch_test::ReferenceRegistry;
using Registry = kesvara::SectionRegistry<guest_function>;

// Each N stores a different value, so the 67 handlers have different bodies and an answer from the
// wrong row shows up as another pointer.
template <int N>
void handler(std::uint8_t*, guest_context* ctx) {
    ctx->r2 = 1000 + N;
}
void service(std::uint8_t*, guest_context*) {}
void pak(std::uint8_t*, guest_context*) {}

// Addresses 0x1C0 apart, from 0x80050000 to 0x80055CC0, all within the resident text that
// build_game lays out.
constexpr std::array<std::uint32_t, 54> make_services() {
    std::array<std::uint32_t, 54> out{};
    for (std::uint32_t i = 0; i < out.size(); ++i) out[i] = 0x80050000u + i * 0x1C0u;
    return out;
}

// The compile-time description of a game that GuestDispatch and the reference walk are both
// instantiated with, so that they answer from the same tables.
struct BenchProfile {
    // Rows are in ascending address order. A null section makes the hook unconditional; a name
    // ties it to that section being loaded. The names must equal those build_game composes from
    // ROM offset and address, in lower-case hex.
    static constexpr std::array<kesvara::HookRow, 67> hooks{{
        {0x80000BB8u, nullptr, &handler<0>},
        {0x80000C30u, "resident", &handler<1>},
        {0x800019FCu, "resident", &handler<2>},
        {0x800036ACu, nullptr, &handler<3>},
        {0x80003710u, nullptr, &handler<4>},
        {0x800037BCu, nullptr, &handler<5>},
        {0x80003868u, nullptr, &handler<6>},
        {0x80003914u, nullptr, &handler<7>},
        {0x80003B88u, nullptr, &handler<8>},
        {0x80003EB4u, nullptr, &handler<9>},
        {0x80008A54u, nullptr, &handler<10>},
        {0x80008C30u, "resident", &handler<11>},
        {0x8001D480u, "resident", &handler<12>},
        {0x80022D90u, nullptr, &handler<13>},
        {0x80023344u, "resident", &handler<14>},
        {0x80023488u, nullptr, &handler<15>},
        {0x80024A10u, nullptr, &handler<16>},
        {0x80025910u, nullptr, &handler<17>},
        {0x80025958u, nullptr, &handler<18>},
        {0x80025D70u, nullptr, &handler<19>},
        {0x8002AC08u, nullptr, &handler<20>},
        {0x8002AD28u, nullptr, &handler<21>},
        {0x8002AE80u, nullptr, &handler<22>},
        {0x800300D0u, nullptr, &handler<23>},
        {0x80035CC0u, nullptr, &handler<24>},
        {0x80037498u, nullptr, &handler<25>},
        {0x80041A44u, "resident", &handler<26>},
        {0x80041B50u, nullptr, &handler<27>},
        {0x80048528u, "resident", &handler<28>},
        {0x80048660u, nullptr, &handler<29>},
        {0x8005CD50u, "resident", &handler<30>},
        {0x80060140u, "resident", &handler<31>},
        {0x80060DD0u, nullptr, &handler<32>},
        {0x801ADD44u, "overlay_2c99e0_801ad820", &handler<33>},
        {0x801B3960u, "overlay_2dee70_801ad820", &handler<34>},
        {0x801D4880u, "overlay_25aaf0_801ad820", &handler<35>},
        {0x801D4CC0u, "overlay_25aaf0_801ad820", &handler<36>},
        {0x801D5A74u, "overlay_25aaf0_801ad820", &handler<37>},
        {0x801D5E1Cu, "overlay_25aaf0_801ad820", &handler<38>},
        {0x801DB94Cu, "overlay_287ab0_801db100", &handler<39>},
        {0x801DC14Cu, "overlay_287ab0_801db100", &handler<40>},
        {0x801E68F0u, "overlay_287ab0_801db100", &handler<41>},
        {0x801E78F4u, "overlay_287ab0_801db100", &handler<42>},
        {0x802388C8u, "overlay_4a6820_80230590", &handler<43>},
        {0x8023A510u, "overlay_4a6820_80230590", &handler<44>},
        {0x8029F2D8u, "overlay_3b47e0_8029eea0", &handler<45>},
        {0x802A3464u, "overlay_3e83d0_8029eea0", &handler<46>},
        {0x802A472Cu, "overlay_376010_802a4380", &handler<47>},
        {0x802A4DC0u, "overlay_376010_802a4380", &handler<48>},
        {0x802A4F78u, "overlay_376010_802a4380", &handler<49>},
        {0x802A5290u, "overlay_376010_802a4380", &handler<50>},
        {0x802B1CC8u, "overlay_481680_802b1070", &handler<51>},
        {0x802B1D84u, "overlay_481680_802b1070", &handler<52>},
        {0x802B1FDCu, "overlay_481680_802b1070", &handler<53>},
        {0x802B5574u, "overlay_3fc9f0_802b35b0", &handler<54>},
        {0x802B718Cu, "overlay_386080_802b57e0", &handler<55>},
        {0x802BA770u, "overlay_401910_802b8500", &handler<56>},
        {0x802BE1B8u, "overlay_401910_802b8500", &handler<57>},
        {0x802BE3E4u, "overlay_401910_802b8500", &handler<58>},
        {0x802C48F4u, "overlay_40c7a0_802c3490", &handler<59>},
        {0x802C49B8u, "overlay_40c7a0_802c3490", &handler<60>},
        {0x802C4C40u, "overlay_40c7a0_802c3490", &handler<61>},
        {0x802C4D88u, "overlay_40c7a0_802c3490", &handler<62>},
        {0x802C53A4u, "overlay_40c7a0_802c3490", &handler<63>},
        {0x802C6D34u, "overlay_40c7a0_802c3490", &handler<64>},
        {0x803D2F34u, "overlay_57f870_803d1a30", &handler<65>},
        {0x807AA008u, "overlay_515890_807aa000", &handler<66>},
    }};
    static constexpr std::array<std::uint32_t, 4> pak_services = kesvara::PalGameProfile::pak_services;
    static guest_function* pak_service(std::uint32_t) { return &pak; }
    static constexpr std::array<std::uint32_t, 54> bound_services = make_services();
    static guest_function* bound_service(std::uint32_t) { return &service; }
};

// ROM offset and load address of an overlay. Its size is not listed; build_game makes one up.
struct OverlayIdentity {
    std::uint32_t rom;
    std::uint32_t vram;
};
// Several overlays share a load address: four of them start at 0x801AD820, so at most one of those
// can be in RAM at a time.
constexpr OverlayIdentity overlays[] = {{0x25AAF0U, 0x801AD820U}, {0x287AB0U, 0x801DB100U}, {0x298280U, 0x801EB960U}, {0x29D870U, 0x801EB960U}, {0x2A32A0U, 0x801F14C0U}, {0x2AB220U, 0x801F14C0U}, {0x2B0E60U, 0x801EB960U}, {0x2BC720U, 0x801EB960U}, {0x2BCB90U, 0x801EB960U}, {0x2C4920U, 0x801EB960U}, {0x2C7000U, 0x801F36F0U}, {0x2C8C20U, 0x801F36F0U}, {0x2C99E0U, 0x801AD820U}, {0x2D3980U, 0x801AD820U}, {0x2D65E0U, 0x803EB000U}, {0x2D7530U, 0x803EB000U}, {0x2DEE70U, 0x801AD820U}, {0x314A80U, 0x801ED700U}, {0x318660U, 0x801EF060U}, {0x3248E0U, 0x801FEA80U}, {0x326630U, 0x801EF060U}, {0x32AE00U, 0x803AC000U}, {0x376010U, 0x802A4380U}, {0x386080U, 0x802B57E0U}, {0x3A7B10U, 0x8027D380U}, {0x3AC9A0U, 0x80297040U}, {0x3B47E0U, 0x8029EEA0U}, {0x3C69D0U, 0x802B1110U}, {0x3D0680U, 0x802BAE10U}, {0x3DCC70U, 0x802C7830U}, {0x3E3040U, 0x8027D380U}, {0x3E83D0U, 0x8029EEA0U}, {0x3F34F0U, 0x802AA060U}, {0x3FC9F0U, 0x802B35B0U}, {0x401910U, 0x802B8500U}, {0x40C7A0U, 0x802C3490U}, {0x41B4F0U, 0x802B8500U}, {0x427BF0U, 0x8029EEA0U}, {0x436A00U, 0x802AE200U}, {0x445DF0U, 0x802BDAF0U}, {0x4534E0U, 0x8029EEA0U}, {0x460DA0U, 0x802ACDB0U}, {0x4689A0U, 0x802B4B10U}, {0x46FC80U, 0x8029EEA0U}, {0x481680U, 0x802B1070U}, {0x490F40U, 0x802B1110U}, {0x499D90U, 0x802BAE10U}, {0x49D610U, 0x802CDCB0U}, {0x4A6820U, 0x80230590U}, {0x4DFA40U, 0x8026D730U}, {0x4E51D0U, 0x80272EF0U}, {0x4EDA30U, 0x8026D730U}, {0x4F19E0U, 0x802718F0U}, {0x4F6A20U, 0x80276930U}, {0x4FC4E0U, 0x80222480U}, {0x501530U, 0x80201280U}, {0x5085D0U, 0x80270140U}, {0x508C30U, 0x802D5E00U}, {0x50B4D0U, 0x803FAF60U}, {0x514580U, 0x802DD400U}, {0x515890U, 0x807AA000U}, {0x516CE0U, 0x801EF060U}, {0x523120U, 0x80212700U}, {0x564670U, 0x80257310U}, {0x572EB0U, 0x803C4F80U}, {0x57F870U, 0x803D1A30U}};

// kind_count comes last so that it gives the number of kinds and sizes the address table.
// kind_names has to keep the same order.
enum Kind { always_hook, conditional_hook, bound_service, resident, overlay, mod_function, kind_count };
const char* const kind_names[] = {"always_hook", "conditional_hook", "bound_service", "resident", "overlay",
                                  "mod_function"};

// The dispatcher is constructed from registry, so registry has to be declared before it. The
// reference registry receives the same sections and copies, and map holds the checked answers for
// the baseline lookups.
struct Game {
    Registry registry;
    ReferenceRegistry reference;
    kesvara::GuestDispatch<BenchProfile> dispatch{registry};
    std::array<std::vector<std::uint32_t>, kind_count> addresses;
    std::unordered_map<std::uint32_t, guest_function*> map;
};

// Lower case, without prefix or padding, because the section names in the hook table are written
// that way: 0x25AAF0 gives "25aaf0".
std::string hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}

// For errors while the game is being built, where there is no benchmark state to report them
// through.
[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "dispatch_bench: %s\n", what.c_str());
    std::exit(1);
}

// Entries at the offsets, each running to the next (the last to the text end).
Registry::Section make_section(std::string name, std::uint32_t rom, std::uint32_t vram, std::uint32_t size,
                               std::uint32_t text_size, std::set<std::uint32_t> offsets, int& next_function) {
    Registry::Section s;
    s.name = std::move(name);
    s.rom = rom;
    s.vram = vram;
    s.size = size;
    s.text_size = text_size;
    // The set is sorted and without duplicates, so each entry ends where the next begins: offsets
    // 0, 0x100 and 0x180 with a text of 0x200 give sizes 0x100, 0x80 and 0x80. Every offset has to
    // be below text_size, or the unsigned size of the last entry wraps.
    for (auto it = offsets.begin(); it != offsets.end(); ++it) {
        auto next = std::next(it);
        const std::uint32_t end = next == offsets.end() ? text_size : *next;
        // The counter runs on from section to section and wraps at function_count, so neighbouring
        // entries get different functions while distant ones may share one.
        Registry::Entry entry{*it, dispatch_test::fn(next_function++ % dispatch_test::function_count), end - *it, {}};
        // Every fortieth function has a jump table in the data part.
        if (s.entries.size() % 40 == 39) {
            // The modulus leaves out the last 8 bytes, so the 8-byte table ends inside the
            // section. With 0x200 bytes of data, entry 39 gives 312 and a table at text_size +
            // 0x138. Entry 79 gives 632, which wraps to 128. The data part must be longer than 8
            // bytes for this to work.
            const std::uint32_t table = text_size + (static_cast<std::uint32_t>(s.entries.size()) * 8) % (size - text_size - 8);
            entry.dependencies.emplace_back(table & ~3u, (table & ~3u) + 8);
        }
        s.entries.push_back(std::move(entry));
    }
    return s;
}

// Lays out the sections, registers them twice, loads as many overlays as fit side by side, gathers
// example addresses of each kind and checks every answer before anything is timed. The static
// object keeps its place, which the dispatcher relies on.
Game& build_game() {
    static Game game;
    int next_function = 0;
    std::set<std::uint32_t> hooked;
    for (const auto& row : BenchProfile::hooks) hooked.insert(row.address);
    // Addresses where a hook or a service answers before the section's own entry; they are kept
    // out of the resident examples.
    std::set<std::uint32_t> answered_elsewhere = hooked;
    for (std::uint32_t a : BenchProfile::bound_services) answered_elsewhere.insert(a);
    for (std::uint32_t a : BenchProfile::pak_services) answered_elsewhere.insert(a);

    std::vector<Registry::Section> sections;
    {
        // The text ends at 0x80069A00, beyond the last resident hook and the last bound service.
        constexpr std::uint32_t vram = 0x80000400u, text = 0x69600u;
        std::set<std::uint32_t> offsets;
        // Hooks without a section also get a resident entry, since all their addresses lie in this
        // text.
        for (const auto& row : BenchProfile::hooks)
            if (row.section == nullptr || std::string(row.section) == "resident") offsets.insert(row.address - vram);
        for (std::uint32_t a : BenchProfile::bound_services) offsets.insert(a - vram);
        for (std::uint32_t a : BenchProfile::pak_services) offsets.insert(a - vram);
        // Fills up to 2,062 entries. A multiple of 0xD0 that is already present adds nothing, so
        // the loop watches the set's size and not k. At most 2,062 values of k are needed, which
        // puts the highest offset at 0x68A90, still inside the text.
        for (std::uint32_t k = 0; offsets.size() < 2062; ++k) offsets.insert(k * 0xD0u);
        sections.push_back(make_section("resident", 0x1000, vram, 0xAD920, text, offsets, next_function));
    }
    for (const OverlayIdentity& o : overlays) {
        const std::string name = "overlay_" + hex(o.rom) + "_" + hex(o.vram);
        std::set<std::uint32_t> offsets;
        // Hook offsets go in first, so that every hook of the overlay falls on the start of a
        // function.
        for (const auto& row : BenchProfile::hooks)
            if (row.section != nullptr && name == row.section) offsets.insert(row.address - o.vram);
        const std::uint32_t last = offsets.empty() ? 0 : *offsets.rbegin();
        // At least 0x4000, or enough to reach past the last hook. For overlay_401910_802b8500 that
        // hook is at offset 0x5EE4, which gives a size of 0x6300 and a text of 0x6100.
        std::uint32_t size = std::max<std::uint32_t>(0x4000, (last + 0x500) & ~0xFFu);
        // Keeps the overlay from running past 0x80800000, the end of the 8 MiB of guest RAM.
        size = std::min(size, 0x80800000u - o.vram);
        // The last 0x200 bytes are the data part, where make_section puts the jump tables.
        const std::uint32_t text = size - 0x200;
        // A function every 0x100 bytes: an overlay of the smallest size, with 0x3E00 bytes of
        // text, gets 62 besides its hooks.
        for (std::uint32_t k = 0; k * 0x100 < text; ++k) offsets.insert(k * 0x100);
        sections.push_back(make_section(name, o.rom, o.vram, size, text, offsets, next_function));
    }
    // Both registries have to hold the same sections in the same order for their answers to be
    // comparable.
    for (const auto& s : sections) {
        game.registry.add(s);
        game.reference.add(s);
    }

    // Boot copy, then one overlay per stretch of RAM, those with hooks first.
    auto load = [&](std::uint32_t rom, std::uint32_t ram, std::uint32_t size) {
        // Each copy is applied to both registries; one that reached only one of them would make
        // the later comparison fail.
        dispatch_test::copy(game.registry, rom, ram, size);
        game.reference.apply_dma(rom, ram, size);
    };
    // Starts at the resident section's ROM offset and address and is longer than the section, but
    // ends at 0x80100400, below the first overlay.
    load(0x1000, 0x80000400, 0x100000);
    std::vector<const Registry::Section*> order;
    // Pointers into sections, which may not grow from here on. Index 0 is the resident section,
    // already loaded by the boot copy.
    for (std::size_t i = 1; i < sections.size(); ++i) order.push_back(&sections[i]);
    auto rows_in = [](const Registry::Section* s) {
        return std::count_if(BenchProfile::hooks.begin(), BenchProfile::hooks.end(),
                             [&](const kesvara::HookRow& r) { return r.section != nullptr && s->name == r.section; });
    };
    // The overlays with the most hooks come first and so win the contested addresses. The stable
    // sort leaves equal ones in table order, so the choice is the same in every run.
    std::stable_sort(order.begin(), order.end(), [&](auto* a, auto* b) { return rows_in(a) > rows_in(b); });
    std::vector<const Registry::Section*> loaded;
    for (const auto* s : order) {
        bool clear = true;
        // Half-open ranges: two overlays that only touch do not overlap. The one at 0x801AD820
        // with four hooks ends at 0x801D6220, so the one at 0x801DB100 can be loaded beside it.
        for (const auto* other : loaded)
            if (s->vram < other->vram + other->size && other->vram < s->vram + s->size) clear = false;
        if (!clear) continue;
        loaded.push_back(s);
        load(s->rom, s->vram, s->size);
    }

    std::mt19937 random(5);
    // Takes its list by value, so shuffling leaves the caller's full list in order for the check
    // further down.
    auto sample = [&](std::vector<std::uint32_t> from, std::size_t count) {
        std::shuffle(from.begin(), from.end(), random);
        if (from.size() > count) from.resize(count);
        return from;
    };
    for (const auto& row : BenchProfile::hooks) {
        if (row.section == nullptr) {
            game.addresses[always_hook].push_back(row.address);
        } else {
            // Keeps only the hooks whose overlay was loaded. The hook at 0x801ADD44 is left out,
            // because another overlay took that address. Rows that name the resident section are
            // in neither list, as loaded holds overlays only.
            for (const auto* s : loaded)
                if (s->name == row.section) game.addresses[conditional_hook].push_back(row.address);
        }
    }
    game.addresses[bound_service].assign(BenchProfile::bound_services.begin(), BenchProfile::bound_services.end());
    std::vector<std::uint32_t> resident_addresses, overlay_addresses;
    for (const auto& e : sections[0].entries)
        if (!answered_elsewhere.count(sections[0].vram + e.offset)) resident_addresses.push_back(sections[0].vram + e.offset);
    // Leaves out every hooked address, even one whose hook belongs to an overlay that is not
    // loaded.
    for (const auto* s : loaded)
        for (const auto& e : s->entries)
            if (!hooked.count(s->vram + e.offset)) overlay_addresses.push_back(s->vram + e.offset);
    // At most 512 examples, so that the large kinds are timed over lists of limited length.
    game.addresses[resident] = sample(resident_addresses, 512);
    game.addresses[overlay] = sample(overlay_addresses, 512);
    for (std::uint32_t i = 0; i < 512; ++i) {
        const std::uint32_t address = 0x81000000u + i * 0x40u;
        // Registered with the runtime and not with the section registry: these addresses start at
        // 0x81000000, above the game's RAM, where no section lies.
        runtime::overlays::add_loaded_function(static_cast<std::int32_t>(address), dispatch_test::fn(static_cast<int>(i)));
        game.addresses[mod_function].push_back(address);
    }

    // Every answer as the reference walk gives it; the map holds the same answers
    // for every address the game can call.
    std::vector<std::uint32_t> everything = resident_addresses;
    // All resident and overlay addresses, not just the samples, so the map grows to the size a
    // real table would have. Addresses that occur twice only store the same answer again.
    everything.insert(everything.end(), overlay_addresses.begin(), overlay_addresses.end());
    for (const auto& list : game.addresses) everything.insert(everything.end(), list.begin(), list.end());
    for (std::uint32_t address : everything) {
        // Null fails as well, so that the dispatcher and the reference cannot pass by both finding
        // nothing.
        guest_function* answer = game.dispatch.resolve(address);
        if (answer == nullptr || answer != dispatch_test::reference_resolve<BenchProfile>(game.reference, address))
            fail("answer at 0x" + hex(address) + " differs from the reference walk");
        // Every address in the timed lists passes through here, which lets the map benchmarks
        // dereference find() without comparing it to end().
        game.map[address] = answer;
    }
    for (auto& list : game.addresses) {
        // The timed loops read list[0] at once, so an empty list must stop the program here.
        if (list.empty()) fail("a kind of address has no examples");
        // Shuffled so that the lookups do not walk through memory in address order.
        std::shuffle(list.begin(), list.end(), random);
    }
    return game;
}

Game& game() {
    // Built on the first call, so listing benchmarks or filtering them all out does not pay for
    // it.
    static Game& instance = build_game();
    return instance;
}

void report_allocations(benchmark::State& state, std::size_t before) {
    // The difference is taken before the counters are written, because adding a counter may itself
    // allocate.
    const std::size_t made = allocations.load(std::memory_order_relaxed) - before;
    state.counters["allocations"] = static_cast<double>(made);
    if (made != 0) state.SkipWithError("the lookup allocated");
}

void BM_GetFunction(benchmark::State& state, Kind kind) {
    const Game& g = game();
    const auto& list = g.addresses[kind];
    std::size_t i = 0;
    // Read after game() has returned, so the allocations made while building are not charged to
    // the lookups.
    const std::size_t before = allocations.load(std::memory_order_relaxed);
    for (auto _ : state) {
        guest_function* function = g.dispatch.resolve(list[i]);
        benchmark::DoNotOptimize(function);
        // Wraps with a comparison, which costs less than a division in so short a loop.
        if (++i == list.size()) i = 0;
    }
    report_allocations(state, before);
}

void BM_UnorderedMap(benchmark::State& state, Kind kind) {
    const Game& g = game();
    const auto& list = g.addresses[kind];
    std::size_t i = 0;
    const std::size_t before = allocations.load(std::memory_order_relaxed);
    for (auto _ : state) {
        // The same loop as BM_GetFunction with only the lookup exchanged, so the difference
        // between the two times is that of the lookups.
        guest_function* function = g.map.find(list[i])->second;
        benchmark::DoNotOptimize(function);
        if (++i == list.size()) i = 0;
    }
    report_allocations(state, before);
}

// The two lookups of a kind in alternating blocks, so that both see the same
// load on the machine: `ratio` is the dispatcher's time over the map's.
void BM_Ratio(benchmark::State& state, Kind kind) {
    const Game& g = game();
    const auto& list = g.addresses[kind];
    using Clock = std::chrono::steady_clock;
    Clock::duration dispatch_time{}, map_time{};
    std::size_t lookups = 0;
    const std::size_t before = allocations.load(std::memory_order_relaxed);
    for (auto _ : state) {
        // One block is a pass over the whole list, so the cost of reading the clock is spread over
        // all its lookups.
        const auto t0 = Clock::now();
        for (std::uint32_t address : list) benchmark::DoNotOptimize(g.dispatch.resolve(address));
        const auto t1 = Clock::now();
        for (std::uint32_t address : list) benchmark::DoNotOptimize(g.map.find(address)->second);
        const auto t2 = Clock::now();
        dispatch_time += t1 - t0;
        map_time += t2 - t1;
        // Counted once per iteration, since both blocks make the same number of lookups; it is the
        // divisor for both per-lookup times.
        lookups += list.size();
    }
    report_allocations(state, before);
    // Equal lookup counts cancel out, so the total times are enough. Below 1 the dispatcher is
    // faster than the map.
    state.counters["ratio"] = static_cast<double>(dispatch_time.count()) / static_cast<double>(map_time.count());
    state.counters["dispatch_ns"] =
        std::chrono::duration<double, std::nano>(dispatch_time).count() / static_cast<double>(lookups);
    state.counters["map_ns"] = std::chrono::duration<double, std::nano>(map_time).count() / static_cast<double>(lookups);
}

// Runs during static initialization, so the benchmarks are known before main selects among them:
// three for each of the six kinds, 18 in all. Only names and kinds are recorded; the game is built
// when a benchmark first runs.
const bool registered = [] {
    for (int k = 0; k < kind_count; ++k) {
        const Kind kind = static_cast<Kind>(k);
        benchmark::RegisterBenchmark((std::string("get_function/") + kind_names[k]).c_str(), BM_GetFunction, kind);
        benchmark::RegisterBenchmark((std::string("unordered_map/") + kind_names[k]).c_str(), BM_UnorderedMap, kind);
        benchmark::RegisterBenchmark((std::string("ratio/") + kind_names[k]).c_str(), BM_Ratio, kind);
    }
    return true;
}();

}  // namespace

#include "mod_pack.hpp"

#include <algorithm>
#include <cstring>
#include <map>

#include "elf32.hpp"

namespace recompiler::elf {

namespace {

std::uint32_t image_word(const std::vector<std::uint8_t>& image, std::uint32_t offset) {
    return std::uint32_t(image[offset]) << 24 | std::uint32_t(image[offset + 1]) << 16 |
           std::uint32_t(image[offset + 2]) << 8 | image[offset + 3];
}

// The module's relocations of code, with each target taken from the linked
// instructions: a HI16 pairs with the next LO16 of its symbol, a LO16 with the
// last HI16 before it.
bool collect_relocs(const File& file, const std::vector<std::uint8_t>& image, std::uint32_t base,
                    std::uint64_t alloc_end, Section& section, std::string& error) {
    std::vector<const Relocation*> code;
    for (const auto& r : file.relocations) {
        if (!(file.sections[r.section].flags & SHF_EXECINSTR)) continue;
        if (r.type != 4 && r.type != 5 && r.type != 6) {
            error = "unsupported relocation type " + std::to_string(r.type) + " in code";
            return false;
        }
        if (r.offset < base || r.offset % 4 || std::uint64_t(r.offset) + 4 > base + image.size()) {
            error = "relocation outside the code";
            return false;
        }
        code.push_back(&r);
    }
    auto word = [&](const Relocation* r) { return image_word(image, r->offset - base); };
    auto pair = [&](const Relocation* hi, const Relocation* lo) {
        return std::uint32_t((word(hi) & 0xFFFF) << 16) + std::uint32_t(std::int32_t(std::int16_t(word(lo) & 0xFFFF)));
    };
    for (std::size_t i = 0; i < code.size(); i++) {
        const Relocation* r = code[i];
        std::uint32_t target = 0;
        if (r->type == 4) {
            target = ((r->offset + 4) & 0xF0000000u) | ((word(r) & 0x03FFFFFFu) << 2);
        } else if (r->type == 5) {
            const auto lo = std::find_if(code.begin() + std::ptrdiff_t(i) + 1, code.end(),
                                         [r](const Relocation* o) { return o->type == 6 && o->symbol == r->symbol; });
            if (lo == code.end()) {
                error = "HI16 relocation without a LO16";
                return false;
            }
            target = pair(r, *lo);
        } else {
            const Relocation* hi = nullptr;
            for (std::size_t k = i; k-- > 0;) {
                if (code[k]->type == 5 && code[k]->symbol == r->symbol) {
                    hi = code[k];
                    break;
                }
            }
            if (hi == nullptr) {
                error = "LO16 relocation without a HI16";
                return false;
            }
            target = pair(hi, r);
        }
        if (target < base || target >= alloc_end) {
            error = "relocation target outside the program";
            return false;
        }
        Reloc reloc;
        reloc.address = r->offset;
        reloc.target_section_offset = target - base;
        reloc.target_section = 0;
        reloc.type = r->type;
        section.relocs.push_back(reloc);
    }
    std::stable_sort(section.relocs.begin(), section.relocs.end(),
                     [](const Reloc& a, const Reloc& b) { return a.address < b.address; });
    return true;
}

}  // namespace

std::optional<PackedMod> pack_mod(std::span<const std::uint8_t> elf_bytes, bool relocatable, std::string& error) {
    const auto file = parse(elf_bytes, error);
    if (!file) return std::nullopt;

    std::vector<const SectionHeader*> loadable;
    for (const auto& s : file->sections) {
        if ((s.flags & SHF_ALLOC) && s.size != 0 && (s.type == SHT_PROGBITS || s.type == SHT_NOBITS)) {
            loadable.push_back(&s);
        }
    }
    std::sort(loadable.begin(), loadable.end(), [](auto* a, auto* b) { return a->addr < b->addr; });
    std::uint64_t image_end = 0, alloc_end = 0;
    const std::uint32_t base = loadable.empty() ? 0 : loadable.front()->addr;
    for (const auto* s : loadable) {
        const std::uint64_t end = std::uint64_t(s->addr) + s->size;
        if (end > 0x100000000ull) {
            error = "section " + s->name + " extends past the 32-bit address space";
            return std::nullopt;
        }
        if (s->type == SHT_PROGBITS) image_end = std::max(image_end, end);
        alloc_end = std::max(alloc_end, end);
    }
    if (image_end == 0) {
        error = "the program has no loadable bytes";
        return std::nullopt;
    }

    PackedMod mod;
    mod.binary.assign(std::size_t(image_end - base), 0);
    for (const auto* s : loadable) {
        if (s->type != SHT_PROGBITS) continue;
        const auto bytes = section_bytes(elf_bytes, *s);
        std::memcpy(mod.binary.data() + (s->addr - base), bytes.data(), bytes.size());
    }

    Context& context = mod.context;
    Section& section = context.sections.emplace_back();
    section.rom_addr = 0;
    section.ram_addr = base;
    section.size = std::uint32_t(mod.binary.size());
    section.bss_size = std::uint32_t(alloc_end - image_end);
    section.name = "mod_section_0";
    section.relocatable = relocatable;
    section.fixed_address = !relocatable;
    section.globally_loaded = !relocatable;
    context.section_functions.emplace_back();
    if (relocatable && !collect_relocs(*file, mod.binary, base, alloc_end, section, error)) return std::nullopt;

    // Sized function symbols of executable sections, one per address.
    std::map<std::uint32_t, const Symbol*> functions;
    for (const auto& sym : file->symbols) {
        if (sym.type != STT_FUNC || sym.size == 0 || sym.section >= file->sections.size()) continue;
        if (!(file->sections[sym.section].flags & SHF_EXECINSTR)) continue;
        if (sym.value < base || std::uint64_t(sym.value) + sym.size > image_end || sym.value % 4 || sym.size % 4) {
            error = "function " + sym.name + " lies outside the loadable bytes or is misaligned";
            return std::nullopt;
        }
        functions.emplace(sym.value, &sym);
    }
    for (const auto& [vram, sym] : functions) {
        Function func;
        func.vram = vram;
        func.rom = vram - base;
        func.words.resize(sym->size / 4);
        std::memcpy(func.words.data(), mod.binary.data() + func.rom, sym->size);
        func.section_index = 0;
        const std::size_t index = context.functions.size();
        if (sym->binding == STB_GLOBAL && !sym->name.empty()) {
            func.name = sym->name;
            context.exported_funcs.push_back(index);
        }
        context.functions_by_vram[vram].push_back(index);
        context.section_functions[0].push_back(index);
        context.functions.push_back(std::move(func));
    }
    return mod;
}

}  // namespace recompiler::elf

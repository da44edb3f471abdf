// The registry over the translated-function type, and the registration of the
// translated game's sections with it and with the runtime's overlay tables.
#include "kesvara/section_registry.hpp"

#include <list>

#include "kesvara/game_profile.hpp"
#include "runtime/overlays.hpp"

namespace kesvara {

// Explicit instantiation: the member code of the template for this type is generated here.
template class SectionRegistry<guest_function>;

namespace {

// The runtime keeps pointers into the tables it is handed; each registration's
// tables live until exit.
struct RuntimeTables {
    // Each entry points into the function vector of the same index below, so the two belong
    // together and neither may be resized after registration.
    std::vector<SectionTableEntry> sections;
    std::vector<std::vector<FuncEntry>> functions;
};

// A list leaves its existing elements in place when another is added, so a later registration does
// not disturb the tables handed over earlier.
std::list<RuntimeTables>& runtime_tables() {
    static std::list<RuntimeTables> tables;
    return tables;
}

}  // namespace

// Feeds the same generated table to two consumers. The first pass builds sections with their
// dependency ranges for the registry, which takes them over; the second builds the flat tables
// that the runtime keeps pointing at.
void register_sections(SectionRegistry<guest_function>& registry, const GeneratedSections& table) {
    for (std::size_t s = 0; s < table.count; ++s) {
        const GeneratedSection& generated = table.sections[s];
        SectionRegistry<guest_function>::Section section;
        section.name = generated.name;
        section.rom = generated.rom;
        section.vram = generated.vram;
        section.size = generated.size;
        section.text_size = generated.text_size;
        section.entries.reserve(generated.function_count);
        for (std::size_t f = 0; f < generated.function_count; ++f) {
            const GeneratedFunction& function = generated.functions[f];
            SectionRegistry<guest_function>::Entry entry;
            entry.offset = function.offset;
            entry.function = function.function;
            entry.size = function.size;
            // A dependency is an address range given by its start and end; only the registry
            // receives these, the runtime's tables have no place for them.
            for (std::size_t d = 0; d < function.dependency_count; ++d)
                entry.dependencies.emplace_back(function.dependencies[d].start, function.dependencies[d].end);
            section.entries.push_back(std::move(entry));
        }
        registry.add(std::move(section));
    }

    RuntimeTables& tables = runtime_tables().emplace_back();
    // Sized up front so that the outer vector does not grow while pointers into its elements are
    // being collected.
    tables.functions.resize(table.count);
    tables.sections.reserve(table.count);
    for (std::size_t s = 0; s < table.count; ++s) {
        const GeneratedSection& generated = table.sections[s];
        auto& functions = tables.functions[s];
        for (std::size_t f = 0; f < generated.function_count; ++f) {
            const GeneratedFunction& function = generated.functions[f];
            // This vector may still reallocate while it grows, so its data pointer is taken only
            // after the loop has filled it.
            functions.push_back(FuncEntry{function.function, function.offset, function.size});
        }
        tables.sections.push_back(SectionTableEntry{generated.rom, generated.vram, generated.size,
                                                    functions.data(), functions.size(), nullptr, 0, s});
    }
    // Handed over last, when the tables are complete and their addresses final. The section count
    // is passed twice, and the by-index table is empty.
    runtime::overlays::register_overlays(
        runtime::overlays::overlay_section_table_data_t{tables.sections.data(), table.count, table.count},
        runtime::overlays::overlays_by_index_t{nullptr, 0});
}

void register_generated_sections(SectionRegistry<guest_function>& registry) {
    register_sections(registry, generated_sections());
}

// Looks through the section named "resident" for the function whose load address plus offset
// equals the profile's entry point. An entry point inside a function does not match, and the
// result is null when nothing does, so the caller has to be ready for that.
guest_function* generated_entrypoint() {
    const GeneratedSections& table = generated_sections();
    for (std::size_t s = 0; s < table.count; ++s) {
        const GeneratedSection& section = table.sections[s];
        // Compared as a string_view, so the characters decide and not the pointer.
        if (std::string_view(section.name) != "resident") continue;
        for (std::size_t f = 0; f < section.function_count; ++f)
            if (section.vram + section.functions[f].offset == PalGameProfile::entry_point)
                return section.functions[f].function;
    }
    return nullptr;
}

}  // namespace kesvara

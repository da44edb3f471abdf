// Opens arbitrary bytes as a mod package held in memory, as the mod context
// does for embedded mods, and reads the files the mod system looks for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "runtime/mods/mod_files.hpp"
#include "runtime/mods/mod_opening.hpp"

namespace {

// A mod context with the two built-in content types and one game.
class Context final : public runtime::mods::ModOpeningContext {
public:
    std::size_t content_type_count() const override { return 2; }
    const std::string& content_filename(runtime::mods::ModContentTypeId id) const override {
        return files[id.value];
    }
    std::optional<std::uint64_t> find_game(const std::string& id) const override {
        return id == "kesvara" ? std::optional<std::uint64_t>(0) : std::nullopt;
    }
    std::vector<std::string> game_ids() const override { return {"kesvara"}; }
    bool insert_mod_id(const std::string&) override { return true; }
    void add_opened_mod(runtime::mods::ModManifest&& manifest, runtime::config::Config&&, std::vector<std::uint64_t>&&,
                        std::vector<runtime::mods::ModContentTypeId>&& types, std::vector<char>&&) override {
        if (!manifest.file_handle || types.size() > 2) std::abort();
        for (const char* name : {"mod_syms.bin", "mod_binary.bin", "patch.bps"}) {
            bool exists = false;
            const auto bytes = manifest.file_handle->read_file(name, exists);
            if ((!exists && !bytes.empty()) || bytes.size() > runtime::mods::max_package_file_size) std::abort();
        }
    }

private:
    const std::string files[2] = {"mod_syms.bin", "patch.bps"};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(data), size);
    Context context;
    std::string param;
    // Without a manifest requirement the package is opened whatever it holds.
    (void)runtime::mods::open_mod_from_memory(context, bytes, param, {}, false);
    (void)runtime::mods::open_mod_from_memory(context, bytes, param, {}, true);
    return 0;
}

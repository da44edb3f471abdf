// Reads arbitrary text as a texture pack's replacement database: a read either
// fails with the JSON library's error or gives a database whose written form
// reads back to the same database and is written again byte for byte.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "prism/prism_replacement_database.hpp"
#include "prism_replacement_database_json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const nlohmann::json document =
        nlohmann::json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded()) return 0;

    Prism::ReplacementDatabase db;
    try {
        Prism::from_json(document, db);
    } catch (const nlohmann::json::exception& e) {
        if (std::string(e.what()).empty()) std::abort();
        return 0;
    }
    if (db.configuration.configurationVersion != 3) std::abort();
    for (const auto& [hash, index] : db.textureIndexByHash) {
        if (index >= db.textures.size()) std::abort();
        if (Prism::ReplacementDatabase::stringToHash(db.textures[index].hashes.prism) != hash) std::abort();
    }

    nlohmann::json written;
    Prism::to_json(written, db);
    const std::string text = written.dump(4) + "\n";

    Prism::ReplacementDatabase back;
    Prism::from_json(nlohmann::json::parse(text), back);  // any exception here is a finding
    if (!(back == db)) std::abort();
    nlohmann::json rewritten;
    Prism::to_json(rewritten, back);
    if (rewritten.dump(4) + "\n" != text) std::abort();
    return 0;
}

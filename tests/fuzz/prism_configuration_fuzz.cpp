// Reads arbitrary text as the renderer's user configuration: a read either
// succeeds or leaves exactly the defaults, and a successful read writes a file
// that reads back to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "prism/prism_user_configuration.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    Prism::UserConfiguration config;
    config.developerMode = true;  // a failed read must not leave this behind
    config.refreshRateTarget = 77;
    const auto result = Prism::ConfigurationJSON::read(config, in);
    if (!result) {
        if (!(config == Prism::UserConfiguration()) || result.errorText.empty()) std::abort();
        return 0;
    }
    std::stringstream file;
    if (!Prism::ConfigurationJSON::write(config, file)) std::abort();
    Prism::UserConfiguration back;
    if (!Prism::ConfigurationJSON::read(back, file) || !(back == config)) std::abort();
    return 0;
}

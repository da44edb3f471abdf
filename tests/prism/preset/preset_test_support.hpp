// Shared helpers of the preset tests: JSON from text, the message of a JSON
// error without the library's "[json.exception…] " prefix, and single-float
// constants.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace preset_test {

using json = nlohmann::json;

inline json parse(const std::string& text) { return json::parse(text); }

// The message of the JSON error `action` throws, after the "] " that ends the
// library's prefix; "no error" when it throws none.
inline std::string errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const json::exception& exception) {
        const std::string what = exception.what();
        const std::size_t end = what.find("] ");
        EXPECT_EQ(what.rfind("[json.exception.", 0), 0u) << what;
        return end == std::string::npos ? what : what.substr(end + 2);
    }
    return "no error";
}

}  // namespace preset_test

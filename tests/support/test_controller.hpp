// The test device of a test program: linking test_support_test_controller
// (objects, so that they are always in the program) puts the platform's
// test-device hooks in place from the program's start. Once a script is loaded, the platform's
// start-up attaches a virtual pad (support/virtual_pad.hpp), which port 0
// takes; every turn of the event pump plays the script
// (support/controller_script.hpp) on the main thread, under the input mutex;
// the platform's shutdown detaches the pad. Without a script the hooks do
// nothing, as the program's own do.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace test_support::test_controller {

// The environment variable naming the script file.
inline constexpr const char* script_variable = "KESVARA_TEST_SCRIPT";

// A condition the script may wait on by name; register before loading. It is
// asked on the main thread while the input mutex is held, so it must not read
// the ports through the platform's functions.
void add_condition(const std::string& name, std::function<bool()> holds);

// Loads the script in the file KESVARA_TEST_SCRIPT names. True when the
// variable is not set (no test device) or the script is ready; false after
// writing "[Script] error: <reason>" to standard error.
bool load_from_environment();
// Loads a script from text; false after the same error line.
bool load(std::string_view script);

}  // namespace test_support::test_controller

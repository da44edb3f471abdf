/*
 * Checks the text built from a list of mod load errors: a child process fills the shared context
 * and prints the message, and the parent compares its exit status and output.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "runtime/mods/mod_context.hpp"
#include "runtime/start.hpp"
#include "support/process.hpp"

namespace {

using runtime::mods::ModLoadError;
using runtime::mods::ModLoadErrorDetails;

TEST(ModLoadErrorMessage, ListsEveryFailingModUnderTheHeading) {
    // The mod context is process-wide: fill it in a child.
    auto result = test_support::run_in_child([] {
        // Ends the child by signal after 20 seconds, so a hang shows as a failed run instead of
        // blocking the parent.
        alarm(20);
        {
            // This inner block releases the mutex before the message is built.
            runtime::mods::ModDetails known;
            known.mod_id = "known";
            known.display_name = "Known Mod";
            std::lock_guard lock(runtime::mods::mod_context_mutex);
            runtime::mods::mod_context->add_opened_mod("kesvara", known);
        }
        // Only "known" is in the context, so it prints its display name; the other two print their
        // id as given, even an empty one.
        const std::string message = runtime::detail::mod_load_error_message({
            ModLoadErrorDetails("known", ModLoadError::DependencyMissing, "needed_mod"),
            ModLoadErrorDetails("stranger", ModLoadError::GameInvalid, ""),
            ModLoadErrorDetails("", ModLoadError::CodeLoadFailed, "detail"),
        });
        std::printf("%s", message.c_str());
    });
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.stdout_text,
              "Error loading mods:\n\n"
              "Known Mod: Missing dependency (needed_mod)\n"
              "stranger: Invalid game\n"
              ": Failed to load mod code (detail)\n");
}

}  // namespace

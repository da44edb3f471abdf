// Code handles and function patching: the jump written over real code pages
// and undone exactly, page protections, offline libraries bound by the
// loader, and the native libraries a manifest lists.
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include "recompiler/context.hpp"
#include "runtime/mods/mod_code.hpp"
#include "runtime/mods/mod_context.hpp"
#include "support/guest_memory.hpp"
#include "support/temp_dir.hpp"
#include "synthetic_game.hpp"

namespace {

using namespace runtime::mods;
using modloader_code::call_guest;
using modloader_code::library;

// Both replacements ignore their input and store a constant, so the result of a call tells which
// code ran.
void returns_42(std::uint8_t*, guest_context* ctx) { ctx->r2 = 42; }
void returns_100(std::uint8_t*, guest_context* ctx) { ctx->r2 = 100; }

// The protection the process's map gives the page holding an address ("r-xp").
std::string page_protection(const void* address) {
    // Each line of the map starts with "start-end perms", for example "1000-3000 r-xp", with
    // hexadecimal bounds and the mapping's permissions. The file is read anew on each call, so the
    // answer reflects the protection at that moment.
    std::ifstream maps("/proc/self/maps");
    std::string line;
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    while (std::getline(maps, line)) {
        std::istringstream fields(line);
        std::string range, perms;
        fields >> range >> perms;
        const auto dash = range.find('-');
        const auto start = std::stoull(range.substr(0, dash), nullptr, 16);
        const auto end = std::stoull(range.substr(dash + 1), nullptr, 16);
        // The end is exclusive: with "1000-3000", address 0x2fff belongs to this line and 0x3000
        // to a later one.
        if (at >= start && at < end) return perms;
    }
    // No mapping holds the address. The empty string differs from any permission field, so a
    // comparison with "r-xp" fails.
    return "";
}

// googletest builds a new fixture for each test, so the guest memory is new and the synthetic game
// is installed again before the test body runs. A test that patches a function of the game puts it
// back before it ends, so that later tests call the original code.
class Patching : public ::testing::Test {
protected:
    test_support::GuestMemory memory;
    const modloader_code::GameFunctions& game = modloader_code::install_synthetic_game();
};

TEST_F(Patching, WritesTheJumpOverTheFunctionAndPutsBackItsSixteenBytes) {
    std::uint8_t before[16];
    // A copy taken without the code under test, so that the saved bytes and the restored function
    // are both checked against an independent source.
    std::memcpy(before, reinterpret_cast<const void*>(game.get_value), 16);
    ASSERT_EQ(call_guest(memory.rdram(), game.get_value), 7);

    // Must come before patch_func: it saves the bytes that are there now, and after the patch
    // those would be the jump itself.
    const PatchData saved = save_patch_bytes(game.get_value, "mod_x");
    EXPECT_EQ(saved.mod_id, "mod_x");
    EXPECT_EQ(std::memcmp(saved.replaced_bytes, before, 16), 0);
    ASSERT_TRUE(patch_func(game.get_value, ModFunction{returns_42}));

    const auto* code = reinterpret_cast<const std::uint8_t*>(game.get_value);
    // The jump is 12 bytes long: 48 B8 is "mov rax, imm64", the next eight bytes are the address
    // of the replacement, and FF E0 is "jmp rax".
    std::uint8_t expected[12] = {0x48, 0xB8};
    const auto address = reinterpret_cast<std::uint64_t>(&returns_42);
    // x86-64 stores the address with its lowest byte first: an address ending in 0x1234 puts 0x34
    // at index 2 and 0x12 at index 3.
    for (int i = 0; i < 8; ++i) expected[2 + i] = std::uint8_t(address >> (8 * i));
    expected[10] = 0xFF;
    expected[11] = 0xE0;
    EXPECT_EQ(std::memcmp(code, expected, 12), 0);
    // Sixteen bytes are saved but twelve are written, so the last four must still be the
    // function's own.
    EXPECT_EQ(std::memcmp(code + 12, before + 12, 4), 0);
    // The call goes through the same pointer as before: the patch changes the code at the address,
    // not the pointers to it.
    EXPECT_EQ(call_guest(memory.rdram(), game.get_value), 42);
    // The page must not stay writable once a single patch has been written.
    EXPECT_EQ(page_protection(code), "r-xp");

    ASSERT_TRUE(unpatch_func(reinterpret_cast<void*>(game.get_value), saved));
    EXPECT_EQ(std::memcmp(code, before, 16), 0);
    EXPECT_EQ(call_guest(memory.rdram(), game.get_value), 7);
    EXPECT_EQ(page_protection(code), "r-xp");
}

// The jump starts 8 bytes before the boundary, so its first 8 bytes (the mov opcode and six
// address bytes) lie in the first page and its last 4 (two address bytes and the jmp) in the
// second. Making just the page of the start address writable would fault in the middle of the
// write.
TEST_F(Patching, ATargetEightBytesBeforeAPageBoundarySpansBothPages) {
    const auto page = static_cast<std::size_t>(getpagesize());
    // Mapped writable first so that the body can be copied in. It becomes read-execute further
    // down, which is the state in which patch_func finds ordinary code.
    auto* pages = static_cast<std::uint8_t*>(
        mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(pages, MAP_FAILED);
    // mov qword [rsi + 0x10], 7 (ctx->r2 = 7); ret; then int3 padding.
    const std::uint8_t body[16] = {0x48, 0xC7, 0x46, 0x10, 0x07, 0x00, 0x00, 0x00,
                                   0xC3, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC};
    std::uint8_t* target = pages + page - 8;
    std::memcpy(target, body, sizeof body);
    ASSERT_EQ(mprotect(pages, 2 * page, PROT_READ | PROT_EXEC), 0);
    auto* func = reinterpret_cast<guest_function*>(target);
    // Shows that the hand-written bytes work before they are patched. The context is the second
    // argument, which the System V calling convention passes in rsi, and r2 lies at offset 0x10 in
    // it.
    ASSERT_EQ(call_guest(memory.rdram(), func), 7);

    const PatchData saved = save_patch_bytes(func, "mod_x");
    ASSERT_TRUE(patch_func(func, ModFunction{returns_100}));
    EXPECT_EQ(call_guest(memory.rdram(), func), 100);
    // Both pages have to be put back, not just the one that holds the start of the function.
    EXPECT_EQ(page_protection(pages), "r-xp");
    EXPECT_EQ(page_protection(pages + page), "r-xp");

    ASSERT_TRUE(unpatch_func(target, saved));
    EXPECT_EQ(std::memcmp(target, body, sizeof body), 0);
    EXPECT_EQ(call_guest(memory.rdram(), func), 7);
    EXPECT_EQ(page_protection(pages + page), "r-xp");
    munmap(pages, 2 * page);
}

TEST_F(Patching, APageTheSystemWillNotChangeIsReportedAndNotWritten) {
    const auto page = static_cast<std::size_t>(getpagesize());
    // Mapping a page and releasing it again yields an address that is page-aligned and no longer
    // mapped.
    void* gone = mmap(nullptr, page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(gone, MAP_FAILED);
    ASSERT_EQ(munmap(gone, page), 0);
    // Unmapped: mprotect refuses, and nothing may be written there.
    EXPECT_FALSE(patch_func(reinterpret_cast<guest_function*>(gone), ModFunction{returns_42}));
    // An empty PatchData is enough, since the call must give up before any byte is copied. A write
    // to this address would end the test program with a segmentation fault.
    EXPECT_FALSE(unpatch_func(gone, PatchData{}));
}

// Code pages of a test: `count` pages, each holding at its start the body
// "ctx->r2 = 7; ret", read-execute.
std::uint8_t* map_code_pages(std::size_t count) {
    const auto page = static_cast<std::size_t>(getpagesize());
    auto* pages = static_cast<std::uint8_t*>(
        mmap(nullptr, count * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    // mmap reports failure as MAP_FAILED, which is not a null pointer. It is turned into one here,
    // and the callers check for that. The caller also has to unmap the pages.
    if (pages == MAP_FAILED) return nullptr;
    const std::uint8_t body[16] = {0x48, 0xC7, 0x46, 0x10, 0x07, 0x00, 0x00, 0x00,
                                   0xC3, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC};
    // Every page gets its own complete function, so each can be patched, called and unmapped
    // independently of the others.
    for (std::size_t i = 0; i < count; ++i) std::memcpy(pages + i * page, body, sizeof body);
    mprotect(pages, count * page, PROT_READ | PROT_EXEC);
    return pages;
}

// Follows one batch through its life: writes to two pages, an undo, a nested batch, the finish,
// and a write after the finish. The page in the middle is never written and shows that the batch
// leaves the pages between its writes alone.
TEST_F(Patching, ABatchKeepsWrittenPagesWritableAndExecutableUntilItFinishes) {
    const auto page = static_cast<std::size_t>(getpagesize());
    std::uint8_t* pages = map_code_pages(3);
    ASSERT_NE(pages, nullptr);
    auto* first = reinterpret_cast<guest_function*>(pages);
    auto* third = reinterpret_cast<guest_function*>(pages + 2 * page);
    // Holds the original body and serves both undos below. It stays valid because it was taken
    // before the first patch.
    const PatchData saved = save_patch_bytes(first, "mod_x");
    {
        CodeWriteBatch batch;
        // patch_func gets no batch as an argument, so the open batch is found through current().
        EXPECT_EQ(CodeWriteBatch::current(), &batch);
        ASSERT_TRUE(patch_func(first, ModFunction{returns_42}));
        ASSERT_TRUE(patch_func(third, ModFunction{returns_100}));
        // Written pages stay executable: other threads may run them meanwhile.
        EXPECT_EQ(page_protection(pages), "rwxp");
        EXPECT_EQ(page_protection(pages + page), "r-xp");
        EXPECT_EQ(page_protection(pages + 2 * page), "rwxp");
        // The calls run while the batch is still open, so the patches take effect at once and do
        // not wait for finish().
        EXPECT_EQ(call_guest(memory.rdram(), first), 42);
        EXPECT_EQ(call_guest(memory.rdram(), third), 100);
        // A second write to a page of the batch, and an undo.
        ASSERT_TRUE(unpatch_func(pages, saved));
        EXPECT_EQ(call_guest(memory.rdram(), first), 7);
        {
            // A batch inside another leaves the writes to the outer one.
            CodeWriteBatch inner;
            // The inner batch does not become the current one, so the write below is still
            // recorded by the outer batch.
            EXPECT_EQ(CodeWriteBatch::current(), &batch);
            ASSERT_TRUE(patch_func(first, ModFunction{returns_42}));
            // Finishing the inner batch succeeds without touching the page. If it restored the
            // protection here, a later write of the outer batch would meet a page that it believes
            // to be writable.
            EXPECT_TRUE(inner.finish());
            EXPECT_EQ(page_protection(pages), "rwxp");
        }
        EXPECT_TRUE(batch.finish());
        // finish() ends the batch although the object is still in scope, so writes from here on no
        // longer belong to it.
        EXPECT_EQ(CodeWriteBatch::current(), nullptr);
        for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(page_protection(pages + i * page), "r-xp") << i;
        // finish() changes protections and leaves the code alone: the patch made inside the nested
        // batch is still in place.
        EXPECT_EQ(call_guest(memory.rdram(), first), 42);
        // Later writes change protections one write at a time again.
        ASSERT_TRUE(unpatch_func(pages, saved));
        EXPECT_EQ(page_protection(pages), "r-xp");
        // A second finish() has nothing left to put back and reports success.
        EXPECT_TRUE(batch.finish());
    }
    EXPECT_EQ(call_guest(memory.rdram(), first), 7);
    munmap(pages, 3 * page);
}

// Of the four pages, the last is gone before it is written and the first disappears after it is
// written, so both the change to writable and the change back get refused once. The third page
// stays intact to show that the rest of the batch still works.
TEST_F(Patching, ABatchReportsPagesThatRefuseEitherChange) {
    const auto page = static_cast<std::size_t>(getpagesize());
    std::uint8_t* pages = map_code_pages(4);
    ASSERT_NE(pages, nullptr);
    // The fourth page is unmapped: mprotect refuses it.
    void* gone = pages + 3 * page;
    ASSERT_EQ(munmap(gone, page), 0);
    {
        CodeWriteBatch batch;
        // Refused: nothing written, and the batch goes on.
        EXPECT_FALSE(patch_func(reinterpret_cast<guest_function*>(gone), ModFunction{returns_42}));
        ASSERT_TRUE(patch_func(reinterpret_cast<guest_function*>(pages), ModFunction{returns_42}));
        ASSERT_TRUE(patch_func(reinterpret_cast<guest_function*>(pages + 2 * page), ModFunction{returns_42}));
        // The first page goes away before the batch puts it back.
        ASSERT_EQ(munmap(pages, page), 0);
        // The change back fails for the first page, and this result is how the caller learns of
        // it.
        EXPECT_FALSE(batch.finish());
        // The pages after the refused one are still put back.
        EXPECT_EQ(page_protection(pages + 2 * page), "r-xp");
        EXPECT_EQ(call_guest(memory.rdram(), reinterpret_cast<guest_function*>(pages + 2 * page)), 42);
    }
    // The first and the fourth page were unmapped above, so the two in the middle are what is left
    // to release.
    munmap(pages + page, 2 * page);
}

// The value 0xFFFFFFFF stands for a library without a version, while 0 counts as a version that is
// not supported.
TEST(ApiVersion, OneIsGoodMissingAndOtherValuesAreRefused) {
    struct Case {
        std::uint32_t version;
        CodeModLoadError result;
        const char* detail;
    };
    for (const Case& c : {Case{1, CodeModLoadError::Good, "kept"}, Case{0xFFFFFFFFu, CodeModLoadError::ApiVersionMissing, "kept"},
                          Case{2, CodeModLoadError::ApiVersionUnsupported, "2"},
                          Case{0, CodeModLoadError::ApiVersionUnsupported, "0"}}) {
        // Filled in beforehand to show when the detail is written: an unsupported version replaces
        // it with its decimal number, and the other two results leave it as it was.
        std::string detail = "kept";
        EXPECT_EQ(validate_api_version(c.version, detail), c.result) << c.version;
        EXPECT_EQ(detail, c.detail) << c.version;
    }
}

// A context of one unnamed function, and imports, sections and calls of game
// functions in the numbers given.
recompiler::Context library_context(std::size_t imports, std::size_t sections, std::size_t reference_calls,
                                    const std::string& function_name = {}) {
    // The sections are added first because the relocations below go into section 0, so a context
    // with reference calls needs at least one section.
    recompiler::Context context;
    for (std::size_t i = 0; i < sections; ++i) modloader_code::add_section(context, 0, 0x80000400, 0x10);
    // The function needs no code here, as the library supplies it. With an empty name the library
    // is searched for "mod_func_0", built from the function's index.
    recompiler::Function func;
    func.name = function_name;
    context.functions.push_back(func);
    context.dependencies = {"dep"};
    for (std::size_t i = 0; i < imports; ++i) {
        recompiler::ImportSymbol import;
        import.name = "import_" + std::to_string(i);
        context.import_symbols.push_back(import);
    }
    for (std::size_t i = 0; i < reference_calls; ++i) {
        // Every call gets a relocation of its own, all with the same target. The loader counts
        // them separately: two calls of one function need two entries in reference_symbol_funcs.
        recompiler::Reloc reloc;
        reloc.type = 4;
        reloc.reference_symbol = true;
        reloc.target_section = 0;
        reloc.target_section_offset = 0;
        context.sections[0].relocs.push_back(reloc);
    }
    return context;
}

// The library's base_event_index as its own symbol holds it.
std::uint32_t library_event_base(const std::string& file_name) {
    // RTLD_NOLOAD gives a handle to a library that is already loaded and never loads one, so the
    // value read is the one the loader's handle left behind. A library that is not loaded gives
    // 0xDEAD, which matches none of the values the tests expect.
    void* handle = dlopen(library(file_name).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return 0xDEAD;
    const auto* value = static_cast<const std::uint32_t*>(dlsym(handle, "base_event_index"));
    // The value is copied out before dlclose, because the pointer leads into the library's memory,
    // which may be released with the last handle.
    const std::uint32_t result = value == nullptr ? 0xDEAD : *value;
    dlclose(handle);
    return result;
}

TEST_F(Patching, AnOfflineLibraryIsBoundAndItsImportsAreCalled) {
    // The 5 is the base event index. It travels through the inputs into the library's own variable
    // and is read back below.
    ModCodeHandleInputs inputs = runtime_code_handle_inputs(5);
    const recompiler::Context context = library_context(1, 1, 1);
    DynamicLibraryCodeHandle handle(library("handle_good.so"), context, inputs);
    ASSERT_TRUE(handle.good());
    EXPECT_EQ(handle.get_api_version(), 1u);
    EXPECT_EQ(handle.get_base_event_index(), 5u);
    // Must be set before the call: the library's function starts by calling imported_funcs[0],
    // which is null until then.
    handle.set_imported_function(0, ModFunction{returns_42});
    // The import stores 42 in r2 and the library's function adds 1, which gives 43.
    EXPECT_EQ(call_guest(memory.rdram(), std::get<guest_function*>(handle.get_function_handle(0))), 43);
    std::string detail;
    // The one game call names offset 0 of section 0, where a game function starts, so it can be
    // resolved.
    EXPECT_EQ(handle.populate_reference_symbols(context, detail), CodeModLoadError::Good);
}

// Each row asks for one thing the library lacks, with the other numbers at values that
// handle_good.so accepts. A refusal therefore points to that one cause.
TEST_F(Patching, OfflineLibraryRefusals) {
    struct Case {
        const char* name;
        const char* file;
        std::size_t imports, sections, reference_calls;
        std::string function_name;
    };
    const Case cases[] = {
        {"unnamed function looked up as mod_func_0 is missing", "handle_named.so", 1, 1, 1, ""},
        {"a variable is missing", "handle_no_break.so", 1, 1, 1, ""},
        {"more imports than imported_funcs holds", "handle_good.so", 2, 1, 1, ""},
        {"more sections than section_addresses holds", "handle_good.so", 1, 2, 1, ""},
        {"more game calls than reference_symbol_funcs holds", "handle_good.so", 1, 1, 2, ""},
        {"no such library", "handle_none.so", 1, 1, 1, ""},
    };
    for (const Case& c : cases) {
        const recompiler::Context context = library_context(c.imports, c.sections, c.reference_calls, c.function_name);
        // The base index 9 is the marker for the check below: base_event_index is a C global
        // without an initial value and starts at 0, so any other reading means that the loader
        // wrote before it had finished its checks.
        DynamicLibraryCodeHandle handle(library(c.file), context, runtime_code_handle_inputs(9));
        EXPECT_FALSE(handle.good()) << c.name;
        // Nothing was written into a library the handle did not take.
        if (std::string(c.file) != "handle_none.so") EXPECT_EQ(library_event_base(c.file), 0u) << c.name;
    }
    // The counterpart to the first row: the same library is accepted once the context gives the
    // function its name, so the refusal came from the name that was looked up.
    const recompiler::Context named = library_context(1, 1, 1, "named_func");
    EXPECT_TRUE(DynamicLibraryCodeHandle(library("handle_named.so"), named, runtime_code_handle_inputs(0)).good());
}

TEST_F(Patching, AnOfflineLibraryCallToAGameFunctionWithoutOneIsRefused) {
    recompiler::Context context = library_context(1, 1, 1);
    context.sections[0].relocs[0].target_section_offset = 4;  // no game function starts there
    DynamicLibraryCodeHandle handle(library("handle_good.so"), context, runtime_code_handle_inputs(0));
    // Creating the handle does not look up the game functions. A call without a target shows up in
    // populate_reference_symbols.
    ASSERT_TRUE(handle.good());
    std::string detail;
    EXPECT_EQ(handle.populate_reference_symbols(context, detail), CodeModLoadError::ReferenceSymbolMissing);
    // The section is given in decimal and the offset in hexadecimal.
    EXPECT_EQ(detail, "section: 0 func offset: 0x4");
}

class NativeLibraries : public ::testing::Test {
protected:
    // An opened mod whose package is `package`, listing the given libraries.
    ModHandle& mod_at(const std::filesystem::path& package, std::vector<NativeLibraryManifest> libraries) {
        // May be called several times in a test, each time adding one more mod to the same
        // context. The tests use the returned reference only until the next call, since adding a
        // mod may move the ones already opened.
        context.register_game("kesvara");
        ModDetails details;
        // The number of mods opened so far keeps the ids apart: native_0, native_1 and so on.
        details.mod_id = "native_" + std::to_string(context.num_opened_mods());
        context.add_opened_mod("kesvara", details, package);
        ModHandle& mod = context.get_opened_mod(context.num_opened_mods() - 1);
        // Set directly in the manifest, so no manifest file has to be written or parsed for these
        // tests.
        mod.manifest.native_libraries = std::move(libraries);
        return mod;
    }
    void copy_library(const std::string& from, const std::string& to) {
        // copy_file throws if the target exists or its folder does not, so a test creates the mods
        // folder first and uses each target name once.
        std::filesystem::copy_file(library(from), mods / to);
    }
    // The order of these members matters: mods is built from dir, and context comes last so that
    // it is destroyed first, while the folder with the opened libraries still exists.
    test_support::TempDir dir;
    std::filesystem::path mods = dir / "mods";
    ModContext context;
};

TEST_F(NativeLibraries, AreOpenedFromTheFolderHoldingThePackage) {
    // Creates the mods folder along the way. The library is copied beside folder_mod, not into it,
    // so both packages below must find it in the folder that contains them.
    std::filesystem::create_directories(mods / "folder_mod");
    copy_library("extras.so", "extras.so");
    for (const auto& package : {mods / "file_mod.kmp", mods / "folder_mod"}) {
        // file_mod.kmp is never created: the package path alone decides where the library is
        // looked for. The second round loads the same exports for another mod without a conflict,
        // so names have to be unique per mod and not across mods.
        ModHandle& mod = mod_at(package, {{"extras", {"extras_add_ten", "extras_times_two"}}});
        std::string detail;
        ASSERT_EQ(mod.load_native_library(mod.manifest.native_libraries[0], detail), CodeModLoadError::Good)
            << package << ": " << detail;
        ASSERT_TRUE(mod.native_library_exports.contains("extras_times_two"));
        test_support::GuestMemory memory;
        // extras_add_ten adds 10 to its argument, so 5 gives 15.
        EXPECT_EQ(call_guest(memory.rdram(), mod.native_library_exports.at("extras_add_ten"), 5), 15);
    }
}

TEST_F(NativeLibraries, RefusalsWithTheirDetailTexts) {
    std::filesystem::create_directories(mods);
    copy_library("extras.so", "extras.so");
    // A second file with the same content counts as a library of its own, which lets two libraries
    // of one mod offer the same function name.
    copy_library("extras.so", "extras_copy.so");
    copy_library("extras_unversioned.so", "extras_unversioned.so");
    copy_library("extras_v2.so", "extras_v2.so");
    struct Case {
        std::vector<NativeLibraryManifest> libraries;
        CodeModLoadError error;
        const char* detail;
    };
    // The form of the detail depends on the error: the file name for a missing library or version,
    // the file name and the version found, the library and the missing function, or just the
    // function name for a duplicate.
    const Case cases[] = {
        {{{"extras_missing", {"extras_add_ten"}}}, CodeModLoadError::LibraryLoadFailed, "extras_missing.so"},
        {{{"extras_unversioned", {"extras_add_ten"}}}, CodeModLoadError::ApiVersionMissing, "extras_unversioned.so"},
        {{{"extras_v2", {"extras_add_ten"}}}, CodeModLoadError::ApiVersionUnsupported, "extras_v2.so:2"},
        {{{"extras", {"extras_add_ten", "nope"}}}, CodeModLoadError::NativeExportNotFound, "extras:nope"},
        {{{"extras", {"extras_add_ten", "extras_add_ten"}}}, CodeModLoadError::DuplicateExports, "extras_add_ten"},
        {{{"extras", {"extras_add_ten"}}, {"extras_copy", {"extras_add_ten"}}}, CodeModLoadError::DuplicateExports,
         "extras_add_ten"},
    };
    for (const Case& c : cases) {
        // A new mod for each row, so that exports taken over in an earlier row cannot count as
        // duplicates here.
        ModHandle& mod = mod_at(mods / "m.kmp", c.libraries);
        CodeModLoadError error = CodeModLoadError::Good;
        std::string detail;
        for (const NativeLibraryManifest& entry : mod.manifest.native_libraries) {
            error = mod.load_native_library(entry, detail);
            // Stops at the first error so that error and detail belong together. In the last row,
            // the first library loads and the second one brings the duplicate.
            if (error != CodeModLoadError::Good) break;
        }
        EXPECT_EQ(error, c.error) << c.detail;
        EXPECT_EQ(detail, c.detail);
    }
}

TEST_F(NativeLibraries, AModHeldInMemoryIsNeverSearchedFor) {
    // A library of that name in the working folder or a system folder must
    // not be found: a mod without a package folder has no library to open.
    ModHandle& mod = mod_at({}, {{"libzip", {"zip_open"}}});
    std::string detail;
    // The system may well have a libzip, so handing the bare name to dlopen could succeed. The
    // expected failure shows that no such search takes place.
    EXPECT_EQ(mod.load_native_library(mod.manifest.native_libraries[0], detail), CodeModLoadError::LibraryLoadFailed);
    EXPECT_EQ(detail, "libzip.so");
    EXPECT_TRUE(mod.native_libraries.empty());
}

}  // namespace

namespace {

// The packer takes what a mod declares through the SDK header into its
// symbol file.
TEST(PackedMods, CarryTheRecordsOfTheSdk) {
    // The game is installed before anything is parsed, because the symbol files refer to its
    // sections through the map passed to the parser below.
    const auto game = modloader_code::install_synthetic_game();
    auto parse = [](const std::string& mod) {
        recompiler::Context context;
        const auto binary = test_support::read_bytes(modloader_code::code_dir() / mod / "mod_binary.bin");
        const auto symbols = test_support::read_bytes(modloader_code::code_dir() / mod / "mod_syms.bin");
        EXPECT_EQ(recompiler::parse_mod_symbols(symbols, binary, runtime::overlays::get_vrom_to_section_map(), context),
                  recompiler::SymbolFileStatus::Good)
            << mod;
        // A failed parse is recorded but still returns the context. The size checks below then end
        // the test before an empty list is indexed.
        return context;
    };
    auto name_of = [](const recompiler::Context& context, std::size_t function) {
        // at() throws on an index outside the list, so a wrong index in a record fails the test
        // instead of reading beyond the functions.
        return context.functions.at(function).name;
    };

    const recompiler::Context a = parse("mod_a");
    ASSERT_EQ(a.event_symbols.size(), 1u);
    EXPECT_EQ(a.event_symbols[0].name, "a_ready");
    ASSERT_EQ(a.import_symbols.size(), 1u);
    EXPECT_EQ(a.import_symbols[0].name, "modhook_get_return_s32");
    // An import stores the index of its dependency and not the name. "*" is the name that mod A's
    // source gives for the hook return reader.
    EXPECT_EQ(a.dependencies.at(a.import_symbols[0].dependency_index), "*");
    ASSERT_EQ(a.replacements.size(), 1u);
    EXPECT_EQ(name_of(a, a.replacements[0].func_index), "a_get_value");
    // A replacement names its target by the ROM address of the game section together with the
    // function's address in RAM.
    EXPECT_EQ(a.replacements[0].base_section_vrom, modloader_code::game_rom);
    EXPECT_EQ(a.replacements[0].base_vram, game.get_value_vram);
    ASSERT_EQ(a.hooks.size(), 2u);
    EXPECT_EQ(name_of(a, a.hooks[0].func_index), "a_on_add_one");
    // Flags tell the two kinds of hook apart: 0 runs at the entry of the function and 1 at its
    // return. The hooks come in the order in which the source declares them.
    EXPECT_EQ(a.hooks[0].flags, 0u);
    EXPECT_EQ(name_of(a, a.hooks[1].func_index), "a_after_add_one");
    EXPECT_EQ(a.hooks[1].flags, 1u);
    ASSERT_EQ(a.callbacks.size(), 1u);
    // The name is reached in steps: the callback points to a dependency event, and that event
    // points to a dependency. "." is what mod A's source uses for its own event.
    EXPECT_EQ(a.dependencies.at(a.dependency_events.at(a.callbacks[0].dependency_event_index).dependency_index), ".");
    // The pointer to a_last_return in the mod's data is a 32-bit data relocation.
    const auto& relocs = a.sections.at(0).relocs;
    EXPECT_EQ(std::count_if(relocs.begin(), relocs.end(), [](const recompiler::Reloc& r) { return r.type == 2; }), 1);

    const recompiler::Context b = parse("mod_b");
    ASSERT_EQ(b.import_symbols.size(), 3u);
    // This includes extras_add_ten, which comes from mod A's native library: an import names the
    // mod and does not say how the mod provides the function.
    for (const auto& import : b.import_symbols) EXPECT_EQ(b.dependencies.at(import.dependency_index), "mod_a");
    ASSERT_EQ(b.callbacks.size(), 1u);
    EXPECT_EQ(name_of(b, b.callbacks[0].function_index), "b_on_ready");
    EXPECT_EQ(b.dependency_events.at(0).event_name, "a_ready");
    ASSERT_EQ(b.hooks.size(), 2u);
    EXPECT_EQ(b.hooks[0].base_vram, game.add_one_vram);
    EXPECT_EQ(b.hooks[0].flags, 0u);
    EXPECT_EQ(b.hooks[1].base_vram, game.add_one_vram);
    EXPECT_EQ(b.hooks[1].flags, 1u);
    // The call of the game's caller names the game section and the function's offset.
    std::size_t game_calls = 0;
    for (const auto& reloc : b.sections.at(0).relocs) {
        // Relocations with the reference flag also cover special targets, numbered from
        // SectionEvent upwards. Those name no section of the game and are skipped.
        if (!reloc.reference_symbol || reloc.target_section >= recompiler::SectionEvent) continue;
        ++game_calls;
        EXPECT_EQ(reloc.target_section, 0u);
        // The offset counts from the start of the game section, hence the RAM address of caller
        // minus that of the section.
        EXPECT_EQ(reloc.target_section_offset, game.caller_vram - modloader_code::game_ram);
    }
    // b_calls_game holds the one call into the game. The other calls in mod B go to imported
    // functions and must not be counted here.
    EXPECT_EQ(game_calls, 1u);
}

}  // namespace

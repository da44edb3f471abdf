#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "kesvara/pak_services.hpp"
#include "guest/guest_memory.hpp"
#include "storage_test_support.hpp"

namespace {

using namespace storage_test;
using kesvara::PakAccessory;
namespace code = kesvara::pak_code;

// The four guest addresses the lookup knows. The match is exact: an address four bytes further on
// finds nothing.
constexpr std::uint32_t status_address = 0x80061100;
constexpr std::uint32_t read_address = 0x80061E10;
constexpr std::uint32_t write_address = 0x80062000;
constexpr std::uint32_t plug_address = 0x800608E0;
// Queue, stack, buffer and record lie about a mebibyte apart, so the 32-byte fills and the stack
// argument cannot run into each other.
constexpr std::uint32_t queue = 0x80100000;
constexpr std::uint32_t stack = 0x80200000;
constexpr std::uint32_t buffer = 0x80300001;  // any byte address will do
constexpr std::uint32_t record = 0x80400000;

// The exact text of a new choices file when the plug-every-port flag is off. It is compared byte
// for byte with the serializer's output and with the file on disk, so a change of spacing or key
// order shows up.
const std::string default_choices =
    "{\n  \"ports\": [\n    \"controller\",\n    \"none\",\n    \"none\",\n    \"none\"\n  ],\n  \"schemaVersion\": 1\n}\n";

// Guest memory and registers for calling the services, and the pak folder.
class PakServices : public ::testing::Test {
protected:
    // Zeroed pages come from calloc untouched, so only the pages a test uses cost anything.
    PakServices() : ram_(static_cast<std::uint8_t*>(std::calloc(runtime::guest_ram_size, 1))) {
        // The member has no initializer of its own. The registers are cleared here because some
        // calls set just a few of them and leave the rest as they are.
        ctx_ = guest_context{};
    }
    // Without the shutdown, the next test to configure the store in this process would be refused
    // as already initialized. The body runs before the members are destroyed, so the folder and
    // the guest RAM still exist while the store closes.
    ~PakServices() override { kesvara::shutdown_paks(); }

    fs::path folder() const { return folder_ / "saves" / "kesvara-pal-en-de-rev0"; }
    // Ports count from 0 in the code and from 1 in the file names: image(0) is
    // controller-pak-1.mpk.
    fs::path image(unsigned port) const { return folder() / ("controller-pak-" + std::to_string(port + 1) + ".mpk"); }
    std::uint8_t* rdram() { return ram_.get(); }

    // Passes the first four arguments in r4 to r7 and the fifth, force, on the stack at offset 16,
    // just behind the space the calling convention reserves for the four register arguments.
    // Addresses are sign-extended as a 64-bit register holds them: 0x80100000 becomes
    // 0xFFFFFFFF80100000. The result is r2 cut down to an int.
    int call(std::uint32_t service, std::uint32_t channel, std::uint32_t block = 0, std::uint32_t data = buffer,
             std::uint32_t force = 0) {
        ctx_.r4 = runtime::sign_extend(queue);
        ctx_.r5 = runtime::sign_extend(channel);
        ctx_.r6 = block;
        ctx_.r7 = runtime::sign_extend(data);
        ctx_.r29 = runtime::sign_extend(stack);
        runtime::write_u32(rdram(), stack + 16, force);
        kesvara::pak_service_lookup(service)(rdram(), &ctx_);
        return static_cast<int>(ctx_.r2);
    }
    // Fills 32 bytes, the size of one pak block.
    void fill_buffer(std::uint32_t address, std::uint8_t value) {
        for (std::uint32_t i = 0; i < 32; ++i) runtime::write_u8(rdram(), address + i, value);
    }
    // The routine puts its answer in the byte that r5 points to and keeps r2 for the status, which
    // must be 0 even while no store is configured.
    std::uint8_t pattern() {
        ctx_.r4 = runtime::sign_extend(queue);
        ctx_.r5 = runtime::sign_extend(buffer);
        kesvara::pak_service_lookup(plug_address)(rdram(), &ctx_);
        EXPECT_EQ(ctx_.r2, 0u);
        return runtime::read_u8(rdram(), buffer);
    }

    TempFolder folder_;
    // The memory comes from calloc, so it has to go back through free; the default deleter of
    // unique_ptr would use delete.
    struct Free {
        void operator()(std::uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<std::uint8_t, Free> ram_;
    guest_context ctx_;
};

TEST_F(PakServices, LookupAnswersOnlyTheFourRoutines) {
    for (const std::uint32_t address : {status_address, read_address, write_address, plug_address}) {
        EXPECT_NE(kesvara::pak_service_lookup(address), nullptr) << std::hex << address;
    }
    // Near misses (a routine's address plus 4), zero and the highest address must give null and
    // not the nearest routine.
    for (const std::uint32_t address : {0x80061104u, 0u, 0x80061E14u, 0x80062004u, 0xFFFFFFFFu}) {
        EXPECT_EQ(kesvara::pak_service_lookup(address), nullptr) << std::hex << address;
    }
}

TEST_F(PakServices, StatusQueriesAndReconnection) {
    // Channels run from 0 to 3, so 4 is the first one out of range. The refused call still leaves
    // 250 in the byte read on the next line, which started as zero.
    EXPECT_EQ(call(status_address, 4), code::invalid_argument);
    EXPECT_EQ(runtime::read_u8(rdram(), 0x80099A44), 250);
    // The registers carry over from the call above. With null guest memory the routine must still
    // answer, and so must not write through the pointer.
    kesvara::pak_service_lookup(status_address)(nullptr, &ctx_);
    // Compares the whole register, where call() looks at the part that fits an int.
    EXPECT_EQ(ctx_.r2, static_cast<gpr>(code::invalid_argument));
    EXPECT_EQ(call(status_address, 0), code::no_pak);  // no store yet

    kesvara::configure_paks(folder(), true);
    kesvara::set_pak_port_connected(0, true);  // the first report changes nothing
    EXPECT_EQ(call(status_address, 0), code::success);
    // The flag given to configure_paks plugs a pak into each port, so the failure here comes from
    // the controller that is not connected and not from an absent pak.
    EXPECT_EQ(call(status_address, 1), code::failure);  // nothing connected on port 2
    kesvara::set_pak_port_connected(0, false);
    EXPECT_EQ(call(status_address, 0), code::failure);
    // After an absence the pak counts as newly inserted. The second, repeated report must not
    // cancel that, and the status query gives new_pak once and then success.
    kesvara::set_pak_port_connected(0, true);
    kesvara::set_pak_port_connected(0, true);
    EXPECT_EQ(call(status_address, 0), code::new_pak);
    EXPECT_EQ(call(status_address, 0), code::success);
    // The host-side call throws for a bad port, while the guest routines return a code.
    EXPECT_THROW(kesvara::set_pak_port_connected(4, true), std::out_of_range);
}

TEST_F(PakServices, PresencePattern) {
    EXPECT_EQ(pattern(), 0);
    kesvara::configure_paks(folder(), true);
    // Bit n of the pattern stands for port n. Port 0 counts as connected from the start and port 2
    // is connected here, so the byte is 1 + 4 = 5, although the flag put a pak into all four
    // ports.
    kesvara::set_pak_port_connected(2, true);
    EXPECT_EQ(pattern(), 5);
    kesvara::shutdown_paks();
    EXPECT_EQ(pattern(), 0);
}

TEST_F(PakServices, BlockReadsAndWrites) {
    kesvara::configure_paks(folder(), true);
    // Kept to show later that the unforced write to block 3 left the formatted bytes alone.
    const Bytes formatted = read_file(image(0));

    // 0x7FFFE0 + 32 = 0x800000, so a block at this address ends exactly at the 8 MiB mark. One
    // byte further on it would cross the mark, and the write must be refused.
    const std::uint32_t last_fit = 0x80000000u | 0x7FFFE0u;
    fill_buffer(last_fit, 0x5C);
    EXPECT_EQ(call(write_address, 0, 40, last_fit + 1), code::invalid_argument);
    EXPECT_EQ(call(write_address, 0, 40, 0xA0000000u | 0x7FFFE0u), code::success);  // KSEG1 alias
    // Block n starts at byte n * 32 of the image, so block 40 is at offset 1280.
    EXPECT_EQ(read_file(image(0))[40 * 32], 0x5C);
    EXPECT_EQ(call(write_address, 5, 40), code::invalid_argument);

    fill_buffer(buffer, 0x11);
    // A force value of 2 does not count as forced. The call reports success and yet block 3, at
    // offset 96, stays as formatted; with 1 the same write goes through.
    EXPECT_EQ(call(write_address, 0, 3, buffer, 2), code::success);  // not forced: the id area stays
    EXPECT_EQ(read_file(image(0))[3 * 32], formatted[3 * 32]);
    EXPECT_EQ(call(write_address, 0, 3, buffer, 1), code::success);
    EXPECT_EQ(read_file(image(0))[3 * 32], 0x11);

    // Clears the buffer first, so that any 0x5C found there afterwards must have come from the
    // read.
    fill_buffer(buffer, 0);
    EXPECT_EQ(call(read_address, 0, 40, buffer), code::success);
    for (std::uint32_t i = 0; i < 32; ++i) EXPECT_EQ(runtime::read_u8(rdram(), buffer + i), 0x5C);
    fill_buffer(buffer, 0x77);
    // An image has 32768 / 32 = 1024 blocks, so 1023 is the last valid number.
    EXPECT_EQ(call(read_address, 0, 1024, buffer), code::invalid_argument);
    EXPECT_EQ(runtime::read_u8(rdram(), buffer), 0x77);  // untouched on error
    EXPECT_EQ(call(read_address, 1, 40, buffer), code::failure);  // port 2 not connected

    // A misaligned stack pointer, then an image edited behind the store's back.
    ctx_.r5 = 0;
    // Channel 0 is valid again, which leaves the stack pointer as the reason for the refusal. A
    // refused argument is no storage error, so the error text stays empty.
    ctx_.r29 = runtime::sign_extend(stack + 2);
    kesvara::pak_service_lookup(write_address)(rdram(), &ctx_);
    EXPECT_EQ(ctx_.r2, static_cast<gpr>(code::invalid_argument));
    EXPECT_EQ(kesvara::pak_storage_error(), "");
    // The replacement is as long as the real image, 32768 bytes, so comparing lengths alone would
    // not notice it.
    write_file(image(0), Bytes(32768, 0xEE));
    EXPECT_EQ(call(write_address, 0, 41, buffer), code::failure);
    EXPECT_EQ(kesvara::pak_storage_error(), "Controller Pak image changed outside the locked process; write refused");
    // The error text belongs to the open store and goes with it.
    kesvara::shutdown_paks();
    EXPECT_EQ(kesvara::pak_storage_error(), "");
}

// Test writers standing in for the game's pak file routine.
struct WriterScript {
    // Ends up in r2. Anything but 0 means the routine failed, and its block writes must be undone.
    std::uint32_t result = 0;
    bool unplug = false;
    bool throws = false;
};
// The writer is a plain function that receives nothing but guest memory and registers, so a test
// hands it its settings through this global, set before each run.
WriterScript script;

// Writes blocks 100 to 109 through the real write service, each filled with its own number, so
// that a rollback has something to undo. Unplugging and throwing come after these writes for the
// same reason.
void scripted_writer(std::uint8_t* rdram, guest_context* ctx) {
    const guest_context saved = *ctx;
    for (std::uint16_t block = 100; block < 110; ++block) {
        for (std::uint32_t i = 0; i < 32; ++i) runtime::write_u8(rdram, buffer + i, static_cast<std::uint8_t>(block));
        // Each block write gets its own copy of the registers, so its arguments and result do not
        // leak into the caller's context, where r2 alone is set at the end.
        guest_context call = saved;
        call.r4 = runtime::sign_extend(queue);
        call.r5 = 0;
        call.r6 = block;
        call.r7 = runtime::sign_extend(buffer);
        call.r29 = runtime::sign_extend(stack);
        kesvara::pak_service_lookup(write_address)(rdram, &call);
        // A logic_error is no runtime_error, so a refused block cannot pass for the scripted
        // failure that the test expects.
        if (call.r2 != 0) throw std::logic_error("block write refused");
    }
    if (script.unplug) kesvara::set_pak_port_connected(0, false);
    if (script.throws) throw std::runtime_error("writer failed");
    ctx->r2 = runtime::sign_extend(script.result);
}

TEST_F(PakServices, FileWritesAreOneTransaction) {
    kesvara::configure_paks(folder(), true);
    runtime::write_u32(rdram(), record + 8, 0);  // channel of the pak record
    const fs::path backup(image(0).string() + ".bak");
    const Bytes before = read_file(image(0));
    // Runs the writer through the transaction wrapper with the record in r4 and the direction in
    // r6: 1 writes and 0 reads.
    const auto run = [&](std::uint32_t direction) {
        ctx_.r4 = runtime::sign_extend(record);
        ctx_.r6 = direction;
        kesvara::run_pak_file_write(rdram(), &ctx_, &scripted_writer);
        return static_cast<int>(ctx_.r2);
    };

    script = {7, false, false};  // the routine fails: nothing changes
    EXPECT_EQ(run(1), 7);
    EXPECT_EQ(read_file(image(0)), before);
    EXPECT_FALSE(fs::exists(backup));

    script = {0, false, true};  // the routine throws: rolled back, passed on
    EXPECT_THROW(run(1), std::runtime_error);
    EXPECT_EQ(read_file(image(0)), before);

    script = {0, true, false};  // the controller goes away meanwhile
    // The writer itself reports 0 here; the lost connection alone turns the result into a failure
    // and drops the blocks.
    EXPECT_EQ(run(1), code::failure);
    EXPECT_EQ(read_file(image(0)), before);
    kesvara::set_pak_port_connected(0, true);

    script = {0, false, false};
    EXPECT_EQ(run(1), 0);
    const Bytes after = read_file(image(0));
    EXPECT_EQ(read_file(backup), before);  // one commit: the .bak is the image before the whole write
    // Block 100 starts at byte 3200 and holds the value 100, and so on up to block 109.
    for (std::uint16_t block = 100; block < 110; ++block) EXPECT_EQ(after[block * 32], block);

    // A read (a2 = 0) runs the routine without a transaction.
    fs::remove(backup);
    // The backup was just removed, so one that exists after this run could only come from a new
    // commit.
    script = {0, false, false};
    EXPECT_EQ(run(0), 0);
    EXPECT_FALSE(fs::exists(backup));  // the same bytes again: no write reached the disk
}

TEST(PakChoices, TextsAndMessages) {
    EXPECT_EQ(kesvara::pak_detail::serialize_choices(
                  {PakAccessory::controller, PakAccessory::none, PakAccessory::none, PakAccessory::none}),
              default_choices);
    // The layout is free on input: one line here, against the indented form the serializer writes.
    EXPECT_EQ(kesvara::pak_detail::parse_choices(R"({"ports": ["rumble", "controller", "none", "rumble"], "schemaVersion": 1})"),
              (std::array<PakAccessory, 4>{PakAccessory::rumble, PakAccessory::controller, PakAccessory::none,
                                           PakAccessory::rumble}));
    const std::string schema = "Invalid Controller Pak settings schema; original preserved";
    struct Case {
        std::string text;
        std::string message;
    };
    // Each text breaks a different rule. A version of 1.0 is not the integer 1, extra keys and
    // short lists are refused, and names are case-sensitive. The duplicate key is reported
    // although the port list is also wrong, and the 4097 spaces are refused for their length
    // before their content is looked at.
    const Case cases[] = {
        {R"({"schemaVersion": 1.0, "ports": ["none", "none", "none", "none"]})", schema},
        {R"({"schemaVersion": 1, "ports": ["none", "none", "none", "none"], "x": 0})", schema},
        {R"({"schemaVersion": 1, "ports": ["none", "none", "none"]})", schema},
        {R"({"schemaVersion": 1, "schemaVersion": 1, "ports": []})", "Duplicate Controller Pak setting"},
        {R"({"schemaVersion": 1, "ports": ["none", 2, "none", "none"]})", "Controller Pak choices must be strings"},
        {R"({"schemaVersion": 1, "ports": ["None", "none", "none", "none"]})",
         "Unknown Controller Pak accessory choice; original preserved"},
        {"{", schema},
        {std::string(4097, ' '), "Controller Pak settings exceed size limit; original preserved"},
    };
    for (const Case& c : cases) {
        // Cut to 80 characters, because one of the texts is more than 4096 characters long.
        SCOPED_TRACE(c.text.substr(0, 80));
        expect_failure([&] { kesvara::pak_detail::parse_choices(c.text); }, c.message);
    }
    // Two of the four entries are given and the others are value-initialised. The value 3 matches
    // no accessory, and writing it out must fail.
    expect_failure<std::invalid_argument>(
        [] { kesvara::pak_detail::serialize_choices({PakAccessory::none, static_cast<PakAccessory>(3)}); },
        "Invalid Controller Pak accessory selection");
}

TEST_F(PakServices, ConfigurationAndTheChoicesFile) {
    const fs::path file = folder() / "controller-paks.json";
    kesvara::configure_paks(folder(), false);
    EXPECT_EQ(read_text(file), default_choices);
    EXPECT_EQ(kesvara::pak_accessory(0), PakAccessory::controller);
    EXPECT_EQ(kesvara::pak_accessory(1), PakAccessory::none);
    // Asking about a port out of range gives none and does not throw, unlike
    // set_pak_port_connected.
    EXPECT_EQ(kesvara::pak_accessory(4), PakAccessory::none);
    expect_failure([&] { kesvara::configure_paks(folder(), false); }, "Controller Pak storage is already initialized");

    // The choice is written to the file at once, not at shutdown.
    kesvara::set_pak_accessory(1, PakAccessory::rumble);
    EXPECT_NE(read_text(file).find("\"rumble\""), std::string::npos);
    EXPECT_EQ(kesvara::pak_accessory(1), PakAccessory::rumble);
    kesvara::shutdown_paks();
    // With the store closed, reading a choice still answers none, while changing one is an error.
    EXPECT_EQ(kesvara::pak_accessory(0), PakAccessory::none);
    expect_failure([] { kesvara::set_pak_accessory(0, PakAccessory::none); }, "Controller Pak storage is not initialized");

    // A file that says none everywhere stays as it is; the flag still plugs every port.
    const std::string none = R"({"ports": ["none", "none", "none", "none"], "schemaVersion": 1})";
    write_file(file, none);
    kesvara::configure_paks(folder(), true);
    EXPECT_EQ(read_text(file), none);
    for (int port = 0; port < 4; ++port) EXPECT_EQ(kesvara::pak_accessory(port), PakAccessory::controller);
    kesvara::shutdown_paks();

    // A damaged file stops the start, is kept, and leaves nothing locked.
    write_file(file, std::string("{\"ports\": 1}"));
    expect_failure([&] { kesvara::configure_paks(folder(), true); },
                   "Invalid Controller Pak settings schema; original preserved");
    EXPECT_EQ(read_text(file), "{\"ports\": 1}");
    EXPECT_EQ(kesvara::pak_accessory(0), PakAccessory::none);
    fs::remove(file);
    // A folder under the file's name must be refused as well; the check is on the kind of entry
    // and not just on whether it exists.
    fs::create_directory(file);
    expect_failure([&] { kesvara::configure_paks(folder(), true); }, "Controller Pak settings must be a regular file");
    fs::remove(file);
    // This start works in the same folder right after two failed ones, so neither of them can have
    // kept the store open or its lock held. With the flag set and no file present, the new file
    // lists a controller pak for each port.
    kesvara::configure_paks(folder(), true);
    EXPECT_EQ(read_text(file), "{\n  \"ports\": [\n    \"controller\",\n    \"controller\",\n    \"controller\",\n"
                               "    \"controller\"\n  ],\n  \"schemaVersion\": 1\n}\n");
}

}  // namespace

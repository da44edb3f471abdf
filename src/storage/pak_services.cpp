/*
 * Answers the guest's low-level pak calls from one ControllerPakStore on the host and keeps each
 * port's accessory choice in a JSON file. A service takes its arguments from guest registers,
 * checks them, then looks at the store and the connections under store_mutex and leaves a pak code
 * as the result. configure_paks() must run before the services find a store. run_pak_file_write()
 * brackets the game's own writer with a store transaction and releases the mutex while the writer
 * runs, because the services lock it themselves.
 */
#include "kesvara/pak_services.hpp"

#include <sys/stat.h>

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>

#include "base/durable_file.hpp"
#include "file_io_internal.hpp"
#include "guest/guest_memory.hpp"
#include "settings_internal.hpp"

namespace kesvara {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr std::size_t choices_limit = 4096;
constexpr std::uint32_t ram_end = 0x800000;
constexpr std::uint32_t status_byte_address = 0x80099A44;
constexpr std::array<const char*, 3> accessory_names = {"none", "rumble", "controller"};

// Guards the variables below. It is not recursive, so it must not be held while guest code runs
// that may call a service.
std::mutex store_mutex;
std::unique_ptr<ControllerPakStore> store;
fs::path settings_path;
std::array<bool, 4> connected = {true, false, false, false};
// Set once the game has asked for a port's status or the host has reported its connection; only
// after that can plugging in count as a reconnection.
std::array<bool, 4> connection_observed{};
// A reconnection the game has not been told about yet; status_service() clears it when it answers
// new_pak.
std::array<bool, 4> reconnected{};

[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

// The KSEG0 alias of a guest object of `size` bytes at a register value, when
// the value is a sign-extended KSEG0/KSEG1 address with the alignment and
// room for the object below the end of RAM.
bool region(gpr value, std::uint32_t size, std::uint32_t alignment, std::uint32_t& address) {
    const std::uint32_t low = static_cast<std::uint32_t>(value);
    // The register is wider than the address, so 0x80099A44 must arrive as 0xFFFFFFFF80099A44. The
    // top two bits 10 then cover 0x80000000 to 0xBFFFFFFF, which is KSEG0 and KSEG1.
    if (value != runtime::sign_extend(low)) return false;
    if ((low >> 30) != 2u) return false;
    if (low % alignment != 0) return false;
    const std::uint32_t physical = low & 0x1FFFFFFFu;
    // The first test keeps the subtraction from wrapping. A 32-byte block at 0x807FFFE0 has
    // exactly 32 bytes left and passes; one byte higher leaves 31 and fails.
    if (physical > ram_end || ram_end - physical < size) return false;
    address = physical | 0x80000000u;
    return true;
}

bool regular_or_absent(const fs::path& path) {
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0) return false;
    if (!S_ISREG(status.st_mode)) fail("Controller Pak settings must be a regular file");
    return true;
}

std::array<PakAccessory, 4> load_choices(const fs::path& file) {
    if (fs::file_size(file) > choices_limit) fail("Controller Pak settings exceed size limit; original preserved");
    std::string text;
    if (file_detail::read_limited(file, choices_limit + 1, text) != file_detail::ReadResult::ok) {
        fail("Cannot read Controller Pak settings");
    }
    return pak_detail::parse_choices(text);
}

void save_choices(const fs::path& file, const std::array<PakAccessory, 4>& choices) {
    const std::string text = pak_detail::serialize_choices(choices);
    regular_or_absent(file);
    base::publish_durably(file, text, true,
                          {"Cannot create Controller Pak settings temporary file",
                           "Cannot synchronize Controller Pak settings", "Cannot publish Controller Pak settings",
                           "Cannot open Controller Pak settings directory for synchronization",
                           "Cannot synchronize Controller Pak settings directory"});
}

// Unsigned, so a guest channel of -1 becomes 4294967295 and fails the same test as one above 3.
std::uint32_t channel_of(const guest_context* ctx) { return static_cast<std::uint32_t>(ctx->r5); }

bool valid_queue(const guest_context* ctx) {
    std::uint32_t ignored = 0;
    return region(ctx->r4, 24, 4, ignored);
}

void answer(guest_context* ctx, int code) { runtime::set_result(ctx, static_cast<std::uint32_t>(code)); }

void status_service(std::uint8_t* rdram, guest_context* ctx) {
    if (rdram == nullptr) return answer(ctx, pak_code::invalid_argument);
    // Written before the channel and queue are checked, so a call refused for those leaves the
    // byte set as well.
    runtime::write_u8(rdram, status_byte_address, 250);
    const std::uint32_t channel = channel_of(ctx);
    if (channel > 3 || !valid_queue(ctx)) return answer(ctx, pak_code::invalid_argument);
    std::lock_guard lock(store_mutex);
    if (!store) return answer(ctx, pak_code::no_pak);
    // Noted even for an unconnected port: a game that got failure here sees new_pak once the port
    // is connected, not a plain success.
    connection_observed[channel] = true;
    if (!connected[channel]) return answer(ctx, pak_code::failure);
    const int code = store->status(channel);
    // new_pak from the store and a pending reconnection merge into one report, so the next call
    // can answer success. Any other code, such as no_pak, leaves the reconnection pending.
    if (code == pak_code::new_pak || (code == pak_code::success && reconnected[channel])) {
        reconnected[channel] = false;
        return answer(ctx, pak_code::new_pak);
    }
    answer(ctx, code);
}

void read_service(std::uint8_t* rdram, guest_context* ctx) {
    std::uint32_t buffer = 0;
    const std::uint32_t channel = channel_of(ctx);
    if (rdram == nullptr || channel > 3 || !valid_queue(ctx) || !region(ctx->r7, 32, 1, buffer)) {
        return answer(ctx, pak_code::invalid_argument);
    }
    std::lock_guard lock(store_mutex);
    if (!store) return answer(ctx, pak_code::no_pak);
    if (!connected[channel]) return answer(ctx, pak_code::failure);
    ControllerPakBlock data{};
    const int code = store->read_block(channel, static_cast<std::uint16_t>(ctx->r6), data);
    if (code == pak_code::success) {
        for (std::uint32_t i = 0; i < data.size(); ++i) runtime::write_u8(rdram, buffer + i, data[i]);
    }
    answer(ctx, code);
}

void write_service(std::uint8_t* rdram, guest_context* ctx) {
    std::uint32_t buffer = 0;
    std::uint32_t stack = 0;
    const std::uint32_t channel = channel_of(ctx);
    // The first four arguments come in r4 to r7 and the fifth lies on the guest stack at offset
    // 16, hence the 16 + 4 = 20 bytes that must lie in RAM there.
    if (rdram == nullptr || channel > 3 || !valid_queue(ctx) || !region(ctx->r7, 32, 1, buffer) ||
        !region(ctx->r29, 20, 4, stack)) {
        return answer(ctx, pak_code::invalid_argument);
    }
    std::lock_guard lock(store_mutex);
    if (!store) return answer(ctx, pak_code::no_pak);
    if (!connected[channel]) return answer(ctx, pak_code::failure);
    ControllerPakBlock data{};
    for (std::uint32_t i = 0; i < data.size(); ++i) data[i] = runtime::read_u8(rdram, buffer + i);
    const bool force = runtime::read_u32(rdram, stack + 16) == 1;
    answer(ctx, store->write_block(channel, static_cast<std::uint16_t>(ctx->r6), data, force));
}

void plug_service(std::uint8_t* rdram, guest_context* ctx) {
    std::uint32_t pattern_address = 0;
    if (rdram == nullptr || !valid_queue(ctx) || !region(ctx->r5, 1, 1, pattern_address)) {
        return answer(ctx, pak_code::invalid_argument);
    }
    std::lock_guard lock(store_mutex);
    unsigned pattern = 0;
    for (unsigned port = 0; port < 4; ++port) {
        if (connected[port]) pattern |= 1u << port;
    }
    // Bit n stands for port n and needs both the connection and the store's mask: connected ports
    // 0 and 2 give 0101, and a store mask of 0011 leaves 0001. Without a store the guest gets 0
    // and still success.
    pattern &= store ? store->plugged_mask() : 0u;
    runtime::write_u8(rdram, pattern_address, static_cast<std::uint8_t>(pattern));
    answer(ctx, pak_code::success);
}

}  // namespace

std::array<PakAccessory, 4> pak_detail::parse_choices(std::string_view text) {
    if (text.size() > choices_limit) fail("Controller Pak settings exceed size limit; original preserved");
    std::set<std::string> keys;
    const json::parser_callback_t track_keys = [&keys](int, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::key && !keys.insert(parsed.get<std::string>()).second) {
            fail("Duplicate Controller Pak setting");
        }
        return true;
    };
    const json root =
        settings_detail::parse_strict(text, track_keys, "Invalid Controller Pak settings schema; original preserved");
    if (!root.is_object() || root.size() != 2 || !root.contains("schemaVersion") || !root.contains("ports") ||
        !settings_detail::is_integer_equal_to(root.at("schemaVersion"), 1) || !root.at("ports").is_array() ||
        root.at("ports").size() != 4) {
        fail("Invalid Controller Pak settings schema; original preserved");
    }
    std::array<PakAccessory, 4> choices{};
    for (std::size_t port = 0; port < 4; ++port) {
        const json& element = root.at("ports")[port];
        if (!element.is_string()) fail("Controller Pak choices must be strings");
        const auto& name = element.get_ref<const std::string&>();
        std::size_t index = 0;
        while (index < accessory_names.size() && name != accessory_names[index]) ++index;
        if (index == accessory_names.size()) fail("Unknown Controller Pak accessory choice; original preserved");
        // The position in accessory_names is the enum value, so the two orders must match;
        // "rumble" gives 1.
        choices[port] = static_cast<PakAccessory>(index);
    }
    return choices;
}

std::string pak_detail::serialize_choices(const std::array<PakAccessory, 4>& choices) {
    json ports = json::array();
    for (const PakAccessory choice : choices) {
        const auto value = static_cast<std::uint32_t>(choice);
        if (value > 2) throw std::invalid_argument("Invalid Controller Pak accessory selection");
        ports.push_back(accessory_names[value]);
    }
    json root = json::object();
    root["ports"] = std::move(ports);
    root["schemaVersion"] = 1;
    return root.dump(2) + "\n";
}

void configure_paks(const fs::path& folder, bool all_controller_paks) {
    std::lock_guard lock(store_mutex);
    if (store) fail("Controller Pak storage is already initialized");
    const fs::path file = folder / "controller-paks.json";
    const bool existed = regular_or_absent(file);
    std::array<PakAccessory, 4> choices = {PakAccessory::controller, PakAccessory::none, PakAccessory::none,
                                           PakAccessory::none};
    if (existed) choices = load_choices(file);
    // Filling after loading overrides the file for this run. An existing file is not rewritten,
    // but a newly written one holds the forced choices.
    if (all_controller_paks) choices.fill(PakAccessory::controller);

    // Built in a local and moved into place last, so a throw on the way leaves store null and
    // configure_paks() can be called again.
    auto created = std::make_unique<ControllerPakStore>(folder);
    for (unsigned port = 0; port < 4; ++port) created->set_accessory(port, choices[port]);
    if (!regular_or_absent(file)) save_choices(file, choices);

    settings_path = file;
    connected = {true, false, false, false};
    connection_observed = {};
    reconnected = {};
    store = std::move(created);
}

// Later status, read and write calls with valid arguments answer no_pak. The connection flags stay
// as they are until configure_paks() resets them.
void shutdown_paks() {
    std::lock_guard lock(store_mutex);
    store.reset();
    settings_path.clear();
}

void set_pak_port_connected(unsigned port, bool is_connected) {
    if (port > 3) throw std::out_of_range("Controller Pak port");
    std::lock_guard lock(store_mutex);
    // Only a change from unconnected to connected on an observed port counts. For port 1, a first
    // report of true raises nothing; a following false and then true sets the flag.
    if (connection_observed[port] && is_connected && !connected[port]) reconnected[port] = true;
    connected[port] = is_connected;
    connection_observed[port] = true;
}

PakAccessory pak_accessory(int port) {
    std::lock_guard lock(store_mutex);
    if (!store || port < 0 || port > 3) return PakAccessory::none;
    return store->accessory(static_cast<unsigned>(port));
}

void set_pak_accessory(unsigned port, PakAccessory accessory) {
    if (port > 3) throw std::out_of_range("Controller Pak port");
    if (static_cast<std::uint32_t>(accessory) > 2) {
        throw std::invalid_argument("Invalid Controller Pak accessory selection");
    }
    std::lock_guard lock(store_mutex);
    if (!store) fail("Controller Pak storage is not initialized");
    std::array<PakAccessory, 4> choices{};
    for (unsigned p = 0; p < 4; ++p) choices[p] = store->accessory(p);
    choices[port] = accessory;
    // Saved first, so a save that throws leaves the store with the old accessory.
    save_choices(settings_path, choices);
    store->set_accessory(port, accessory);
}

std::string pak_storage_error() {
    std::lock_guard lock(store_mutex);
    return store ? store->last_error() : std::string();
}

guest_function* pak_service_lookup(std::uint32_t guest_address) {
    switch (guest_address) {
        case 0x80061100:
            return &status_service;
        case 0x80061E10:
            return &read_service;
        case 0x80062000:
            return &write_service;
        case 0x800608E0:
            return &plug_service;
        default:
            return nullptr;
    }
}

void run_pak_file_write(std::uint8_t* rdram, guest_context* ctx, guest_function* writer) {
    if (rdram == nullptr) return writer(nullptr, ctx);
    std::uint32_t record = 0;
    // Only a call with 1 in r6 and a valid 104-byte record can get a transaction; others go
    // straight to the writer.
    if (static_cast<std::uint32_t>(ctx->r6) != 1 || !region(ctx->r4, 104, 4, record)) return writer(rdram, ctx);
    const std::uint32_t channel = runtime::read_u32(rdram, record + 8);

    int begun = pak_code::failure;
    {
        std::unique_lock lock(store_mutex);
        if (!store || channel > 3 || !connected[channel]) {
            lock.unlock();
            return writer(rdram, ctx);
        }
        // If this fails, the writer still runs, without a transaction, and its own result stands.
        begun = store->begin_file_write(channel);
    }
    try {
        writer(rdram, ctx);
    } catch (...) {
        if (begun == pak_code::success) {
            std::lock_guard lock(store_mutex);
            // The store is tested again because shutdown_paks() may have run while the mutex was
            // free.
            if (store) store->finish_file_write(channel, false);
        }
        throw;
    }
    if (begun != pak_code::success) return;

    std::lock_guard lock(store_mutex);
    const auto result = static_cast<std::uint32_t>(ctx->r2);
    // The writer's own error stays in r2 for the game, and the transaction ends without a commit.
    if (result != 0) {
        if (store) store->finish_file_write(channel, false);
        return;
    }
    if (!store) return answer(ctx, pak_code::failure);
    // A port unplugged during the write is not committed even though the writer reported 0. If
    // finishing then returns 0, the game is given failure instead; a failed commit passes on its
    // own code.
    const bool commit = connected[channel];
    const int finished = store->finish_file_write(channel, commit);
    if (!commit || finished != pak_code::success) answer(ctx, finished != 0 ? finished : pak_code::failure);
}

}  // namespace kesvara

// The process's one controller-pak store, the pak choices file
// controller-paks.json, and the native services that stand in for the game's
// low-level pak routines.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

#include "kesvara/controller_pak.hpp"

extern "C" {
struct guest_context;
typedef void guest_function(std::uint8_t* rdram, guest_context* ctx);
}

namespace kesvara {

// Creates the store on `folder`, reads controller-paks.json there (writing it
// when absent) and plugs the chosen accessories; with `all_controller_paks`
// every port holds a controller pak.
void configure_paks(const std::filesystem::path& folder, bool all_controller_paks);
void shutdown_paks();

void set_pak_port_connected(unsigned port, bool connected);
PakAccessory pak_accessory(int port);
void set_pak_accessory(unsigned port, PakAccessory accessory);
std::string pak_storage_error();

// The native service for a guest pak routine's address, or null.
guest_function* pak_service_lookup(std::uint32_t guest_address);

// Runs the game's pak file routine so that one file write is one store transaction.
void run_pak_file_write(std::uint8_t* rdram, guest_context* ctx, guest_function* writer);

namespace pak_detail {
std::array<PakAccessory, 4> parse_choices(std::string_view text);
std::string serialize_choices(const std::array<PakAccessory, 4>& choices);
}  // namespace pak_detail

}  // namespace kesvara

// The checks of the port's cartridge DMA and of guest record pointers over
// arbitrary registers and records. A pointer or a request is either refused
// with one of the known reasons or accepted, and then every byte it names
// lies inside what exists: the record inside RAM (or the runtime's page
// above it for the PI handle), the RAM target inside the 8 MiB, a cartridge
// range inside the 16 MiB image, an SRAM range inside its 32 KiB.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "guest/guest_memory.hpp"
#include "kesvara/service_call.hpp"
#include "service_internal.hpp"

namespace {

using kesvara::service_detail::CartridgeDma;

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    template <class T>
    T take() {
        T value{};
        const std::size_t n = size_ < sizeof(T) ? size_ : sizeof(T);
        std::memcpy(&value, data_, n);
        data_ += n;
        size_ -= n;
        return value;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
};

void check(bool condition) {
    if (!condition) std::abort();
}

bool known_refusal(std::string_view reason) {
    for (std::string_view known :
         {"PI structure pointer has invalid 64-bit extension", "PI structure pointer must be word aligned",
          "PI structure pointer must use KSEG0 or KSEG1", "PI pointer is not a physical RDRAM or KSEG address",
          "PI transfer exceeds verified device or RDRAM bounds", "Unsupported PI DMA direction",
          "Cartridge ROM is read-only", "ROM PI DMA violates PI address alignment",
          "PI device address is not supported cartridge ROM or SRAM"})
        if (reason == known) return true;
    return false;
}

// A register: often a sign-extended pointer into or near RAM, sometimes raw.
std::uint64_t pointer_register(Input& in) {
    const auto selector = in.take<std::uint8_t>();
    const auto raw = in.take<std::uint64_t>();
    const auto low = static_cast<std::uint32_t>(raw);
    switch (selector % 4) {
        case 0: return runtime::sign_extend(0x80000000u | (low & 0x00801FFFu));
        case 1: return runtime::sign_extend(0xA0000000u | (low & 0x00801FFFu));
        case 2: return low;
        default: return raw;
    }
}

std::uint32_t kseg0(std::uint64_t value) { return (static_cast<std::uint32_t>(value) & 0x1FFFFFFFu) | 0x80000000u; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::vector<std::uint8_t> memory(0x801000);
    std::uint8_t* rdram = memory.data();
    Input in(data, size);

    // normalize_pi_pointer alone.
    {
        const std::uint64_t value = pointer_register(in);
        const auto record = in.take<std::uint32_t>();
        const bool device_page = (in.take<std::uint8_t>() & 1) != 0;
        try {
            const std::uint32_t result = kesvara::normalize_pi_pointer(value, record, device_page);
            check(result == kseg0(value) && (result & 3u) == 0);
            check(std::uint64_t{result} + record <= (device_page ? 0x80801000ull : 0x80800000ull));
            check((value >> 32) == 0 || (value >> 32) == 0xFFFFFFFFull);
        } catch (const std::invalid_argument& e) {
            check(known_refusal(e.what()));
        }
    }

    // A request: registers, then the handle's base and the message's fields
    // written where the registers point when that is inside the memory.
    const std::uint64_t handle = pointer_register(in);
    const std::uint64_t message = pointer_register(in);
    const std::uint64_t direction = in.take<std::uint8_t>() % 4 == 0 ? in.take<std::uint64_t>() : in.take<std::uint8_t>() % 3;
    const auto base = in.take<std::uint32_t>();
    std::uint32_t fields[4];
    for (std::uint32_t& f : fields) f = in.take<std::uint32_t>();
    // Only the words written here are non-zero; they are cleared again below.
    std::uint32_t written[5];
    std::size_t written_count = 0;
    auto put = [&](std::uint32_t address, std::uint32_t value) {
        runtime::write_u32(rdram, address, value);
        written[written_count++] = address;
    };
    if (kseg0(handle) + 0x10ull <= 0x80801000ull) put((kseg0(handle) + 0x0C) & ~3u, base);
    if (kseg0(message) + 0x14ull <= 0x80801000ull)
        for (std::uint32_t i = 0; i < 4; ++i) put((kseg0(message) + 4 + 4 * i) & ~3u, fields[i]);
    struct Clear {
        std::uint8_t* rdram;
        const std::uint32_t* addresses;
        const std::size_t& count;
        ~Clear() {
            for (std::size_t i = 0; i < count; ++i) runtime::write_u32(rdram, addresses[i], 0);
        }
    } clear{rdram, written, written_count};

    try {
        const CartridgeDma dma = kesvara::service_detail::check_cartridge_dma(rdram, handle, message, direction);
        check(std::uint64_t{dma.ram} + dma.size <= 0x80800000ull && dma.ram >= 0x80000000u);
        check(static_cast<std::uint32_t>(dma.queue) >= 0x80000000u &&
              std::uint64_t{static_cast<std::uint32_t>(dma.queue)} + 24 <= 0x80800000ull);
        check(dma.direction <= 1);
        switch (dma.kind) {
            case CartridgeDma::Kind::rom_copy:
            case CartridgeDma::Kind::rom_empty:
                check(dma.direction == 0 && (dma.ram & 7u) == 0 && (dma.device & 1u) == 0);
                check(dma.device >= 0x10000000u && dma.rom_offset == dma.device - 0x10000000u);
                check(std::uint64_t{dma.rom_offset} + dma.size <= 0x1000000u);
                check((dma.size == 0) == (dma.kind == CartridgeDma::Kind::rom_empty));
                break;
            case CartridgeDma::Kind::sram:
                check(dma.device >= 0x08000000u && dma.device < 0x10000000u);
                check(std::uint64_t{dma.device - 0x08000000u} + dma.size <= 0x8000u);
                break;
        }
    } catch (const std::invalid_argument& e) {
        check(known_refusal(e.what()));
    }
    return 0;
}

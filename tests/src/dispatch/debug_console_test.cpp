/*
 * Feeds guest addresses and lengths to the debug text writer and checks what reaches a stream. The
 * stream tests put bytes in a GuestRam, open a Recorder as a FILE and, after the call, compare the
 * return value and the recorded bytes or write sizes. The open stream keeps a pointer to its
 * Recorder, so the Recorder must outlive it. The hook takes no stream argument, so the last test
 * runs it in a child process and reads that child's standard error.
 */
#include "kesvara/debug_console.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "guest/guest.h"
#include "support/process.hpp"

namespace {

constexpr std::size_t ram_size = 0x800000;

// Guest memory in the host's layout: guest byte p at host byte p ^ 3.
struct GuestRam {
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(ram_size);
    // The mask drops the segment bits: 0x80100001 becomes physical 0x100001, and its first byte
    // lands at host index 0x100001 ^ 3 = 0x100002. The text must end within ram_size, as the index
    // is not checked.
    void put(std::uint32_t address, const std::string& text) {
        const std::uint32_t physical = address & 0x1FFFFFFFu;
        for (std::size_t i = 0; i < text.size(); ++i)
            bytes[(physical + i) ^ 3u] = static_cast<std::uint8_t>(text[i]);
    }
};

// A stream that records each write it receives and can be told to fail.
struct Recorder {
    std::vector<std::size_t> writes;
    std::string text;
    std::size_t accept_limit = static_cast<std::size_t>(-1);  // bytes accepted per write
    int flushes = 0;

    // Logs the size asked for even when fewer bytes are taken, so writes shows how the caller cut
    // its text, while text holds what was accepted.
    static ssize_t write(void* cookie, const char* data, std::size_t size) {
        auto* self = static_cast<Recorder*>(cookie);
        const std::size_t taken = size < self->accept_limit ? size : self->accept_limit;
        self->writes.push_back(size);
        self->text.append(data, taken);
        return taken == 0 ? -1 : static_cast<ssize_t>(taken);
    }

    std::FILE* open() {
        cookie_io_functions_t io{};
        // With no close function set, fclose leaves the recorder alone and its contents can still
        // be read afterwards.
        io.write = &Recorder::write;
        std::FILE* f = fopencookie(this, "w", io);
        // Unbuffered: every fwrite reaches the recorder as it was made.
        std::setvbuf(f, nullptr, _IONBF, 0);
        return f;
    }
};

// Gives 3, 10, 17 and so on, repeating after 256 bytes. Index 219 holds a zero byte (219 * 7 + 3 =
// 1536), so a writer that stopped at a terminator would lose the rest.
std::string pattern(std::size_t length) {
    std::string text(length, '\0');
    for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>((i * 7 + 3) & 0xFF);
    return text;
}

TEST(DebugConsole, LongTextGoesOutInChunksOfAtMost1024Bytes) {
    GuestRam ram;
    const std::string text = pattern(2500);
    ram.put(0x80100001, text);  // unaligned start: the byte order still holds
    Recorder recorder;
    std::FILE* out = recorder.open();
    EXPECT_TRUE(kesvara::debug_console_write_bytes(ram.bytes.data(), 0x80100001, 2500, out));
    std::fclose(out);
    // The last chunk is the remainder: 2500 - 2 * 1024 = 452.
    EXPECT_EQ(recorder.writes, (std::vector<std::size_t>{1024, 1024, 452}));
    EXPECT_EQ(recorder.text, text);
}

TEST(DebugConsole, LengthZeroWritesNothingAndSucceeds) {
    GuestRam ram;
    Recorder recorder;
    std::FILE* out = recorder.open();
    EXPECT_TRUE(kesvara::debug_console_write_bytes(ram.bytes.data(), 0x80000000, 0, out));
    std::fclose(out);
    EXPECT_TRUE(recorder.writes.empty());
}

TEST(DebugConsole, Bounds) {
    GuestRam ram;
    ram.put(0x807FFFF0, "0123456789ABCDEF");
    struct Case {
        std::uint32_t address;
        std::uint32_t length;
        bool written;
    };
    // In the wrapping case a 32-bit sum would give 0x807FFFF0, which looks like an end inside RAM;
    // the length has to be compared without that overflow.
    const Case cases[] = {
        {0x807FFFF0, 16, true},           // ends exactly at 0x80800000
        {0x807FFFF0, 17, false},          // one byte past it
        {0x807FFFF1, 0xFFFFFFFFu, false}, // wraps in 32 bits
        {0x007FFFF0, 16, false},          // bit 31 clear
        {0x7FFFFFF0, 16, false},
        {0xA0000000, 16, false},          // KSEG1 lies above 0x80800000 as a number
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address << " + " << c.length);
        Recorder recorder;
        std::FILE* out = recorder.open();
        EXPECT_EQ(kesvara::debug_console_write_bytes(ram.bytes.data(), c.address, c.length, out), c.written);
        std::fclose(out);
        EXPECT_EQ(recorder.text, c.written ? "0123456789ABCDEF" : "");
    }
    Recorder recorder;
    std::FILE* out = recorder.open();
    // A null memory or a null stream is refused by returning false, with nothing written.
    EXPECT_FALSE(kesvara::debug_console_write_bytes(nullptr, 0x80000000, 1, out));
    std::fclose(out);
    EXPECT_FALSE(kesvara::debug_console_write_bytes(ram.bytes.data(), 0x80000000, 1, nullptr));
    EXPECT_TRUE(recorder.writes.empty());
}

TEST(DebugConsole, AShortWriteFails) {
    GuestRam ram;
    ram.put(0x80000000, pattern(2000));
    Recorder recorder;
    recorder.accept_limit = 0;
    std::FILE* out = recorder.open();
    EXPECT_FALSE(kesvara::debug_console_write_bytes(ram.bytes.data(), 0x80000000, 2000, out));
    std::fclose(out);
    EXPECT_TRUE(recorder.text.empty());
}

TEST(DebugConsole, AStreamWithItsErrorSetFails) {
    GuestRam ram;
    ram.put(0x80000000, "x");
    Recorder recorder;
    recorder.accept_limit = 0;
    std::FILE* out = recorder.open();
    std::fputc('y', out);  // fails and sets the error indicator
    ASSERT_TRUE(std::ferror(out));
    recorder.accept_limit = static_cast<std::size_t>(-1);
    // Length 0 writes nothing and the recorder accepts bytes again, so the false result comes from
    // the error indicator left by the earlier fputc.
    EXPECT_FALSE(kesvara::debug_console_write_bytes(ram.bytes.data(), 0x80000000, 0, out));
    std::fclose(out);
}

TEST(DebugConsole, TheHookWritesToStandardErrorAndSetsV0) {
    auto child = test_support::run_in_child([] {
        GuestRam ram;
        ram.put(0x80200000, "GOAL!\n");
        guest_context ctx{};
        ctx.r4 = 0xDEADBEEF;  // unused
        ctx.r5 = 0xFFFFFFFF80200000ull;
        ctx.r6 = 0x1'0000'0006ull;  // the low 32 bits are the length
        kesvara::debug_console_callback(ram.bytes.data(), &ctx);
        CHILD_CHECK_EQ(ctx.r2, 1u);
        // Physical form, with bit 31 clear: the hook reports 0 in r2 and writes nothing, so the
        // parent sees the text once.
        ctx.r5 = 0x00200000;
        kesvara::debug_console_callback(ram.bytes.data(), &ctx);
        CHILD_CHECK_EQ(ctx.r2, 0u);
    });
    EXPECT_EQ(child.exit_status, 0);
    EXPECT_EQ(child.stderr_text, "GOAL!\n");
}

}  // namespace

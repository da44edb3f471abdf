// Menu messages in the game's text code whose button word names the player's
// control.
#include "kesvara/prompt_encoded.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "base/sha256.hpp"
#include "guest/guest_memory.hpp"
#include "prompt_detail.hpp"

namespace kesvara {
namespace {

// Puts the name of the player's control into a fixed set of menu messages held in guest RAM, in
// the game's one-byte text codes. A record address leads to a text pointer, which must equal the
// offset of a configured message; the bytes there must then match that message's digest or the
// last rewrite. New text is built from the saved game bytes, so labels can change repeatedly and a
// label that does not fit brings the original back. Configuration must come first, and it shares
// one mutex with the rewriting.
constexpr std::uint32_t ram_size = 0x800000u;
// Sizes the stack buffers in rewrite(); the constructor refuses longer messages, which is why
// rewrite() indexes those buffers by message length unchecked.
constexpr std::uint32_t longest_message = 1024;

std::unique_ptr<EncodedPromptGuard> encoded_guard;
std::mutex encoded_mutex;

// GameTextCode of one character; -1 when it has none.
constexpr int code_of(char c) {
    // Code 0 is also the fill rewrite() uses to blank a span, so unused room shows as spaces.
    if (c == ' ' || c == '-') return 0;
    if (c >= '0' && c <= '9') return c - 0x2F;
    // The ranges join up: digits take 1 to 10, 'A' (0x41) gives 0x0B, 'Z' 0x24, 'a' 0x25 and 'z'
    // 0x3E, just below the full stop at 0x3F.
    if (c >= 'A' && c <= 'Z') return c - 0x36;
    if (c >= 'a' && c <= 'z') return c - 0x3C;
    if (c == '.') return 0x3F;
    return -1;
}

std::optional<std::vector<std::uint8_t>> encode(std::string_view text) {
    std::vector<std::uint8_t> out;
    out.reserve(text.size());
    for (char c : text) {
        const int code = code_of(c);
        if (code < 0) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(code));
    }
    return out;
}

// Appends the codes of the text to out[at ..], at most `room` codes in all;
// false when a character has no code or the room is too small.
bool encode_into(std::string_view text, std::uint8_t* out, std::uint32_t& at, std::uint32_t room) {
    // `at` grows only after this check has passed, so the unsigned subtraction cannot wrap. A
    // character without a code fails midway, with earlier codes already written, so the caller
    // must drop the buffer.
    if (text.size() > room - at) return false;
    for (char c : text) {
        const int code = code_of(c);
        if (code < 0) return false;
        out[at++] = static_cast<std::uint8_t>(code);
    }
    return true;
}

[[noreturn]] void refuse(const char* message) { throw std::invalid_argument(message); }

bool lower_hex(const std::string& text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// Needs text that passed lower_hex(): the length is not checked and anything above '9' is taken
// for a letter. "3f" gives 3 << 4 | 15 = 0x3F.
std::array<std::uint8_t, 32> decode(const std::string& hex) {
    std::array<std::uint8_t, 32> out{};
    const auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<std::uint8_t>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
    return out;
}

// The KSEG0 form the guard accepts (the upper word plain or the sign of bit
// 31, bits 28..23 clear); the physical offset, or nothing.
std::optional<std::uint32_t> physical(std::uint64_t address) {
    const std::uint64_t upper = address >> 32;
    if (!(upper == 0 || (upper == 0xFFFFFFFFull && (address & 0x80000000ull) != 0))) return std::nullopt;
    const auto low = static_cast<std::uint32_t>(address);
    // Both 0x80000000 and 0xA0000000 addresses pass. With bits 28..23 clear the result stays below
    // 0x800000, inside RAM: 0xA01EEF18 gives 0x1EEF18.
    if ((low & 0xC0000000u) != 0x80000000u || (low & 0x1F800000u) != 0) return std::nullopt;
    return low & 0x1FFFFFFFu;
}

// Guest bytes in the guest's order: whole words are loaded and swapped, the
// bytes at either end one by one.
void read_message(const std::uint8_t* memory, std::uint32_t at, std::uint32_t size, std::uint8_t* out) {
    std::uint32_t i = 0;
    for (; i < size && (at + i) % 4 != 0; ++i) out[i] = runtime::read_u8(memory, runtime::guest_base + at + i);
    // Guest words lie in host order, so a swapped word yields four bytes in guest order. The 0x25
    // bytes at 0x1F23BC take nine words here and leave one byte for the last loop.
    for (; i + 4 <= size; i += 4) {
        std::uint32_t word;
        std::memcpy(&word, memory + at + i, 4);
        word = __builtin_bswap32(word);
        std::memcpy(out + i, &word, 4);
    }
    for (; i < size; ++i) out[i] = runtime::read_u8(memory, runtime::guest_base + at + i);
}

// The host bytes of the whole guest words that hold a message, for `bytes`
// in the message's place (the bytes beside it in those words are zero).
void host_image(std::uint32_t at, const std::vector<std::uint8_t>& bytes, std::vector<std::uint8_t>& image) {
    const std::uint32_t first = at & ~3u;
    const auto end = static_cast<std::uint32_t>(at + bytes.size());
    image.assign(((end + 3) & ~3u) - first, 0);
    // Guest byte g lies at host byte g ^ 3. For 0x72 bytes at 0x1EEF18 the image spans 0x74 bytes,
    // and the first message byte lands at index 3.
    for (std::uint32_t g = at; g < end; ++g) image[(g ^ 3u) - first] = bytes[g - at];
}

// True when guest memory holds the message bytes whose host image is given:
// the whole words inside the message compared at once, the rest byte by byte.
bool holds(const std::uint8_t* memory, std::uint32_t at, std::uint32_t size, const std::vector<std::uint8_t>& image) {
    const std::uint32_t first = at & ~3u, inner = (at + 3) & ~3u, end = at + size, inner_end = end & ~3u;
    // Also turns away the empty image of a message that has not been rewritten yet.
    if (image.size() < ((end + 3) & ~3u) - first) return false;
    // A message lying within a single word can have inner beyond inner_end; the test keeps the
    // length from wrapping.
    if (inner < inner_end && std::memcmp(memory + inner, image.data() + (inner - first), inner_end - inner) != 0)
        return false;
    for (std::uint32_t g = at; g < std::min(inner, end); ++g)
        if (memory[g ^ 3u] != image[(g ^ 3u) - first]) return false;
    // Starting at the larger bound keeps a message without a whole word from being walked from
    // before its start.
    for (std::uint32_t g = std::max(inner_end, inner); g < end; ++g)
        if (memory[g ^ 3u] != image[(g ^ 3u) - first]) return false;
    return true;
}

// Bytes come in guest order and are stored singly, so neighbours sharing the first or last word
// keep their values.
void write_message(std::uint8_t* memory, std::uint32_t at, const std::uint8_t* bytes, std::uint32_t size) {
    for (std::uint32_t i = 0; i < size; ++i) runtime::write_u8(memory, runtime::guest_base + at + i, bytes[i]);
}

}  // namespace

// states is sized from the member, not the moved-from parameter, so messages must stay declared
// ahead of states in the class.
EncodedPromptGuard::EncodedPromptGuard(EncodedPromptLayout layout)
    : messages(std::move(layout.messages)), states(messages.size()) {
    if (messages.empty() || messages.size() > 64) refuse("Invalid encoded prompt layout");
    for (std::size_t m = 0; m < messages.size(); ++m) {
        const EncodedPromptMessage& message = messages[m];
        // The offset is tested first so that the subtraction from ram_size cannot wrap. Two bytes
        // is the least that holds the ending rewrite() looks for.
        if (message.offset > 0x7FFFFFu || message.length < 2 || message.length > longest_message ||
            ram_size - message.offset < message.length || !lower_hex(message.sha256) || message.edits.empty())
            refuse("Invalid encoded prompt message extent/hash");
        // prepare() finds a message by its offset alone, so a second one at the same place could
        // not be reached.
        for (std::size_t earlier = 0; earlier < m; ++earlier)
            if (messages[earlier].offset == message.offset) refuse("Ambiguous encoded prompt source");
        for (const EncodedPromptEdit& edit : message.edits)
            if (edit.length == 0 || edit.offset > message.length || edit.length > message.length - edit.offset ||
                edit.slot > 2 || !encode(edit.prefix) || !encode(edit.suffix))
                refuse("Invalid encoded prompt edit");
        for (std::size_t e = 0; e < message.edits.size(); ++e)
            for (std::size_t before = 0; before < e; ++before) {
                const EncodedPromptEdit& edit = message.edits[e];
                const EncodedPromptEdit& other = message.edits[before];
                // Spans are half open, so edits that merely touch, such as 0..5 and 5..9, are
                // accepted.
                if (edit.offset < other.offset + other.length && other.offset < edit.offset + edit.length)
                    refuse("Overlapping encoded prompt edits");
            }
    }
    // digests, offsets, written_labels and written_host run parallel to messages and share its
    // index.
    digests.reserve(messages.size());
    offsets.reserve(messages.size());
    for (const EncodedPromptMessage& message : messages) {
        digests.push_back(decode(message.sha256));
        offsets.push_back(message.offset);
    }
    written_labels.resize(messages.size());
    written_host.resize(messages.size());
}

// True means the message now shows these labels, even if nothing had to be written.
bool EncodedPromptGuard::prepare(std::span<std::uint8_t> memory_span, std::uint64_t record,
                                 const std::array<std::string_view, 3>& labels) {
    if (memory_span.size() != ram_size) return false;
    std::uint8_t* const base = memory_span.data();
    const std::optional<std::uint32_t> at = physical(record);
    // 0x7FFFDC is the last offset with 36 bytes left before the end of RAM, which covers the text
    // pointer read at +20.
    if (!at || *at > 0x7FFFDCu || *at % 4 != 0) return false;
    if (runtime::read_u8(base, runtime::guest_base + *at + 5) != 0) return false;
    const std::optional<std::uint32_t> text = physical(runtime::read_u32(base, runtime::guest_base + *at + 20));
    if (!text) return false;
    // Saved bytes belong to one guest memory, so a new base clears them. The old labels and host
    // images may stay, as they count only while a state is active.
    if (base != memory) {
        memory = base;
        for (EncodedPromptState& state : states) state = EncodedPromptState{};
    }
    // The pointer must name the start of a message; one into its middle finds nothing.
    const auto found_offset = std::find(offsets.begin(), offsets.end(), *text);
    if (found_offset == offsets.end()) return false;
    return rewrite(base, static_cast<std::size_t>(found_offset - offsets.begin()), labels);
}

bool EncodedPromptGuard::rewrite(std::uint8_t* base, std::size_t index, const std::array<std::string_view, 3>& labels) {
    const EncodedPromptMessage& message = messages[index];
    EncodedPromptState& state = states[index];

    std::array<std::uint8_t, longest_message> found;
    const std::uint32_t size = message.length;
    // Recognising our own text by comparison spares a hash on repeated calls. The active flag must
    // come first, since the image may be left over from an earlier state.
    const bool ours = state.active && holds(base, message.offset, size, written_host[index]);
    if (ours) std::memcpy(found.data(), state.written.data(), size);
    else read_message(base, message.offset, size, found.data());
    if (!ours) {
        if (base::sha256(std::span<const std::uint8_t>(found.data(), size)) != digests[index]) {
            state.active = false;
            return false;
        }
        if (found[size - 2] != 0xFF || found[size - 1] != 0x11) return false;
        std::array<bool, longest_message> protected_bytes{};
        for (std::uint32_t i = 0; i < size;) {
            // A byte from 0xF5 up forms a pair with the one after it. Stepping by two keeps the
            // second byte from being read as the start of another pair, whatever its value.
            if (found[i] >= 0xF5) {
                protected_bytes[i] = true;
                if (i + 1 < size) protected_bytes[i + 1] = true;
                i += 2;
            } else {
                ++i;
            }
        }
        // An edit reaching into such a pair would blank part of it, so the message is refused
        // before anything is stored.
        for (const EncodedPromptEdit& edit : message.edits)
            for (std::uint32_t i = edit.offset; i < edit.offset + edit.length; ++i)
                if (protected_bytes[i]) return false;
        state.game_bytes.assign(found.begin(), found.begin() + size);
        state.active = true;
    } else {
        // Our rewrite is in place: the labels it was built from give it again.
        const auto& built_from = written_labels[index];
        bool same = true;
        // Only slots used by this message's edits count; a change to another label causes no
        // rewrite.
        for (const EncodedPromptEdit& edit : message.edits) same = same && built_from[edit.slot] == labels[edit.slot];
        if (same) return true;
    }

    std::array<std::uint8_t, longest_message> buffer;
    std::memcpy(buffer.data(), state.game_bytes.data(), size);
    bool failed = false;
    for (const EncodedPromptEdit& edit : message.edits) {
        std::string_view label = labels[edit.slot];
        // '+' has no code, and '-' would be encoded as 0 and look like a space, so both are
        // spelled out.
        if (label == "+") label = "Plus";
        else if (label == "-") label = "Minus";
        // The span is blanked and the codes written from its start; a failed
        // edit leaves the buffer unused.
        std::uint8_t* span = buffer.data() + edit.offset;
        // The message keeps its length and shorter text is padded. In a 0x1E span, "Press " and "
        // to proceed." take 18 codes and leave 12 for the label.
        std::memset(span, 0, edit.length);
        std::uint32_t count = 0;
        if (label == "Unbound") {
            // Replaces the prefix and suffix too. Its 15 codes exactly fill the shortest PAL span,
            // 0x0F.
            failed = !encode_into("Control unbound", span, count, edit.length);
        } else {
            failed = label.empty() || !encode_into(edit.prefix, span, count, edit.length) ||
                     !encode_into(label, span, count, edit.length) ||
                     !encode_into(edit.suffix, span, count, edit.length);
        }
        if (failed) break;
    }
    if (failed) {
        // Without this the guest would go on showing the previous label. When the game's own text
        // was found there is nothing to undo.
        if (ours) write_message(base, message.offset, state.game_bytes.data(), size);
        state.active = false;
        return false;
    }
    state.written.assign(buffer.begin(), buffer.begin() + size);
    host_image(message.offset, state.written, written_host[index]);
    // The labels are copied because the caller's views need not outlive the call.
    for (std::size_t slot = 0; slot < labels.size(); ++slot) written_labels[index][slot].assign(labels[slot]);
    // Different labels can give the same bytes, as "+" and "Plus" do; then guest memory is left
    // untouched.
    if (!std::equal(found.begin(), found.begin() + size, buffer.begin()))
        write_message(base, message.offset, buffer.data(), size);
    return true;
}

namespace prompt_detail {

EncodedPromptLayout pal_en_encoded_prompt_layout(const EncodedPromptDigests& digests) {
    struct Row {
        std::uint32_t offset, length, edit_offset, edit_length, slot;
        const char* prefix;
        const char* suffix;
    };
    static constexpr Row rows[] = {
        {0x1EEF18, 0x72, 0x50, 0x1E, 0, "Press ", " to proceed."},
        {0x1EEF8C, 0x74, 0x52, 0x1E, 0, "Press ", " to proceed."},
        {0x1F2304, 0x4E, 0x33, 0x17, 2, "Press ", "."},
        {0x1F23BC, 0x25, 0x00, 0x0F, 2, "Use ", ""},
        {0x2DD8C0, 0x56, 0x34, 0x1E, 0, "Press ", " to proceed."},
        {0x2DDB2C, 0x45, 0x23, 0x1E, 0, "Press ", " to proceed."},
        {0x2DDB74, 0x44, 0x22, 0x1E, 0, "Press ", " to proceed."},
    };
    EncodedPromptLayout layout;
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const ProfileDigest& digest = digests[i];
        // Digests are matched to rows by position, so both must keep one order. If all rows are
        // skipped the layout is empty, and the guard's constructor throws on it.
        if (!digest.present || digest.length != rows[i].length) continue;
        const Row& row = rows[i];
        layout.messages.push_back(
            {row.offset, row.length, hex_digest(digest), {{row.edit_offset, row.edit_length, row.slot, row.prefix, row.suffix}}});
    }
    return layout;
}

}  // namespace prompt_detail

EncodedPromptLayout pal_en_encoded_prompt_layout() {
    return prompt_detail::pal_en_encoded_prompt_layout(prompt_detail::pal_encoded_prompt_digests());
}

void configure_encoded_menu_prompts(const EncodedPromptLayout& layout) {
    // Built before the lock is taken, so an invalid layout throws with nothing installed and a
    // later call can still succeed.
    auto guard = std::make_unique<EncodedPromptGuard>(EncodedPromptLayout(layout));
    std::lock_guard lock(encoded_mutex);
    if (encoded_guard) throw std::logic_error("Encoded menu prompts are already configured");
    encoded_guard = std::move(guard);
}

bool prepare_encoded_menu_prompt(std::span<std::uint8_t> memory, std::uint64_t record,
                                 const std::array<std::string_view, 3>& labels) {
    // Held through the whole rewrite, which changes both the guard's saved state and guest memory.
    std::lock_guard lock(encoded_mutex);
    return encoded_guard && encoded_guard->prepare(memory, record, labels);
}

}  // namespace kesvara

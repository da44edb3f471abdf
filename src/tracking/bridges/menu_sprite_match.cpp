// Workload stamps and the pairing of menu rectangles between two game frames.
#include "kesvara/menu_sprite_match.hpp"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <optional>
#include <type_traits>
#include <map>
#include <unordered_map>

#include "kesvara/menu_sprite_runtime.hpp"
#include "menu_sprite_match_internal.hpp"
#include "prism/prism_framebuffer_pair.hpp"
#include "prism/prism_projection.hpp"
#include "prism/prism_workload.hpp"

namespace kesvara {
namespace {

using menu_match_detail::Stamp;

// Bounds the map, whose entries are otherwise not removed when a workload goes away.
constexpr std::size_t stamp_limit = 32;

// Keyed by address, which a later workload can reuse, so the id inside the stamp has to be
// compared too. Callers hold stamp_mutex().
std::unordered_map<const Prism::Workload*, Stamp>& stamps() {
    static std::unordered_map<const Prism::Workload*, Stamp> map;
    return map;
}

// Each element id of a frame with its one sample; null when the id occurs
// more than once.
std::map<std::uint32_t, const MenuRectSample*> by_element(const MenuRectFrame& frame) {
    // The pointers lead into frame.samples, so the frame must outlive the index and its samples
    // must stay put. Being ordered, the map also makes the matches come out by ascending element
    // id.
    std::map<std::uint32_t, const MenuRectSample*> index;
    for (const MenuRectSample& sample : frame.samples) {
        const auto [at, inserted] = index.emplace(sample.element, &sample);
        // The entry is nulled rather than erased: after an erase, a third rectangle with the same
        // id would be inserted again and pass for a unique one.
        if (!inserted) at->second = nullptr;
    }
    return index;
}

// Written as a negated equality so that a NaN counts as different; 0.0 and -0.0 count as equal.
bool differ(const std::array<float, 4>& a, const std::array<float, 4>& b) {
    for (std::size_t i = 0; i < 4; ++i) {
        if (!(a[i] == b[i])) return true;
    }
    return false;
}

// The end points are returned as they are because the formula can miss them by rounding: from 1e8
// to 1 at t = 1 it would give 0. In between, 0.2 to 0.6 at t = 0.25 gives about 0.3.
std::array<float, 4> lerp(const std::array<float, 4>& previous, const std::array<float, 4>& current, float t) {
    if (t == 1.0f) return current;
    if (t == 0.0f) return previous;
    std::array<float, 4> out{};
    for (std::size_t i = 0; i < 4; ++i) out[i] = previous[i] + (current[i] - previous[i]) * t;
    return out;
}

constexpr std::uint64_t fnv_basis = 0xcbf29ce484222325ull;
constexpr std::uint64_t fnv_prime = 0x100000001b3ull;

// The bytes a fingerprint is taken over, gathered in a fixed buffer (at
// most 512 bytes: the render state, two tiles and the coordinates).
class Bytes {
public:
    // Does not check the room left in the buffer, and neither does value(). Whoever adds a field
    // to sample_of has to count it against the 512 bytes.
    void bytes(const void* data, std::size_t size) {
        std::memcpy(buffer_.data() + size_, data, size);
        size_ += size;
    }
    // Integers little-endian, whatever their size.
    template <typename T>
    void value(T v) {
        // Floats are kept out of here, where the cast would drop their fraction; they go through
        // real().
        static_assert(std::is_integral_v<T>);
        using U = std::make_unsigned_t<T>;
        const U u = static_cast<U>(v);
        for (std::size_t i = 0; i < sizeof(T); ++i) buffer_[size_ + i] = static_cast<std::uint8_t>(u >> (8 * i));
        size_ += sizeof(T);
    }
    // Takes the bit pattern, so values that compare equal can still differ here: 0.0 and -0.0 give
    // different bytes.
    void real(float v) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &v, sizeof bits);
        value(bits);
    }
    void append_to(std::vector<std::uint8_t>& out) const { out.insert(out.end(), buffer_.data(), buffer_.data() + size_); }

private:
    // Left uninitialised to save clearing it for every call; append_to reads just the first size_
    // bytes.
    std::array<std::uint8_t, 512> buffer_;
    std::size_t size_ = 0;
};

// 64-bit FNV-1a (for each byte: xor, then multiply) of each range of
// `bytes`; four ranges at a time, so that their multiplications overlap.
void fnv1a(const std::vector<std::uint8_t>& bytes, const std::vector<std::pair<std::size_t, std::size_t>>& ranges,
           std::vector<MenuRectSample>& samples) {
    // Each range is an offset and a length, and its hash goes to the sample with the same index,
    // so samples needs at least as many entries as ranges, in the same order.
    const std::uint8_t* data = bytes.data();
    std::size_t k = 0;
    for (; k + 4 <= ranges.size(); k += 4) {
        std::uint64_t h[4] = {fnv_basis, fnv_basis, fnv_basis, fnv_basis};
        // The four lanes run together up to the shortest length, then each finishes alone. With
        // lengths 200, 260, 200 and 232, common is 200 and lanes 1 and 3 add 60 and 32 more bytes,
        // so each hash equals that of the plain loop below.
        std::size_t common = ranges[k].second;
        for (std::size_t j = 1; j < 4; ++j) common = std::min(common, ranges[k + j].second);
        const std::uint8_t* p[4] = {data + ranges[k].first, data + ranges[k + 1].first, data + ranges[k + 2].first,
                                    data + ranges[k + 3].first};
        for (std::size_t i = 0; i < common; ++i) {
            h[0] = (h[0] ^ p[0][i]) * fnv_prime;
            h[1] = (h[1] ^ p[1][i]) * fnv_prime;
            h[2] = (h[2] ^ p[2][i]) * fnv_prime;
            h[3] = (h[3] ^ p[3][i]) * fnv_prime;
        }
        for (std::size_t j = 0; j < 4; ++j) {
            for (std::size_t i = common; i < ranges[k + j].second; ++i) h[j] = (h[j] ^ p[j][i]) * fnv_prime;
            samples[k + j].fingerprint = h[j];
        }
    }
    // The one to three ranges left over when the number is not a multiple of four.
    for (; k < ranges.size(); ++k) {
        std::uint64_t h = fnv_basis;
        for (std::size_t i = 0; i < ranges[k].second; ++i) h = (h ^ data[ranges[k].first + i]) * fnv_prime;
        samples[k].fingerprint = h;
    }
}

bool finite(const interop::float4& c) {
    return std::isfinite(c.x) && std::isfinite(c.y) && std::isfinite(c.z) && std::isfinite(c.w);
}

std::array<float, 4> colour(const interop::float4& c) { return {c.x, c.y, c.z, c.w}; }

// The byte ranges of an RDP-parameter record outside the two colours that
// get interpolated.
static_assert(sizeof(interop::RDPParams) == 128);
// Bytes 0 to 15 and 32 to 47 are the interpolated colours, so the fingerprint takes 16 to 31 and
// 48 to 127. A changed layout stops the build here instead of letting a fading colour into the
// fingerprint.
static_assert(offsetof(interop::RDPParams, primColor) == 0 && offsetof(interop::RDPParams, primLOD) == 16);
static_assert(offsetof(interop::RDPParams, envColor) == 32 && offsetof(interop::RDPParams, fogColor) == 48);

// The sample of one candidate call, when it passes every check; the bytes
// of its fingerprint are appended to `out`.
std::optional<MenuRectSample> sample_of(const Prism::Workload& workload, const Prism::FramebufferPair& pair,
                                        std::uint32_t pair_index, std::uint32_t projection_index,
                                        const Prism::GameCall& game_call, std::vector<std::uint8_t>& out) {
    const Prism::DrawCall& call = game_call.callDesc;
    const Prism::DrawData& data = workload.drawData;
    // Two triangles are one rectangle. A call that several rectangles were merged into, 4
    // triangles for two of them, has one id for all and cannot be paired.
    if (call.menuElementId == 0 || call.callIndex >= data.rdpParams.size() || call.triangleCount != 2) {
        return std::nullopt;
    }
    // Summed in 64 bits so that a large 32-bit index cannot wrap: 0xFFFFFFFF plus 2 would
    // otherwise become 1 and pass the size check.
    const std::uint64_t tiles_end = std::uint64_t(call.tileIndex) + call.tileCount;
    if (call.tileCount > 2 || data.callTiles.size() < tiles_end || data.rdpTiles.size() < tiles_end) {
        return std::nullopt;
    }
    // Two floats per vertex, and 2 triangles of 3 vertices make the 12 needed. A start of 30 gives
    // first_coordinate 60 and needs at least 72 floats; checking the size first keeps the
    // subtraction from wrapping.
    const std::uint64_t first_coordinate = 2 * std::uint64_t(game_call.rdpVertexStart);
    if (data.triTexcoords.size() < first_coordinate || data.triTexcoords.size() - first_coordinate < 12) {
        return std::nullopt;
    }
    for (std::uint32_t k = 0; k < call.tileCount; ++k) {
        const Prism::DrawCallTile& tile = data.callTiles[call.tileIndex + k];
        // The fingerprint holds none of the tile copy fields, so a call that uses a copy is turned
        // down instead of being compared without them.
        if (!tile.valid || tile.tileCopyUsed || tile.tileCopyWidth != 0 || tile.tileCopyHeight != 0) {
            return std::nullopt;
        }
        if (tile.tmemOverflow && tile.tmemHashOrID == 0) return std::nullopt;
    }
    const float* coordinates = data.triTexcoords.data() + first_coordinate;
    for (std::size_t k = 0; k < 12; ++k) {
        if (!std::isfinite(coordinates[k])) return std::nullopt;
    }
    const interop::RDPParams& params = data.rdpParams[call.callIndex];
    // These colours are blended and uploaded later, where a NaN or infinity would spread into the
    // result.
    if (!finite(params.primColor) || !finite(params.envColor)) return std::nullopt;

    // Holds what must be the same in both frames for two rectangles to pair, including their
    // framebuffer pair and projection. The rectangle's position and the two colours are left out
    // on purpose, since those are what may change between the frames.
    Bytes fnv;
    fnv.value(pair_index);
    fnv.value(projection_index);
    fnv.value(pair.colorFmt);
    fnv.value(pair.colorSiz);
    fnv.value(pair.colorWidth);
    // Render state.
    fnv.value(call.otherMode.H);
    fnv.value(call.otherMode.L);
    fnv.value(call.combine.H);
    fnv.value(call.combine.L);
    fnv.value(call.rectLeftOrigin);
    fnv.value(call.rectRightOrigin);
    fnv.value(call.rectAspect);
    fnv.value(call.scissorRect.ulx);
    fnv.value(call.scissorRect.uly);
    fnv.value(call.scissorRect.lrx);
    fnv.value(call.scissorRect.lry);
    fnv.value(call.scissorMode);
    fnv.value(call.scissorLeftOrigin);
    fnv.value(call.scissorRightOrigin);
    // The tile selection, not where the call's tiles lie in the workload's
    // vectors: that moves with every call drawn before this one.
    fnv.value(call.tileCount);
    fnv.value(call.textureOn);
    fnv.value(call.textureTile);
    fnv.value(call.textureLevels);
    fnv.value(call.fillColor);
    const auto* record = reinterpret_cast<const std::uint8_t*>(&params);
    fnv.bytes(record + offsetof(interop::RDPParams, primLOD),
              offsetof(interop::RDPParams, envColor) - offsetof(interop::RDPParams, primLOD));
    fnv.bytes(record + offsetof(interop::RDPParams, fogColor),
              sizeof(interop::RDPParams) - offsetof(interop::RDPParams, fogColor));
    // Tiles.
    for (std::uint32_t k = 0; k < call.tileCount; ++k) {
        const Prism::DrawCallTile& tile = data.callTiles[call.tileIndex + k];
        // Reduced to one byte of 0 or 1, as value() cannot take a bool: make_unsigned_t has no
        // form for it.
        fnv.value(std::uint8_t(tile.tmemOverflow ? 1 : 0));
        fnv.value(tile.tmemHashOrID);
        fnv.value(tile.sampleWidth);
        fnv.value(tile.sampleHeight);
        fnv.value(tile.lineWidth);
        fnv.value(tile.tlut);
        fnv.value(tile.reinterpretTile);
        fnv.value(tile.reinterpretSiz);
        fnv.value(tile.reinterpretFmt);
        fnv.bytes(&data.rdpTiles[call.tileIndex + k], sizeof(interop::RDPTile));
    }
    // Texture coordinates must agree bit for bit, so a rectangle whose texture scrolls gets a new
    // fingerprint each step and is not paired.
    for (std::size_t k = 0; k < 12; ++k) fnv.real(coordinates[k]);
    // The only write to out, after every check has passed, so a rejected call adds no bytes.
    fnv.append_to(out);

    // The fingerprint is still missing here; capture fills it through fnv1a after the walk.
    MenuRectSample sample;
    sample.element = call.menuElementId;
    sample.call_index = call.callIndex;
    // Whole numbers up to 2^24 are exact in a float, so the render scope gets the same integers
    // back when it converts them.
    sample.rectangle = {float(call.rect.ulx), float(call.rect.uly), float(call.rect.lrx), float(call.rect.lry)};
    sample.prim_colour = colour(params.primColor);
    sample.env_colour = colour(params.envColor);
    return sample;
}

}  // namespace

namespace menu_match_detail {

MenuRectFrame capture(const Prism::Workload& workload, const Stamp& stamp) {
    MenuRectFrame frame;
    frame.frame_number = stamp.frame_number;
    frame.epoch = stamp.epoch;
    // The counts say how many entries are in use and the vectors may be longer. A count beyond its
    // vector means the workload cannot be walked, and the frame stays empty.
    if (workload.fbPairs.size() < workload.fbPairCount) return frame;
    // Each sample's fingerprint bytes, hashed once the walk is done.
    std::vector<std::uint8_t> bytes;
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    for (std::uint32_t i = 0; i < workload.fbPairCount; ++i) {
        const Prism::FramebufferPair& pair = workload.fbPairs[i];
        if (pair.projections.size() < pair.projectionCount) {
            // Samples gathered so far are dropped, because in a partial list an id that occurs
            // twice could look unique.
            frame.samples.clear();
            return frame;
        }
        for (std::uint32_t j = 0; j < pair.projectionCount; ++j) {
            const Prism::Projection& projection = pair.projections[j];
            // Skipped projections still advance j, which is part of the fingerprint, so one more
            // projection ahead of the menu in just one frame prevents the pairing.
            if (projection.type != Prism::Projection::Type::Rectangle) continue;
            if (projection.gameCalls.size() < projection.gameCallCount) {
                frame.samples.clear();
                return frame;
            }
            // A starting size from the first rectangle projection, 320 bytes a call: 40 calls
            // reserve 12800. It is no limit, as the vector still grows.
            if (bytes.capacity() == 0) bytes.reserve(std::size_t(projection.gameCallCount) * 320);
            for (std::uint32_t c = 0; c < projection.gameCallCount; ++c) {
                const std::size_t start = bytes.size();
                if (auto sample = sample_of(workload, pair, i, j, projection.gameCalls[c], bytes)) {
                    frame.samples.push_back(*sample);
                    // Pushed together with the sample so that both lists share their indexes.
                    // Offsets are kept, not pointers, because bytes may reallocate while it grows.
                    ranges.emplace_back(start, bytes.size() - start);
                } else {
                    bytes.erase(bytes.begin() + std::ptrdiff_t(start), bytes.end());  // only ever shrinks
                }
            }
        }
    }
    fnv1a(bytes, ranges, frame.samples);
    return frame;
}

std::mutex& stamp_mutex() {
    static std::mutex mutex;
    return mutex;
}

// Returns a copy, which the caller can go on using after releasing the mutex.
std::optional<Stamp> stamp_of(const Prism::Workload* workload) {
    const auto found = stamps().find(workload);
    if (found == stamps().end()) return std::nullopt;
    return found->second;
}

std::size_t stamp_count() { return stamps().size(); }

}  // namespace menu_match_detail

void record_menu_workload(const Prism::Workload* workload, const MenuSpriteTaskSnapshot* snapshot, bool enabled) {
    if (workload == nullptr) return;
    std::lock_guard lock(menu_match_detail::stamp_mutex());
    const std::uint64_t frame_number = snapshot != nullptr ? snapshot->frame_number : 0;
    const std::uint64_t epoch = snapshot != nullptr ? snapshot->epoch : 0;
    // Without any commands in the snapshot no rectangle can get an id, so there would be nothing
    // to pair.
    const bool usable = enabled && snapshot != nullptr && !snapshot->commands.empty();
    auto& map = stamps();
    // Same address and same id: a further display list is being drawn into a workload that already
    // has a stamp.
    if (const auto found = map.find(workload); found != map.end() && found->second.workload_id == workload->id) {
        Stamp& stamp = found->second;
        // Usable can be lost but not regained for one workload id. If a list of frame 41 is
        // followed by one of frame 42, or by one without a snapshot, the rectangles no longer
        // belong to one known frame.
        if (stamp.frame_number != frame_number || stamp.epoch != epoch || !usable) stamp.usable = false;
        return;
    }
    // Emptying the whole map costs at most some pairings, since a workload without a stamp is
    // simply not matched. It happens on a call that finds 32 entries and no stamp with this id.
    if (map.size() >= stamp_limit) map.clear();
    // Also replaces the stamp of an earlier workload at the same address.
    map[workload] = Stamp{workload->id, frame_number, epoch, usable};
}

std::vector<MenuRectMatch> match_menu_rectangles(const MenuRectFrame& current, const MenuRectFrame& previous,
                                                 float t) {
    std::vector<MenuRectMatch> matches;
    if (!std::isfinite(t) || t < 0.0f || t > 1.0f) return matches;
    // Only directly consecutive frames of one epoch pair: 41 with 40, but not 41 with 39 or with
    // 41 itself.
    if (current.epoch != previous.epoch || current.frame_number != previous.frame_number + 1) return matches;
    const auto older = by_element(previous);
    for (const auto& [element, sample] : by_element(current)) {
        // A null sample is an id used more than once in the frame, where it is unclear which
        // rectangle belongs to which; the older frame is held to the same rule below.
        if (element == 0 || sample == nullptr) continue;
        const auto found = older.find(element);
        if (found == older.end() || found->second == nullptr) continue;
        const MenuRectSample& before = *found->second;
        if (before.fingerprint != sample->fingerprint) continue;
        MenuRectMatch match;
        match.call_index = sample->call_index;
        match.previous_rectangle = before.rectangle;
        match.moved = differ(before.rectangle, sample->rectangle);
        match.faded = differ(before.prim_colour, sample->prim_colour) || differ(before.env_colour, sample->env_colour);
        // The colours are already blended for t, while the rectangle is handed on as it was in the
        // previous frame, for the renderer to place by the weight.
        match.prim_colour = lerp(before.prim_colour, sample->prim_colour, t);
        match.env_colour = lerp(before.env_colour, sample->env_colour, t);
        matches.push_back(match);
    }
    return matches;
}

}  // namespace kesvara

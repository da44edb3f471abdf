/*
 * Reads and writes libraries of named presets as JSON text and files. A load goes from the file to
 * a string, to a JSON value, to a fresh library whose map replaces the caller's once the whole
 * text has been accepted. A save goes the other way and builds the complete text before the file
 * is touched. Bad values are thrown as exceptions of the JSON library by the helpers and become an
 * error string at the text level and a printable line at the file level. Draw-call libraries have
 * a text writer of their own, which has to agree with the generic one.
 */
#include "prism/prism_preset.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <fstream>
#include <sstream>

#include "base/durable_file.hpp"
#include "prism/prism_preset_draw_call.hpp"
#include "prism/prism_preset_light.hpp"
#include "prism/prism_preset_material.hpp"
#include "prism/prism_preset_scene.hpp"
#include "prism_preset_json.hpp"

namespace Prism {

namespace presetjson {

// Null means that the key is absent. A member whose value is JSON null is still found, and the
// number readers then throw on it instead of taking their fallback. The pointer refers into the
// object and lasts no longer than that member does.
const json* findMember(const json& object, const char* key) {
    if (!object.is_object()) {
        throw json::type_error::create(306, std::string("cannot use value() with ") + object.type_name(), &object);
    }
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

namespace {

[[noreturn]] void notNumber(const json& value) {
    throw json::type_error::create(302, std::string("type must be number, but is ") + value.type_name(), &value);
}

[[noreturn]] void outOfRange(const json& value, const char* key) {
    throw json::out_of_range::create(406, std::string("number ") + value.dump() + " does not fit \"" + key + "\"",
                                     &value);
}

}  // namespace

// Integers convert without a range check, so -1 becomes 18446744073709551615. Floats are cut
// toward zero: 3.9 gives 3 and -0.5 gives 0, while -1.0 throws. The key serves the error message
// alone.
std::uint64_t toUnsigned(const json& value, const char* key) {
    switch (value.type()) {
    case json::value_t::boolean: return value.get<bool>() ? 1 : 0;
    case json::value_t::number_unsigned: return value.get<std::uint64_t>();
    case json::value_t::number_integer: return std::uint64_t(value.get<std::int64_t>());
    case json::value_t::number_float: {
        // The range test is negated as a whole so that NaN, which fails both comparisons, is
        // refused too; converting a double that does not fit the integer type is undefined
        // behaviour.
        const double d = value.get<double>();
        // Truncation toward zero must land in [0, 2^64).
        if (!(d > -1.0 && d < 18446744073709551616.0)) outOfRange(value, key);
        return std::uint64_t(d);
    }
    default: notNumber(value);
    }
}

// Wraps in the other direction: an unsigned 18446744073709551615 becomes -1, so a 64-bit pattern
// survives whichever sign it was written with.
std::int64_t toSigned(const json& value, const char* key) {
    switch (value.type()) {
    case json::value_t::boolean: return value.get<bool>() ? 1 : 0;
    case json::value_t::number_unsigned: return std::int64_t(value.get<std::uint64_t>());
    case json::value_t::number_integer: return value.get<std::int64_t>();
    case json::value_t::number_float: {
        const double d = value.get<double>();
        // Truncation toward zero must land in [-2^63, 2^63); no double lies
        // strictly between -2^63 - 1 and -2^63.
        if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) outOfRange(value, key);
        return std::int64_t(d);
    }
    default: notNumber(value);
    }
}

std::uint64_t unsignedMember(const json& object, const char* key, std::uint64_t fallback) {
    const json* member = findMember(object, key);
    return member == nullptr ? fallback : toUnsigned(*member, key);
}

std::int64_t signedMember(const json& object, const char* key, std::int64_t fallback) {
    const json* member = findMember(object, key);
    return member == nullptr ? fallback : toSigned(*member, key);
}

float floatMember(const json& object, const char* key, float fallback) {
    const json* member = findMember(object, key);
    return member == nullptr ? fallback : member->get<float>();
}

}  // namespace presetjson

using presetjson::json;

// value() gives the default when the key is absent, but throws when the key holds something other
// than a boolean or when jroot is not an object.
bool PresetBase::readJson(const json& jroot) {
    enabled = jroot.value("enabled", false);
    return true;
}

bool PresetBase::writeJson(json& jroot) const {
    // Indexing a null value turns it into an object, so a preset can be written into a newly made
    // json.
    jroot["enabled"] = enabled;
    return true;
}

namespace {

[[noreturn]] void notAnObjectForKey(const json& value) {
    throw json::type_error::create(
        305, std::string("cannot use operator[] with a string argument with ") + value.type_name(), &value);
}

// Calls `visit` with each element of a list value: an array's elements in
// order, an object's member values in key order, nothing for null, and any
// other value as one element.
template <typename Visit>
void forEachElement(const json& list, Visit&& visit) {
    if (list.is_null()) return;
    if (list.is_array() || list.is_object()) {
        for (const json& element : list) visit(element);
        return;
    }
    visit(list);
}

// Whether any float of the value is not finite (a file would carry null).
bool holdsNonFinite(const json& value) {
    switch (value.type()) {
    case json::value_t::number_float: return !std::isfinite(value.get<double>());
    case json::value_t::array:
    case json::value_t::object:
        for (const json& element : value) {
            if (holdsNonFinite(element)) return true;
        }
        return false;
    default: return false;
    }
}

// Every value the presets hold is a float, a 64-bit integer, a flag or a
// string: a number beyond the float range fits none of them and would load
// as infinity, which no library file can carry. Such a file is refused,
// naming the member that holds the number (an array's, for its elements).
void refuseBeyondFloatRange(const json& value, const std::string& key) {
    switch (value.type()) {
    // Compared as doubles, before any narrowing: 1e39 is refused and 3e38 passes. Integers need no
    // test, since 64-bit values end near 1.8e19; a longer integer literal is parsed as a float and
    // lands here.
    case json::value_t::number_float:
        if (std::fabs(value.get<double>()) > double(std::numeric_limits<float>::max())) {
            presetjson::outOfRange(value, key.c_str());
        }
        return;
    case json::value_t::object:
        for (const auto& member : value.items()) refuseBeyondFloatRange(member.value(), member.key());
        return;
    case json::value_t::array:
        // Elements have no key of their own, so they pass on the array's: for a member "a" holding
        // [1, [1e39]] the message names "a".
        for (const json& element : value) refuseBeyondFloatRange(element, key);
        return;
    default: return;
    }
}

// The format must hold exactly one %s, for the path. The first snprintf only measures; the second
// may write size() + 1 bytes because a std::string keeps room for the terminator behind its
// characters.
std::string lineWithPath(const char* format, const std::filesystem::path& path) {
    const std::string text = path.string();
    const int size = std::snprintf(nullptr, 0, format, text.c_str());
    std::string line(std::size_t(size), '\0');
    std::snprintf(line.data(), line.size() + 1, format, text.c_str());
    return line;
}

}  // namespace

// Merges into the map instead of replacing it, and a later element with the same name wins.
// Elements without a name, or with an empty one, are skipped, but an element that is no object
// throws after the earlier ones have been stored. Callers that need all or nothing read into a
// fresh library, as readPresetLibraryText does.
template <typename T>
void PresetLibrary<T>::readJson(const json& jroot) {
    if (jroot.is_null()) {
        // What an empty library is written as.
        return;
    }
    if (!jroot.is_object()) notAnObjectForKey(jroot);
    const auto presets = jroot.find("presets");
    if (presets == jroot.end()) return;
    forEachElement(*presets, [this](const json& element) {
        if (!element.is_object()) notAnObjectForKey(element);
        const auto nameIt = element.find("name");
        if (nameIt == element.end()) return;
        std::string name = nameIt->template get<std::string>();
        if (name.empty()) return;
        T preset;
        if (preset.readJson(element)) {
            presetMap.insert_or_assign(std::move(name), std::move(preset));
        }
    });
}

// An empty map leaves jroot as it was, so a null root stays null and is dumped as the word null,
// which readJson accepts. Otherwise the first push_back turns the null "presets" member into an
// array.
template <typename T>
void PresetLibrary<T>::writeJson(json& jroot) const {
    for (const auto& [name, preset] : presetMap) {
        json value;
        value["name"] = name;
        preset.writeJson(value);
        jroot["presets"].push_back(std::move(value));
    }
}

// The text through the JSON library's value and its dump.
template <typename T>
bool writeLibraryText(const PresetLibrary<T>& library, std::string& text) {
    json root;
    library.writeJson(root);
    // This has to come before the dump, which would write null for such a float without complaint,
    // and that null could not be read back as a number.
    if (holdsNonFinite(root)) return false;
    try {
        // The strict handler throws on invalid UTF-8 instead of replacing it. The dump is kept in
        // a local string, so the caller's text changes on success alone.
        std::string dumped = root.dump(4, ' ', false, json::error_handler_t::strict);
        dumped += '\n';
        text = std::move(dumped);
        return true;
    } catch (const json::exception&) {
        // A string that is not UTF-8.
        return false;
    }
}

namespace {

// Appends the string as a JSON string the way the JSON library dumps it
// without escaping non-ASCII characters: quotes, backslashes and control
// characters escaped, UTF-8 copied. False for bytes that are not UTF-8.
bool appendJsonString(std::string& out, std::string_view text) {
    // On failure the opening quote and the characters before the bad byte stay in out, so the
    // caller has to discard the whole string.
    out += '"';
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c <= 0x1F) {
                    static const char digits[] = "0123456789abcdef";
                    out += "\\u00";
                    out += digits[c >> 4];
                    out += digits[c & 15];
                } else {
                    out += char(c);
                }
            }
            i++;
            continue;
        }
        // A multi-byte sequence: no overlong forms, no surrogates, nothing
        // above U+10FFFF.
        std::size_t length = 0;
        // The bounds of the second byte, which depend on the first; later bytes have the full
        // range 0x80 to 0xBF.
        unsigned char low = 0x80, high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            // A smaller second byte would encode a code point below U+0800, which fits in two
            // bytes.
            if (c == 0xE0) low = 0xA0;
            // ED A0 would begin the surrogates at U+D800.
            if (c == 0xED) high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0) low = 0x90;
            // F4 90 would begin at U+110000, past the last code point.
            if (c == 0xF4) high = 0x8F;
        } else {
            // Bytes 0x80 to 0xC1 and 0xF5 to 0xFF cannot start a sequence.
            return false;
        }
        // A sequence cut off by the end of the text is refused before its bytes are read.
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; k++) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            const unsigned char min = k == 1 ? low : 0x80;
            const unsigned char max = k == 1 ? high : 0xBF;
            if (next < min || next > max) return false;
        }
        out.append(text.substr(i, length));
        i += length;
    }
    out += '"';
    return true;
}

// The largest 64-bit value has 20 digits, so the buffer suffices and the result needs no error
// check. to_chars writes no terminator; result.ptr marks the end.
void appendNumber(std::string& out, std::uint64_t value) {
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof(digits), value);
    out.append(digits, result.ptr);
}

// One line: the indentation, the key and what follows the colon.
void appendKey(std::string& out, int depth, const char* key) {
    out.append(std::size_t(depth) * 4, ' ');
    out += '"';
    out += key;
    out += "\": ";
}

// JSON allows no comma after an object's final member, hence the flag.
void appendNumberMember(std::string& out, int depth, const char* key, std::uint64_t value, bool last = false) {
    appendKey(out, depth, key);
    appendNumber(out, value);
    out += last ? "\n" : ",\n";
}

}  // namespace

// Draw-call libraries hold only integers, flags and strings, and are the
// ones that grow to thousands of presets: their text is written directly,
// in the JSON library's layout (sorted keys, four-space indentation).
bool writeLibraryText(const PresetLibrary<PresetDrawCall>& library, std::string& text) {
    // The generic writer gives the same text for an empty library, whose root stays null.
    if (library.presetMap.empty()) {
        text = "null\n";
        return true;
    }
    std::string out;
    out.reserve(library.presetMap.size() * 700);
    out += "{\n    \"presets\": [\n";
    bool first = true;
    for (const auto& [name, preset] : library.presetMap) {
        // The comma goes in front of each preset but the first, so the loop need not know which
        // one is last.
        out += first ? "        {\n" : ",\n        {\n";
        first = false;
        appendKey(out, 3, "enabled");
        out += preset.enabled ? "true,\n" : "false,\n";
        appendKey(out, 3, "key");
        out += "{\n";
        // The members are spelled out in sorted order because the JSON library keeps object keys
        // sorted. PresetDrawCall::writeJson is not used on this path, so a field added there must
        // be added here too, at its sorted place.
        appendNumberMember(out, 4, "combineH", preset.key.combineH);
        appendNumberMember(out, 4, "combineL", preset.key.combineL);
        appendNumberMember(out, 4, "geometryMode", preset.key.geometryMode);
        appendNumberMember(out, 4, "otherModeH", preset.key.otherModeH);
        appendNumberMember(out, 4, "otherModeL", preset.key.otherModeL);
        appendKey(out, 4, "tmemHashes");
        out += "[\n";
        // One hash per line, at five levels of four spaces; the zero slots are written as well, so
        // the array has eight entries.
        for (std::size_t slot = 0; slot < 8; slot++) {
            out.append(20, ' ');
            appendNumber(out, preset.key.tmemHashes[slot]);
            out += slot == 7 ? "\n" : ",\n";
        }
        out += "                ]\n            },\n";
        appendKey(out, 3, "mask");
        out += "{\n";
        appendNumberMember(out, 4, "attribute", preset.mask.attribute);
        appendNumberMember(out, 4, "geometryMode", preset.mask.geometryMode);
        appendNumberMember(out, 4, "otherModeH", preset.mask.otherModeH);
        appendNumberMember(out, 4, "otherModeL", preset.mask.otherModeL, true);
        out += "            },\n";
        appendKey(out, 3, "materialPresetName");
        if (!appendJsonString(out, preset.materialPresetName)) return false;
        out += ",\n";
        appendKey(out, 3, "name");
        if (!appendJsonString(out, name)) return false;
        out += "\n        }";
    }
    out += "\n    ]\n}\n";
    text = std::move(out);
    return true;
}

// Overload resolution picks the writer: the plain function for PresetDrawCall, the template for
// the other presets.
template <typename T>
bool writePresetLibraryText(const PresetLibrary<T>& library, std::string& text) {
    return writeLibraryText(library, text);
}

// On failure the library keeps its old presets and error receives the message. Exceptions from
// outside the JSON library pass through.
template <typename T>
bool readPresetLibraryText(PresetLibrary<T>& library, std::string_view text, std::string& error) {
    try {
        json value;
        std::istringstream stream{std::string(text)};
        // The stream operator stops after the first JSON value, so text behind it is not looked
        // at. An empty text is a parse error.
        stream >> value;
        refuseBeyondFloatRange(value, {});
        PresetLibrary<T> fresh;
        fresh.readJson(value);
        // Only the map is replaced; nothing here clears a cache built from the former presets.
        library.presetMap = std::move(fresh.presetMap);
        return true;
    } catch (const json::exception& exception) {
        error = exception.what();
        return false;
    }
}

template <typename T>
PresetFileResult loadPresetLibraryFile(PresetLibrary<T>& library, const std::filesystem::path& path) {
    std::error_code ignored;
    std::ifstream stream;
    // On some platforms a directory can be opened for reading like a file, so it is ruled out
    // first. If the check itself fails, it counts as no directory and open() decides.
    if (!std::filesystem::is_directory(path, ignored)) {
        stream.open(path);
    }
    if (!stream.is_open()) {
        return {false, lineWithPath("Unable to open file at %s.\n", path)};
    }
    std::ostringstream contents;
    contents << stream.rdbuf();
    if (stream.bad()) {
        return {false, lineWithPath("Unable to open file at %s.\n", path)};
    }
    // An empty file gets this far with an empty string and is reported as a load error, not as an
    // open error.
    std::string error;
    if (!readPresetLibraryText(library, contents.str(), error)) {
        // The parser's message is appended after formatting, so a percent sign in it is not taken
        // for a conversion.
        return {false, lineWithPath("Unable to load file at %s: ", path) + error + "\n"};
    }
    return {true, {}};
}

template <typename T>
PresetFileResult savePresetLibraryFile(const PresetLibrary<T>& library, const std::filesystem::path& path) {
    // Composing the text first means that a library that cannot be written, for a non-finite float
    // or a name that is not UTF-8, leaves the existing file alone.
    std::string text;
    if (!writePresetLibraryText(library, text)) {
        return {false, lineWithPath("Error when saving file to %s.\n", path)};
    }

    try {
        base::replace_keeping_old(path, text, false);
        return {true, {}};
    } catch (const base::ReplaceError& error) {
        // The wording tells a failure to open the new file from a failure in a later step.
        const char* line = error.step == base::ReplaceError::Step::open_new ? "Unable to save file to %s.\n"
                                                                          : "Error when saving file to %s.\n";
        return {false, lineWithPath(line, path)};
    } catch (const std::exception&) {
        return {false, lineWithPath("Error when saving file to %s.\n", path)};
    }
}

// The template bodies are in this source file, so other translation units link against the
// instantiations made here. A new preset type needs its own line below, or its library functions
// stay undefined at link time.
#define PRISM_PRESET_LIBRARY(T)                                                                            \
    template class PresetLibrary<T>;                                                                       \
    template bool writePresetLibraryText<T>(const PresetLibrary<T>&, std::string&);                        \
    template bool readPresetLibraryText<T>(PresetLibrary<T>&, std::string_view, std::string&);             \
    template PresetFileResult loadPresetLibraryFile<T>(PresetLibrary<T>&, const std::filesystem::path&);   \
    template PresetFileResult savePresetLibraryFile<T>(const PresetLibrary<T>&, const std::filesystem::path&);

PRISM_PRESET_LIBRARY(PresetDrawCall)
PRISM_PRESET_LIBRARY(PresetMaterial)
PRISM_PRESET_LIBRARY(PresetLights)
PRISM_PRESET_LIBRARY(PresetScene)

#undef PRISM_PRESET_LIBRARY

}  // namespace Prism

// The raster shader key: its text, its equality over all 20 bytes and its
// hash, checked against the xxhsum tool over the same bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "prism_shader_common.hpp"
#include "support/temp_dir.hpp"

namespace {

using Prism::ShaderDescription;

struct TextCase {
    ShaderDescription description;
    const char* text;
};

TEST(ShaderDescriptionTest, ToShaderWritesTheFiveWordsInItsOrder) {
    // The braces fill the key in the order ccL, ccH, omL, omH, flags, while the text names omL and
    // omH first. So {1, 2, 3, 4, 5} prints omL as 3 and ccL as 1. The flags carry no U suffix but
    // are still printed unsigned, as the all-ones row shows.
    const TextCase cases[] = {
        {{0, 0, 0, 0, 0}, "RenderParams rp;rp.omL = 0U;rp.omH = 0U;rp.ccL = 0U;rp.ccH = 0U;rp.flags = 0;"},
        {{1, 2, 3, 4, 5}, "RenderParams rp;rp.omL = 3U;rp.omH = 4U;rp.ccL = 1U;rp.ccH = 2U;rp.flags = 5;"},
        {{4294967295u, 4294967295u, 4294967295u, 4294967295u, 4294967295u},
         "RenderParams rp;rp.omL = 4294967295U;rp.omH = 4294967295U;rp.ccL = 4294967295U;rp.ccH = 4294967295U;"
         "rp.flags = 4294967295;"},
        {{0x00FC1263u, 0xFFFFF9F8u, 0x0C184240u, 0x00802CF0u, 0x80000000u},
         "RenderParams rp;rp.omL = 202916416U;rp.omH = 8400112U;rp.ccL = 16519779U;rp.ccH = 4294965752U;"
         "rp.flags = 2147483648;"},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(c.description.toShader(), c.text);
    }
}

TEST(ShaderDescriptionTest, MaskUnusedParametersKeepsEveryBit) {
    ShaderDescription description{0xFFFFFFFFu, 0x12345678u, 0x0F0F0F0Fu, 0xF0F0F0F0u, 0x80000001u};
    const ShaderDescription before = description;
    description.maskUnusedParameters();
    EXPECT_EQ(description, before);
    // Compares the raw bytes as well, so the result does not rest on operator== alone.
    EXPECT_EQ(std::memcmp(&description, &before, sizeof(ShaderDescription)), 0);
}

// The base description and every description one bit away from it.
std::vector<ShaderDescription> singleBitFlips(const ShaderDescription& base) {
    std::vector<ShaderDescription> result{base};
    // Five words of 32 bits make 160 flips. The base sits at position 0 and the flip of bit b at b
    // + 1, giving 161 entries.
    for (int bit = 0; bit < 160; bit++) {
        ShaderDescription flipped = base;
        uint32_t words[5];
        // Copying through an array changes the key's bits without reading the struct through a
        // pointer of another type.
        std::memcpy(words, &flipped, sizeof(words));
        // Bit 37, for example, lands in word 1 and toggles its bit 5, value 0x20.
        words[bit / 32] ^= 1u << (bit % 32);
        std::memcpy(&flipped, words, sizeof(words));
        result.push_back(flipped);
    }
    return result;
}

TEST(ShaderDescriptionTest, EqualityCoversEveryBitOfTheFiveWords) {
    const ShaderDescription base{0x00FC1263u, 0xFFFFF9F8u, 0x0C184240u, 0x00802CF0u, 0x2000000Au};
    const std::vector<ShaderDescription> all = singleBitFlips(base);
    EXPECT_EQ(all[0], base);
    for (size_t i = 1; i < all.size(); i++) {
        EXPECT_NE(all[i], base) << "bit " << i - 1;
    }
}

// Runs xxhsum -H3 over each description's 20 bytes, written to its own file,
// and returns the printed hashes in order.
std::vector<uint64_t> xxhsumOf(const std::vector<ShaderDescription>& descriptions) {
    // Has to live until the tool has finished, because the tool opens the files in this directory.
    test_support::TempDir dir;
    std::string command = std::string(XXHSUM_PATH) + " -H3";
    std::vector<std::string> names;
    for (size_t i = 0; i < descriptions.size(); i++) {
        const std::string name = (dir / ("d" + std::to_string(i) + ".bin")).string();
        // The stream is destroyed at the end of each pass, which flushes and closes the file
        // before the tool is started.
        std::ofstream out(name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(&descriptions[i]), sizeof(ShaderDescription));
        names.push_back(name);
        command += " " + name;
    }
    // Results are looked up by file name, so the order in which the tool prints them does not
    // matter.
    std::map<std::string, uint64_t> byName;
    FILE* pipe = popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    if (pipe == nullptr) {
        // The empty result makes the caller's size check fail and end the test there.
        return {};
    }
    // Lines read "XXH3 (<file>) = <16 hexadecimal digits>".
    char line[1024];
    while (std::fgets(line, sizeof(line), pipe) != nullptr) {
        const std::string text(line);
        const size_t open = text.find('(');
        const size_t close = text.rfind(") = ");
        if (open == std::string::npos || close == std::string::npos) {
            continue;
        }
        // The 4 skips ") = ", and stoull reads the digits as hexadecimal and stops at the line's
        // newline.
        byName[text.substr(open + 1, close - open - 1)] = std::stoull(text.substr(close + 4), nullptr, 16);
    }
    EXPECT_EQ(pclose(pipe), 0);
    std::vector<uint64_t> hashes;
    for (const std::string& name : names) {
        EXPECT_EQ(byName.count(name), 1u) << name;
        // A file without a printed hash has already failed the check above; here it adds a 0, so
        // later hashes keep their positions.
        hashes.push_back(byName[name]);
    }
    return hashes;
}

TEST(ShaderDescriptionTest, HashIsXxh3OfTheTwentyBytes) {
    std::vector<ShaderDescription> descriptions = {
        {0, 0, 0, 0, 0},
        {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu},
        {0x00FC1263u, 0xFFFFF9F8u, 0x0C184240u, 0x00802CF0u, 0x2000000Au},
    };
    // Adds the base and its 160 flips to the three fixed keys, 164 in all, hashed by one run of
    // the tool.
    for (const ShaderDescription& flipped : singleBitFlips({0x11111111u, 0x22222222u, 0x33333333u, 0x44444444u, 0x55555555u})) {
        descriptions.push_back(flipped);
    }
    const std::vector<uint64_t> expected = xxhsumOf(descriptions);
    // Asserted because the loop indexes both lists together.
    ASSERT_EQ(expected.size(), descriptions.size());
    for (size_t i = 0; i < descriptions.size(); i++) {
        EXPECT_EQ(descriptions[i].hash(), expected[i]) << "description " << i;
    }
}

TEST(ShaderDescriptionTest, SingleBitFlipsHashApart) {
    const ShaderDescription bases[] = {
        {0, 0, 0, 0, 0},
        {0x00FC1263u, 0xFFFFF9F8u, 0x0C184240u, 0x00802CF0u, 0x2000000Au},
    };
    for (const ShaderDescription& base : bases) {
        std::set<uint64_t> hashes;
        for (const ShaderDescription& d : singleBitFlips(base)) {
            hashes.insert(d.hash());
        }
        // A set drops repeats, so 161 entries mean that no two of the base and its 160 neighbours
        // share a hash.
        EXPECT_EQ(hashes.size(), 161u);
    }
}

TEST(ShaderDescriptionTest, CopiesAreIndependentValues) {
    ShaderDescription original{1, 2, 3, 4, 5};
    const ShaderDescription copy = original;
    const uint64_t hash = copy.hash();
    original.flags = 6;
    // The extra parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(copy, (ShaderDescription{1, 2, 3, 4, 5}));
    EXPECT_EQ(copy.hash(), hash);
    EXPECT_NE(original.hash(), hash);
}

}  // namespace

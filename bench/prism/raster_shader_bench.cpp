// Specialised raster shaders: the respecialiser making the one-sample pixel
// module of a textured modulate description, beside glslang compiling the
// same specialised shader from its generated text and the raster source in
// the same process (what a build without the respecialiser would do), in one
// run; the first needs at least 100 times less time. The respecialiser's run
// also counts its heap allocations after the thread's first run (0 expected).
#include <benchmark/benchmark.h>
#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "prism_raster_shader.hpp"
#include "support/allocation_counter.hpp"

namespace {

using test_support::allocation_counter::allocations;
using test_support::allocation_counter::counting;

// One cycle, (texel 0 - 0) x shade + 0 in colour and alpha, with force blend
// and the alpha blender over memory.
Prism::ShaderDescription texturedModulate() {
    Prism::ShaderDescription d;
    d.ccL = (1u << 5) | 4u;                                         // second cycle colour a = texel 0, c = shade
    d.ccH = (15u << 24) | (7u << 6) | (1u << 21) | (7u << 3) | (4u << 18) | (7u << 0);
    d.omL = (1u << 22) | (1u << 14);                                // memory second colour, force blend
    d.omH = 0;
    d.flags = (1u << 3) | (1u << 17);                               // smooth shade, texture 0
    return d;
}

void BM_RespecialiserPixelModule(benchmark::State& state) {
    static Prism::OptimizerCacheSPIRV cache;
    if (!cache.initialize()) {
        state.SkipWithError("the raster modules did not parse");
        return;
    }
    const Prism::ShaderDescription d = texturedModulate();
    std::vector<spvspec::SpecConstant> constants = {{0, {d.omL}}, {1, {d.omH}}, {2, {d.ccL}}, {3, {d.ccH}}, {4, {d.flags}}};
    std::vector<uint8_t> output;
    const spvspec::Shader& shader = cache.shaders[Prism::OptimizerCacheSPIRV::PixelSmooth];
    spvspec::Optimizer::run(shader, constants.data(), uint32_t(constants.size()), output);
    allocations = 0;
    counting = true;
    for (auto _ : state) {
        spvspec::Optimizer::run(shader, constants.data(), uint32_t(constants.size()), output);
        benchmark::DoNotOptimize(output.data());
    }
    counting = false;
    state.counters["allocations_per_run"] = double(allocations.load()) / double(state.iterations());
    state.counters["output_bytes"] = double(output.size());
}
BENCHMARK(BM_RespecialiserPixelModule)->Unit(benchmark::kMicrosecond);

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Resolves the raster source's includes from its two folders.
class RasterIncluder : public glslang::TShader::Includer {
public:
    IncludeResult* includeLocal(const char* name, const char*, size_t) override { return find(name); }
    IncludeResult* includeSystem(const char* name, const char*, size_t) override { return find(name); }
    void releaseInclude(IncludeResult* result) override {
        if (result != nullptr) {
            delete static_cast<std::string*>(result->userData);
            delete result;
        }
    }

private:
    IncludeResult* find(const char* name) {
        for (const char* folder : {RASTER_SOURCE_DIR, INTEROP_INCLUDE_DIR}) {
            const std::string path = std::string(folder) + "/" + name;
            std::ifstream in(path);
            if (in) {
                auto* text = new std::string(readFile(path));
                return new IncludeResult(path, text->data(), text->size(), text);
            }
        }
        return nullptr;
    }
};

void BM_GlslangPixelShaderFromText(benchmark::State& state) {
    glslang::InitializeProcess();
    const Prism::RasterShaderText text = Prism::RasterShader::generateShaderText(texturedModulate(), true);
    const std::string source = text.pixelShader + "\n#include \"shared/raster_common.hlsli\"\n";
    const char* strings[] = {source.c_str()};
    std::vector<unsigned int> spirv;
    for (auto _ : state) {
        glslang::TShader shader(EShLangFragment);
        shader.setStrings(strings, 1);
        shader.setEntryPoint("PSMain");
        shader.setEnvInput(glslang::EShSourceHlsl, EShLangFragment, glslang::EShClientVulkan, 100);
        shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_0);
        shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
        RasterIncluder includer;
        const EShMessages messages = EShMessages(EShMsgSpvRules | EShMsgVulkanRules | EShMsgReadHlsl);
        if (!shader.parse(GetDefaultResources(), 100, false, messages, includer)) {
            state.SkipWithError(shader.getInfoLog());
            break;
        }
        glslang::TProgram program;
        program.addShader(&shader);
        if (!program.link(messages)) {
            state.SkipWithError(program.getInfoLog());
            break;
        }
        spirv.clear();
        glslang::GlslangToSpv(*program.getIntermediate(EShLangFragment), spirv);
        benchmark::DoNotOptimize(spirv.data());
    }
    state.counters["output_bytes"] = double(spirv.size() * 4);
    glslang::FinalizeProcess();
}
BENCHMARK(BM_GlslangPixelShaderFromText)->Unit(benchmark::kMicrosecond);

}  // namespace

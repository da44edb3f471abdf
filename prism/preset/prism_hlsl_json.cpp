/*
 * Converts the three- and four-component vectors of hlslpp and interop to and from JSON arrays,
 * each overload going through one shared pair of templates.
 */
#include "prism/prism_hlsl_json.hpp"

#include <nlohmann/json.hpp>

namespace {

using json = nlohmann::json;

// V must hold its components one after another from x on. A value that is no array, or an array
// with fewer than N elements, throws; elements past N are ignored.
template <int N, typename V>
void readComponents(const json& j, V& v) {
    // One component at a time: a failure keeps those before it.
    for (int i = 0; i < N; i++) {
        (&v.x)[i] = j.at(i).template get<float>();
    }
}

template <int N, typename V>
void writeComponents(json& j, const V& v) {
    json array = json::array();
    for (int i = 0; i < N; i++) {
        array.push_back(double((&v.x)[i]));
    }
    j = std::move(array);
}

}  // namespace

namespace hlslpp {

void from_json(const json& j, float3& v) { readComponents<3>(j, v); }
void to_json(json& j, const float3& v) { writeComponents<3>(j, v); }
void from_json(const json& j, float4& v) { readComponents<4>(j, v); }
void to_json(json& j, const float4& v) { writeComponents<4>(j, v); }

}  // namespace hlslpp

namespace interop {

void from_json(const json& j, float3& v) { readComponents<3>(j, v); }
void to_json(json& j, const float3& v) { writeComponents<3>(j, v); }
void from_json(const json& j, float4& v) { readComponents<4>(j, v); }
void to_json(json& j, const float4& v) { writeComponents<4>(j, v); }

}  // namespace interop

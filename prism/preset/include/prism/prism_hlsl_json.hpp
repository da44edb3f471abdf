// The JSON form of the renderer's three- and four-component float vectors:
// an array of the components in order x, y, z (, w). Reading accepts numbers
// and booleans and ignores extra elements; a missing element is an error.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "prism/hlslpp.hpp"
#include "prism/interop.hpp"

namespace hlslpp {

void from_json(const nlohmann::json& j, float3& v);
void to_json(nlohmann::json& j, const float3& v);
void from_json(const nlohmann::json& j, float4& v);
void to_json(nlohmann::json& j, const float4& v);

}  // namespace hlslpp

namespace interop {

void from_json(const nlohmann::json& j, float3& v);
void to_json(nlohmann::json& j, const float3& v);
void from_json(const nlohmann::json& j, float4& v);
void to_json(nlohmann::json& j, const float4& v);

}  // namespace interop

#pragma once
// Records cross every boundary as string-keyed maps in column or member order.
#include <nlohmann/json.hpp>

namespace quilvane {

using Record = nlohmann::ordered_json;
using Json = nlohmann::json;

}  // namespace quilvane

#pragma once
// The cells of a Tiled tile layer: a CSV array, or base64 text that may be zlib or gzip
// compressed.

#include <json/json.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qvpack {

// The layer's global tile ids (flip flags included), top row first; `error` says why
// when they cannot be read (false).
bool readTiledCells(const Json::Value& layer, std::vector<uint32_t>& cells, std::string& error);

}  // namespace qvpack

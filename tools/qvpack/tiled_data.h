#pragma once
// The cells of a Tiled tile layer: a CSV array, or base64 text that may be zlib or gzip
// compressed.

#include <json/json.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qvpack {

// The layer's global tile ids (flip flags included), top row first, from its "data"
// with its "encoding" ("csv" or "base64") and "compression"; `error` says why when they
// cannot be read (false). Compressed data is not inflated past `expected` ids.
bool readTiledCells(const Json::Value& data, const std::string& encoding, const std::string& compression,
                    size_t expected, std::vector<uint32_t>& cells, std::string& error);

}  // namespace qvpack

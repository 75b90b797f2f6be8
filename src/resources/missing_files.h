#pragma once
// The warning for a resource whose file no game source holds: a misspelt name gives a
// handle that never loads, and what is drawn from it never appears. Only the kinds that
// ask for it are reported; the others fail such a load without a word.

#include <string>
#include <string_view>

namespace qv {

struct Resource;

// The kind's loads that find no file are reported from now on.
void reportMissingFiles(std::string_view kindName);

// After a load of `record` that gave no data, with `keyText` the text its file key was
// hashed from: when its kind is reported, the key is not empty and no game source holds
// the file, logs the warning naming the kind and the name, once per record.
void warnWhenFileMissing(const Resource& record, const std::string& keyText);

// Forgets which records were reported (the registry that held them is gone).
void forgetMissingFiles();

}  // namespace qv

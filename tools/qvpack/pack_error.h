#pragma once
// The one way qvpack refuses input: a message naming the file and, where there is one,
// the field. main prints it and nothing is written.

#include <stdexcept>
#include <string>

namespace qvpack {

class PackError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

[[noreturn]] inline void refuse(const std::string& file, const std::string& field, const std::string& message) {
  throw PackError(file + (field.empty() ? std::string() : ": " + field) + ": " + message);
}

}  // namespace qvpack

#pragma once

namespace qv {

inline constexpr const char* kEngineVersion = "5.1.25.04.01";
// The window's title until a script sets one, and the title of every start-up error box.
inline constexpr const char* kDefaultCaption = "Quorvantis Engine 5.1 by the Quorvantis team";

}  // namespace qv

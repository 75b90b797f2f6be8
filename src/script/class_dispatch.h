#pragma once
// The "__index" and "__newindex" functions of class metatables: property reads and
// writes on an instance, dispatched to the class's native getters and setters.
//
// Getters and setters run in the metamethod's own frame, without the stack being cut
// down to their arguments first: a getter finds the native value at index 1, a setter
// the native value at 1 and the new value at 2, and above them lie values they must not
// read. So every getter reads only index 1 and every setter only indexes 1 and 2, each by
// its positive index, and neither counts its arguments (lua_gettop) nor reaches them from
// the top (negative indexes); pushing, popping and lua_settop(L, 2) are all fine.

#include <lua.hpp>

#include <string>

namespace qv {

// Sets the raw fields "__index" and "__newindex" of the class metatable at `meta`, whose
// fields "G" and "S" already hold every getter and setter. The dispatch looks accessors
// up in copies of G and S taken here: changing those tables later changes nothing.
void setClassDispatch(lua_State* L, int meta);

// "Class.property" for the property whose getter or setter runs now on this thread, when
// the function at `function` is a class's __index or __newindex; "" otherwise.
std::string accessedPropertyName(lua_State* L, int function);

}  // namespace qv

#pragma once
// coroutine.close with a bound on the native stack.
//
// Lua 5.4.4 runs the to-be-closed variables of a coroutine that coroutine.close closes
// without counting that call against its own limit on nested native calls (it starts the
// closed coroutine's count afresh). A __close method that closes another such coroutine,
// and so on, then recurses on the native stack until the process ends with SIGSEGV. Lua's
// count bounds every other nesting, resume and wrap included, so one check of the free
// stack where a close starts bounds the whole chain: with too little left, the call raises
// "C stack overflow", as Lua does when its own count runs out.

#include <lua.hpp>

namespace qv {

// Replaces coroutine.close by the guarded form, which otherwise does exactly what the
// library's own does.
void registerCoroutineCloseGuard(lua_State* L);

}  // namespace qv

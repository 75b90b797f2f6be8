#pragma once
// Debug and sanitizer builds check that a native operation leaves the Lua stack as high as
// it should: a walk of a table with lua_next that finds one value too many on the stack
// reads it as its key and stops with "invalid key to 'next'", far from the code that left
// it there. The check aborts at that code instead, naming the function. A Lua error that
// unwinds through the function (the C++ build of Lua throws) is not checked: the protected
// call that catches it resets the stack.
//
// QV_CHECK_STACK(L, change) at the top of a function: when the function returns, the stack
// must be `change` values higher than it was at that line. Release builds compile it out.

#include <lua.hpp>

#ifndef NDEBUG
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace qv {

class StackHeightCheck {
 public:
  StackHeightCheck(lua_State* L, const char* function, int change)
      : L_(L), function_(function), expected_(lua_gettop(L) + change), unwinding_(std::uncaught_exceptions()) {}
  ~StackHeightCheck() {
    if (std::uncaught_exceptions() > unwinding_) return;
    const int top = lua_gettop(L_);
    if (top == expected_) return;
    std::fprintf(stderr, "%s left the Lua stack %d high, expected %d\n", function_, top, expected_);
    std::abort();
  }
  StackHeightCheck(const StackHeightCheck&) = delete;
  StackHeightCheck& operator=(const StackHeightCheck&) = delete;

 private:
  lua_State* L_;
  const char* function_;
  int expected_;
  int unwinding_;
};

}  // namespace qv

#define QV_STACK_CHECK_NAME2(line) qvStackCheck##line
#define QV_STACK_CHECK_NAME(line) QV_STACK_CHECK_NAME2(line)
#define QV_CHECK_STACK(L, change) ::qv::StackHeightCheck QV_STACK_CHECK_NAME(__LINE__)((L), __func__, (change))
#else
#define QV_CHECK_STACK(L, change) static_cast<void>(0)
#endif

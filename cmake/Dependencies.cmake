# Every library the engine links, gathered into one interface target.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
# The C++ build of Lua: lua_error throws, so C++ destructors and lock guards run.
pkg_check_modules(LUA REQUIRED IMPORTED_TARGET lua5.4-c++)
pkg_check_modules(OPENAL REQUIRED IMPORTED_TARGET openal)
pkg_check_modules(OPUSFILE REQUIRED IMPORTED_TARGET opusfile)
pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)
pkg_check_modules(JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
pkg_check_modules(LZ4 REQUIRED IMPORTED_TARGET liblz4)
# The SPIR-V validator: every shader module an archive brings is checked before a driver
# sees it.
pkg_check_modules(SPIRV_TOOLS REQUIRED IMPORTED_TARGET SPIRV-Tools)
# SPIR-V reflection: qvpack writes a shader file's interface from its module, and the
# engine checks a loaded file's interface against its module.
pkg_check_modules(SPIRV_CROSS REQUIRED IMPORTED_TARGET spirv-cross-c-shared)
# Xlib: the engine's own answer to a lost X display (SDL loads the same library).
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
# PNG in: qvpack's Image kind and the tests that make PNG fixtures (not the engine).
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
find_library(CHIPMUNK_LIBRARY chipmunk REQUIRED)
find_path(CHIPMUNK_INCLUDE_DIR chipmunk/chipmunk.h REQUIRED)
find_package(volk CONFIG QUIET)
find_path(VULKAN_INCLUDE_DIR vulkan/vulkan.h REQUIRED)

add_library(qv_deps INTERFACE)
target_link_libraries(qv_deps INTERFACE
  PkgConfig::SDL2 PkgConfig::LUA PkgConfig::OPENAL PkgConfig::OPUSFILE
  PkgConfig::FREETYPE PkgConfig::JSONCPP PkgConfig::LZ4 PkgConfig::SPIRV_TOOLS PkgConfig::SPIRV_CROSS PkgConfig::X11
  ${CHIPMUNK_LIBRARY} Threads::Threads ${CMAKE_DL_LIBS})
target_include_directories(qv_deps INTERFACE ${CHIPMUNK_INCLUDE_DIR} ${VULKAN_INCLUDE_DIR})
if(TARGET volk::volk_headers)
  target_link_libraries(qv_deps INTERFACE volk::volk_headers)
elseif(TARGET volk::volk)
  target_link_libraries(qv_deps INTERFACE volk::volk)
endif()
target_compile_definitions(qv_deps INTERFACE VK_NO_PROTOTYPES)

# The allocator of the engine's executables, in builds without a sanitizer (the sanitizers
# bring their own). The software Vulkan driver takes every recorded command from malloc
# and frees it when the command buffer is reset: tens of thousands a frame. glibc serves
# most of those through its slow paths and, until its thresholds have grown, hands the
# memory back to the system and faults it in again every frame. mimalloc replaces malloc
# for the whole process, the drivers loaded later included, because the executable names
# it before the C library.
add_library(qv_allocator INTERFACE)
if(NOT QV_SANITIZE AND NOT QV_TSAN)
  find_package(mimalloc 2.0 CONFIG REQUIRED)
  # Named even though no symbol of it is called by name: malloc is.
  target_link_options(qv_allocator INTERFACE "LINKER:--no-as-needed")
  target_link_libraries(qv_allocator INTERFACE mimalloc)
  # mimalloc's operator new aborts when memory runs out (it is built as C and cannot
  # throw); the engine's own throws std::bad_alloc as the C++ library's does, and takes
  # only malloc from mimalloc.
  target_sources(qv_allocator INTERFACE ${PROJECT_SOURCE_DIR}/src/core/throwing_new.cpp)
endif()

# qvpack compiles the shaders of the bundled games with glslc and checks them with
# spirv-val (both found on PATH when it runs).
find_program(QV_GLSLC glslc REQUIRED)
find_program(QV_SPIRV_VAL spirv-val REQUIRED)

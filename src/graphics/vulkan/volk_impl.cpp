// volk's entry-point tables and loader functions, compiled once into the engine.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wcast-function-type"
#define VOLK_IMPLEMENTATION
#include "graphics/vulkan/vulkan.h"
#pragma GCC diagnostic pop

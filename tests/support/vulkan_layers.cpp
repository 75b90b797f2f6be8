#include "support/vulkan_layers.h"

#include <filesystem>
#include <fstream>
#include <mutex>

namespace qvtest {

namespace {

constexpr const char* kValidationLibrary = "libVkLayer_khronos_validation.so";
constexpr const char* kTransferFamilyLibrary = "libVkLayer_qv_transfer_family.so";

// The folder of the validation layer's manifest, from the loader's own search folders.
std::string validationLayerFolder() {
  for (const char* folder : {"/usr/local/share/vulkan/explicit_layer.d", "/usr/share/vulkan/explicit_layer.d",
                             "/etc/vulkan/explicit_layer.d"})
    if (std::filesystem::exists(std::filesystem::path(folder) / "VkLayer_khronos_validation.json")) return folder;
  return "/usr/share/vulkan/explicit_layer.d";
}

}  // namespace

const char* const kTransferFamilyLine = "VK_LAYER_QV_transfer_family: queue family 1 (transfer only) runs on family 0";

bool processMapsLibrary(int pid, const std::string& name) {
  std::ifstream maps("/proc/" + (pid > 0 ? std::to_string(pid) : std::string("self")) + "/maps");
  for (std::string line; std::getline(maps, line);)
    if (line.find(name) != std::string::npos) return true;
  return false;
}

std::vector<std::pair<std::string, std::string>> transferFamilyEnvironment(bool synchronization) {
  // The loader stacks the layers in the order it finds their manifests, the first found
  // nearest the application: the validation layer's folder comes first.
  std::vector<std::pair<std::string, std::string>> env = {
      {"VK_LAYER_PATH", validationLayerFolder() + ":" + QV_LAYER_DIR},
      {"VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation:VK_LAYER_QV_transfer_family"}};
  if (synchronization) env.push_back({"VK_LAYER_ENABLES", "VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT"});
  return env;
}

struct LayerWatch::Seen {
  std::mutex mutex;
  std::vector<std::string> libraries;  // asked for and not yet seen
};

LayerWatch::LayerWatch(EngineRun& run, bool synchronization, bool transferFamily)
    : seen_(std::make_shared<Seen>()), transferFamily_(transferFamily) {
  if (transferFamily) {
    for (const auto& [name, value] : transferFamilyEnvironment(synchronization)) run.env[name] = value;
    seen_->libraries = {kValidationLibrary, kTransferFamilyLibrary};
  } else {
    run.env["VK_INSTANCE_LAYERS"] = "VK_LAYER_KHRONOS_validation";
    if (synchronization)
      run.env["VK_LAYER_ENABLES"] = "VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT";
    seen_->libraries = {kValidationLibrary};
  }
  // The layers are mapped from the instance's creation to its end: looked for whenever the
  // engine prints and every 200 ms, until every one has been seen.
  auto before = run.alongside;
  run.alongside = [seen = seen_, before](const std::string& output, int pid) {
    if (before) before(output, pid);
    std::lock_guard lock(seen->mutex);
    std::erase_if(seen->libraries, [pid](const std::string& library) { return processMapsLibrary(pid, library); });
  };
}

std::string LayerWatch::notRun(const EngineResult& result) const {
  std::string text;
  {
    std::lock_guard lock(seen_->mutex);
    for (const std::string& library : seen_->libraries) text += library + " never mapped into the engine; ";
  }
  if (transferFamily_ && !result.hasLine(kTransferFamilyLine))
    text += std::string("no line \"") + kTransferFamilyLine + "\"; ";
  return text;
}

}  // namespace qvtest

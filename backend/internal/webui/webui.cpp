#include "internal/webui/webui.h"

#include <string>
#include <unordered_map>

namespace webui {

const EmbeddedFile* Find(std::string_view path) {
  static const std::unordered_map<std::string_view, const EmbeddedFile*> index = [] {
    std::unordered_map<std::string_view, const EmbeddedFile*> m;
    for (std::size_t i = 0; i < kFileCount; ++i) m.emplace(kFiles[i].path, &kFiles[i]);
    return m;
  }();
  auto it = index.find(path);
  return it == index.end() ? nullptr : it->second;
}

}  // namespace webui

// safetensors weights over a read-only memory map. The header, every shape,
// offset and dtype is checked before any tensor byte is touched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "base/files.h"

namespace qv {

struct TensorInfo {
  std::string dtype;
  std::vector<uint64_t> shape;
  const float* data = nullptr;  // set for F32 tensors only
  uint64_t count = 0;           // number of elements
};

class SafeTensors {
 public:
  // Maps and validates a whole file.
  static Result<std::unique_ptr<SafeTensors>> open(Files& files, const std::filesystem::path& path);
  // Validates bytes that the caller keeps alive (tests; the map uses it too).
  static Result<std::unique_ptr<SafeTensors>> from_bytes(const unsigned char* bytes, size_t size);
  ~SafeTensors();
  SafeTensors(const SafeTensors&) = delete;
  SafeTensors& operator=(const SafeTensors&) = delete;

  const TensorInfo* find(std::string_view name) const;
  size_t size() const { return tensors_.size(); }

 private:
  SafeTensors() = default;
  std::unique_ptr<MappedFile> map_;
  std::unordered_map<std::string, TensorInfo> tensors_;
  std::vector<std::unique_ptr<float[]>> copies_;  // tensors whose bytes were not 4-byte aligned
};

}  // namespace qv

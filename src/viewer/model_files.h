// The model's three files, their SHA-256 fingerprints, the check of the model
// folder and the streamed download of whatever is missing or damaged.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/files.h"
#include "base/result.h"

namespace qv {

class Http;

inline constexpr uint64_t PROGRESS_STEP_BYTES = 8 * 1024 * 1024;
inline constexpr long MODEL_DOWNLOAD_TIMEOUT_SECS = 600;
// No model file may be larger than this (the weights are about 90 MB).
inline constexpr uint64_t MODEL_FILE_MAX_BYTES = uint64_t{1} << 30;
inline constexpr const char* MODEL_DIR_NAME = "all-MiniLM-L6-v2";

struct ModelFile {
  std::string name;
  std::string sha256;  // 64 lower-case hex digits
};

// Where the model comes from; the viewer is started with one.
struct ModelSource {
  std::string base_url;            // each file is fetched from "{base_url}/{name}"
  std::array<ModelFile, 3> files;  // model.safetensors, tokenizer.json, config.json
  long timeout_secs = MODEL_DOWNLOAD_TIMEOUT_SECS;  // for the whole of each file
  uint64_t max_file_bytes = MODEL_FILE_MAX_BYTES;
};

// The build's settings: the program's source.
ModelSource built_in_model_source();

using ProgressFn = std::function<void(std::string)>;

// None when the file is not a regular file or cannot be read to its end;
// read in chunks, never whole.
std::optional<std::string> file_sha256_hex(Files& files, const std::filesystem::path& path);
bool model_files_ready(Files& files, const ModelSource& source, const std::filesystem::path& folder);
// Fetches every missing or damaged file through http; a file takes its name
// only once its fingerprint matched, so an intact file is never replaced by a
// bad one.
Status ensure_model(Files& files, const Http& http, const ModelSource& source, const std::filesystem::path& folder,
                    const ProgressFn& progress);

}  // namespace qv

#include "viewer/model_files.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

#include "platform/http.h"
#include "platform/http_status.h"
#include "base/text_format.h"

#ifndef QV_MODEL_URL
#error "QV_MODEL_URL must be set by the build"
#endif

namespace qv {

namespace {

// One file's download: the answer's status decides before the .part file is
// made, and the progress is told in steps.
struct Transfer {
  Files* files = nullptr;
  const std::string* name = nullptr;
  std::filesystem::path part;
  const ProgressFn* progress = nullptr;
  std::unique_ptr<FileWriter> file;
  uint64_t total = 0;
  uint64_t received = 0;

  Status begin(const HttpStreamStart& start) {
    if (start.status < 200 || start.status > 299)
      return fail(format("{}: the server answered {}", *name, status_text(start.status)));
    auto made = files->create_writer(part);
    if (!made) return fail(made.error());
    file = std::move(*made);
    total = start.length;
    return {};
  }

  Status chunk(std::string_view piece) {
    if (auto written = file->write(piece); !written) return fail(written.error());
    received += piece.size();
    if (total != 0 && received % PROGRESS_STEP_BYTES < piece.size())
      (*progress)(format("Downloading the viewer model: {} {}%", *name, received * 100 / total));
    return {};
  }

  void close() { file.reset(); }
};

}  // namespace

ModelSource built_in_model_source() {
  return {QV_MODEL_URL,
          {ModelFile{"model.safetensors", QV_MODEL_SHA256_SAFETENSORS},
           ModelFile{"tokenizer.json", QV_MODEL_SHA256_TOKENIZER}, ModelFile{"config.json", QV_MODEL_SHA256_CONFIG}},
          MODEL_DOWNLOAD_TIMEOUT_SECS,
          MODEL_FILE_MAX_BYTES};
}

std::optional<std::string> file_sha256_hex(Files& files, const std::filesystem::path& path) {
  // Hashed as it is read: the weights are about 91 MB, and holding them whole
  // at every start would cost that much memory and a copy for nothing.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  auto read = files.read_in_pieces(
      path, [&](std::string_view piece) { return EVP_DigestUpdate(ctx.get(), piece.data(), piece.size()) == 1; });
  if (!read) return std::nullopt;
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), md, &len) != 1) return std::nullopt;
  static const char* HEX = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out.push_back(HEX[md[i] >> 4]);
    out.push_back(HEX[md[i] & 15]);
  }
  return out;
}

bool model_files_ready(Files& files, const ModelSource& source, const std::filesystem::path& folder) {
  for (const auto& f : source.files) {
    auto sha = file_sha256_hex(files, folder / f.name);
    if (!sha || *sha != f.sha256) return false;
  }
  return true;
}

Status ensure_model(Files& files, const Http& http, const ModelSource& source, const std::filesystem::path& folder,
                    const ProgressFn& progress) {
  if (auto made = files.make_folders(folder); !made) return made;
  for (const auto& f : source.files) {
    auto path = folder / f.name;
    if (files.exists(path)) {
      auto sha = file_sha256_hex(files, path);
      if (sha && *sha == f.sha256) continue;
    }
    progress(format("Downloading the viewer model: {}", f.name));

    Transfer t;
    t.files = &files;
    t.name = &f.name;
    t.part = folder / (f.name + ".part");
    t.progress = &progress;
    HttpStreamGet get;
    get.url = format("{}/{}", source.base_url, f.name);
    get.max_redirects = 10;
    // The bound holds for the whole of each file, so a host that trickles
    // bytes cannot keep the download going for ever.
    get.timeout_ms = static_cast<long>(source.timeout_secs) * 1000;
    get.max_bytes = source.max_file_bytes;
    get.on_start = [&t](const HttpStreamStart& start) { return t.begin(start); };
    get.on_piece = [&t](std::string_view piece) { return t.chunk(piece); };
    auto got = http.stream_get(get);
    t.close();
    if (!got) {
      const auto& e = got.error();
      if (e.kind == HttpStreamFailure::Kind::refused) return fail(e.text);
      if (e.kind == HttpStreamFailure::Kind::too_large)
        return fail(format("{}: the download is larger than {} bytes", f.name, source.max_file_bytes));
      return fail(format("{}: {}", f.name, e.text));
    }
    auto sha = file_sha256_hex(files, t.part);
    if (!sha || *sha != f.sha256) {
      files.remove(t.part);
      return fail(format("{}: the download did not match its fingerprint", f.name));
    }
    if (auto moved = files.rename(t.part, path); !moved) return moved;
  }
  return {};
}

}  // namespace qv

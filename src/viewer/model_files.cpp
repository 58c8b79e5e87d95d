#include "viewer/model_files.h"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "platform/http_status.h"
#include "core/files.h"
#include "core/text_format.h"
#include "platform/files.h"

#ifndef QV_MODEL_URL
#error "QV_MODEL_URL must be set by the build"
#endif

namespace qv {

namespace {

std::mutex g_source_mu;
std::optional<ModelSource> g_source_override;

const ModelSource& built_in_source() {
  static const ModelSource s{QV_MODEL_URL,
                             {ModelFile{"model.safetensors", QV_MODEL_SHA256_SAFETENSORS},
                              ModelFile{"tokenizer.json", QV_MODEL_SHA256_TOKENIZER},
                              ModelFile{"config.json", QV_MODEL_SHA256_CONFIG}},
                             MODEL_DOWNLOAD_TIMEOUT_SECS, MODEL_FILE_MAX_BYTES};
  return s;
}

struct Transfer {
  CURL* curl = nullptr;
  const std::string* name = nullptr;
  std::filesystem::path part;
  const ProgressFn* progress = nullptr;
  std::unique_ptr<FileWriter> file;
  bool started = false;
  uint64_t total = 0;
  uint64_t received = 0;
  uint64_t max_bytes = MODEL_FILE_MAX_BYTES;
  std::optional<std::string> error;  // our own failure, which curl only sees as an abort

  // The answer's status decides before the .part file is made.
  bool begin() {
    started = true;
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    if (code < 200 || code > 299) {
      error = format("{}: the server answered {}", *name, status_text(code));
      return false;
    }
    auto made = FileWriter::create(part);
    if (!made) {
      error = made.error();
      return false;
    }
    file = std::move(*made);
    curl_off_t len = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len);
    total = len > 0 ? static_cast<uint64_t>(len) : 0;
    return true;
  }

  size_t chunk(const char* data, size_t n) {
    if (!started && !begin()) return 0;
    if (n == 0) return 0;
    if (received + n > max_bytes) {
      error = format("{}: the download is larger than {} bytes", *name, max_bytes);
      return 0;
    }
    if (auto written = file->write(std::string_view(data, n)); !written) {
      error = written.error();
      return 0;
    }
    received += n;
    if (total != 0 && received % PROGRESS_STEP_BYTES < n)
      (*progress)(format("Downloading the viewer model: {} {}%", *name, received * 100 / total));
    return n;
  }

  void close() { file.reset(); }
};

size_t on_body(char* data, size_t size, size_t nmemb, void* user) {
  return static_cast<Transfer*>(user)->chunk(data, size * nmemb);
}

std::once_flag g_curl_once;

}  // namespace

const char* redirect_protocols(std::string_view url) {
  constexpr std::string_view https = "https:";
  bool secure = url.size() >= https.size() && std::equal(https.begin(), https.end(), url.begin(), [](char a, char b) {
                  return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b);
                });
  return secure ? "https" : "http,https";
}

ModelSource model_source() {
  std::lock_guard g(g_source_mu);
  return g_source_override ? *g_source_override : built_in_source();
}

void set_model_source_for_test(std::optional<ModelSource> source) {
  std::lock_guard g(g_source_mu);
  g_source_override = std::move(source);
}

std::optional<std::string> file_sha256_hex(const std::filesystem::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return std::nullopt;
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(bytes->data(), bytes->size(), md, &len, EVP_sha256(), nullptr) != 1) return std::nullopt;
  static const char* HEX = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out.push_back(HEX[md[i] >> 4]);
    out.push_back(HEX[md[i] & 15]);
  }
  return out;
}

bool model_files_ready(const std::filesystem::path& folder) { return model_files_ready(model_source(), folder); }

bool model_files_ready(const ModelSource& source, const std::filesystem::path& folder) {
  for (const auto& f : source.files) {
    std::error_code ec;
    auto path = folder / f.name;
    auto size = std::filesystem::file_size(path, ec);
    if (ec || size == 0) return false;
    auto sha = file_sha256_hex(path);
    if (!sha || *sha != f.sha256) return false;
  }
  return true;
}

Status ensure_model(const std::filesystem::path& folder, const ProgressFn& progress) {
  return ensure_model(model_source(), folder, progress);
}

Status ensure_model(const ModelSource& source, const std::filesystem::path& folder, const ProgressFn& progress) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail(ec.message());
  std::call_once(g_curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* curl = curl_easy_init();
  if (!curl) return fail("the HTTP client could not be built");
  struct Cleanup {
    CURL* c;
    ~Cleanup() { curl_easy_cleanup(c); }
  } cleanup{curl};

  for (const auto& f : source.files) {
    auto path = folder / f.name;
    if (std::filesystem::exists(path, ec)) {
      auto sha = file_sha256_hex(path);
      if (sha && *sha == f.sha256) continue;
    }
    progress(format("Downloading the viewer model: {}", f.name));

    Transfer t;
    t.curl = curl;
    t.name = &f.name;
    t.part = folder / (f.name + ".part");
    t.progress = &progress;
    t.max_bytes = source.max_file_bytes;
    char errbuf[CURL_ERROR_SIZE] = {0};
    std::string url = format("{}/{}", source.base_url, f.name);
    curl_easy_reset(curl);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, redirect_protocols(url));
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // The bound holds for the whole of each file, so a host that trickles
    // bytes cannot keep the download going for ever.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, source.timeout_secs);
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(source.max_file_bytes));
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    CURLcode rc = curl_easy_perform(curl);
    if (rc == CURLE_OK && !t.started && !t.begin()) rc = CURLE_WRITE_ERROR;  // an empty body
    t.close();
    if (t.error) return fail(*t.error);
    if (rc != CURLE_OK) return fail(format("{}: {}", f.name, errbuf[0] ? errbuf : curl_easy_strerror(rc)));
    auto sha = file_sha256_hex(t.part);
    if (!sha || *sha != f.sha256) {
      std::filesystem::remove(t.part, ec);
      return fail(format("{}: the download did not match its fingerprint", f.name));
    }
    std::filesystem::rename(t.part, path, ec);
    if (ec) return fail(ec.message());
  }
  return {};
}

}  // namespace qv

#include "viewer/safetensors.h"

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>

#include "base/text_format.h"

namespace qv {

namespace {

// A header larger than this is refused before it is parsed.
constexpr uint64_t MAX_HEADER_BYTES = 100'000'000;

size_t dtype_size(std::string_view d) {
  if (d == "F64" || d == "I64" || d == "U64") return 8;
  if (d == "F32" || d == "I32" || d == "U32") return 4;
  if (d == "F16" || d == "BF16" || d == "I16" || d == "U16") return 2;
  if (d == "I8" || d == "U8" || d == "BOOL" || d == "F8_E4M3" || d == "F8_E5M2") return 1;
  return 0;
}

bool mul_overflows(uint64_t a, uint64_t b, uint64_t& out) { return __builtin_mul_overflow(a, b, &out); }

struct Entry {
  std::string name;
  TensorInfo info;
  uint64_t begin = 0, end = 0;
};

// One tensor's entry of the header: its dtype, shape and place in a data
// area of data_size bytes.
Result<Entry> read_entry(const std::string& name, const nlohmann::json& v, uint64_t data_size) {
  auto fail_entry = [&](std::string_view what) { return fail(format("invalid tensor {}: {}", name, what)); };
  if (!v.is_object()) return fail_entry("not an object");
  auto dt = v.find("dtype");
  auto sh = v.find("shape");
  auto off = v.find("data_offsets");
  if (dt == v.end() || !dt->is_string()) return fail_entry("no dtype");
  if (sh == v.end() || !sh->is_array()) return fail_entry("no shape");
  if (off == v.end() || !off->is_array() || off->size() != 2 || !(*off)[0].is_number_unsigned() ||
      !(*off)[1].is_number_unsigned())
    return fail_entry("no data offsets");
  Entry e;
  e.name = name;
  e.info.dtype = dt->get<std::string>();
  size_t elem = dtype_size(e.info.dtype);
  if (elem == 0) return fail_entry(format("unknown dtype {}", e.info.dtype));
  uint64_t count = 1;
  for (const auto& d : *sh) {
    if (!d.is_number_unsigned()) return fail_entry("a dimension is not an unsigned integer");
    uint64_t dim = d.get<uint64_t>();
    if (mul_overflows(count, dim, count)) return fail_entry("its shape overflows");
    e.info.shape.push_back(dim);
  }
  uint64_t nbytes = 0;
  if (mul_overflows(count, elem, nbytes)) return fail_entry("its shape overflows");
  e.info.count = count;
  e.begin = (*off)[0].get<uint64_t>();
  e.end = (*off)[1].get<uint64_t>();
  if (e.begin > e.end || e.end > data_size) return fail_entry("its data lies outside the file");
  if (e.end - e.begin != nbytes) return fail_entry("its data does not match its shape and dtype");
  return e;
}

// The tensors must cover the data area exactly, one after the other.
Status check_coverage(std::vector<Entry>& entries, uint64_t data_size) {
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.begin != b.begin ? a.begin < b.begin : a.end < b.end;
  });
  uint64_t expect = 0;
  for (const auto& e : entries) {
    if (e.begin != expect) return fail(format("invalid tensor {}: its data overlaps or leaves a gap", e.name));
    expect = e.end;
  }
  if (expect != data_size) return fail("the tensors do not cover the whole data area");
  return {};
}

}  // namespace

SafeTensors::~SafeTensors() = default;

Result<std::unique_ptr<SafeTensors>> SafeTensors::open(Files& files, const std::filesystem::path& path) {
  auto map = files.map(path);
  if (!map) return fail(map.error());
  if ((*map)->size() < 8) return fail("header too small");
  auto st_or = from_bytes((*map)->data(), (*map)->size());
  if (!st_or) return st_or;
  (*st_or)->map_ = std::move(*map);
  return st_or;
}

Result<std::unique_ptr<SafeTensors>> SafeTensors::from_bytes(const unsigned char* bytes, size_t size) {
  if (size < 8) return fail("header too small");
  uint64_t n = 0;
  for (int i = 7; i >= 0; --i) n = (n << 8) | bytes[i];
  if (n > MAX_HEADER_BYTES) return fail("header too large");
  if (n > size - 8) return fail("invalid header length: the file is shorter than its header");
  const char* hdr = reinterpret_cast<const char*>(bytes + 8);
  if (n == 0 || hdr[0] != '{') return fail("invalid header start");
  nlohmann::json doc = nlohmann::json::parse(hdr, hdr + n, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return fail("invalid header: not a JSON object");

  uint64_t data_size = size - 8 - n;
  const unsigned char* data = bytes + 8 + n;
  std::vector<Entry> entries;
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    if (it.key() == "__metadata__") continue;
    auto e = read_entry(it.key(), it.value(), data_size);
    if (!e) return fail(e.error());
    entries.push_back(std::move(*e));
  }
  if (auto covered = check_coverage(entries, data_size); !covered) return fail(covered.error());

  std::unique_ptr<SafeTensors> st(new SafeTensors());
  for (auto& e : entries) {
    if (e.info.dtype == "F32" && e.info.count > 0) {
      const unsigned char* p = data + e.begin;
      if (reinterpret_cast<uintptr_t>(p) % alignof(float) == 0) {
        e.info.data = reinterpret_cast<const float*>(p);
      } else {
        auto copy = std::make_unique<float[]>(e.info.count);
        std::memcpy(copy.get(), p, e.info.count * sizeof(float));
        e.info.data = copy.get();
        st->copies_.push_back(std::move(copy));
      }
    }
    st->tensors_.emplace(std::move(e.name), std::move(e.info));
  }
  return st;
}

const TensorInfo* SafeTensors::find(std::string_view name) const {
  auto it = tensors_.find(std::string(name));
  return it == tensors_.end() ? nullptr : &it->second;
}

}  // namespace qv

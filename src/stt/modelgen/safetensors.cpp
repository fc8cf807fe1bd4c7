/*
 * Parses the JSON header of a safetensors file into an index from tensor name to dtype, shape and
 * byte span. Offsets count from the start of the data section, whose size the caller passes in.
 * The first bad entry fails the whole parse, so spans in a returned index lie inside the data and
 * match their shapes.
 */
#include "safetensors.h"

#include <limits>

#include <nlohmann/json.hpp>

namespace kelvora::modelgen {

namespace {

std::uint64_t dtype_bytes(const std::string& dtype) {
  if (dtype == "F32") return 4;
  if (dtype == "F16" || dtype == "BF16") return 2;
  // Zero marks a dtype the parser does not accept.
  return 0;
}

Result<SafetensorsEntry> parse_entry(const std::string& name, const nlohmann::json& value, std::uint64_t data_size) {
  const auto bad = [&](const char* why) { return failure("checkpoint tensor " + name + ": " + why); };
  if (!value.is_object() || !value.contains("dtype") || !value["dtype"].is_string() || !value.contains("shape") ||
      !value["shape"].is_array() || !value.contains("data_offsets") || !value["data_offsets"].is_array() ||
      value["data_offsets"].size() != 2) {
    return bad("not a tensor entry");
  }
  SafetensorsEntry entry;
  entry.dtype = value["dtype"].get<std::string>();
  const std::uint64_t element = dtype_bytes(entry.dtype);
  if (element == 0) return bad("unknown dtype");
  std::uint64_t count = 1;
  for (const auto& dim : value["shape"]) {
    if (!dim.is_number_unsigned()) return bad("bad shape");
    const std::uint64_t d = dim.get<std::uint64_t>();
    // Dividing avoids overflow in the product. With data_size 100 and shape [10, 20], 10 passes,
    // then 10 > 100 / 20 = 5 fails. A zero dimension skips the division and makes the count 0.
    if (d != 0 && count > data_size / d) return bad("larger than the file");
    count *= d;
    entry.shape.push_back(static_cast<std::int64_t>(d));
  }
  for (const auto& offset : value["data_offsets"]) {
    if (!offset.is_number_unsigned()) return bad("bad offsets");
  }
  entry.begin = value["data_offsets"][0].get<std::uint64_t>();
  entry.end = value["data_offsets"][1].get<std::uint64_t>();
  // Ordering is checked first so that the subtraction below cannot wrap.
  if (entry.begin > entry.end || entry.end > data_size) return bad("span outside the file");
  // An F32 tensor of shape [2, 3] must span exactly 24 bytes; an empty shape counts as one
  // element.
  if (entry.end - entry.begin != count * element) return bad("span does not match its shape");
  return entry;
}

}  // namespace

Result<SafetensorsIndex> parse_safetensors_header(std::string_view header, std::uint64_t data_size) {
  // With exceptions off, malformed text yields a discarded value, which is_object() also rejects.
  const nlohmann::json json = nlohmann::json::parse(header, nullptr, false);
  if (!json.is_object()) return failure("checkpoint header is not a JSON object");
  SafetensorsIndex index;
  for (const auto& [name, value] : json.items()) {
    if (name == "__metadata__") continue;
    Result<SafetensorsEntry> entry = parse_entry(name, value, data_size);
    if (!entry) return entry.error();
    index.emplace(name, std::move(entry).value());
  }
  return index;
}

}  // namespace kelvora::modelgen

// The --database URL: whatever bytes come, the parser answers a location or
// a message, and a location it answers is one it would answer again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "options.h"
#include "store/database_url.h"

using namespace kelvora;

namespace {

void check(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view url(reinterpret_cast<const char*>(data), size);
  auto parsed = store::parse_database_url(url);
  if (const auto* error = std::get_if<std::string>(&parsed)) {
    check(!error->empty());
  } else {
    const auto& location = std::get<store::DatabaseLocation>(parsed);
    if (const auto* sqlite = std::get_if<store::SqliteLocation>(&location)) {
      check(url.starts_with("sqlite:") && !sqlite->folder.empty() && "sqlite:" + sqlite->folder == url);
    } else {
      const auto& postgres = std::get<store::PostgresLocation>(location);
      check(postgres.conninfo == url && postgres.conninfo.find('\0') == std::string::npos);
      check(std::holds_alternative<store::DatabaseLocation>(store::parse_database_url(postgres.conninfo)));
    }
  }
  // The same text through the command line.
  auto options = parse_options({"--database", std::string(url)});
  check(std::holds_alternative<Options>(options) == std::holds_alternative<store::DatabaseLocation>(parsed));
  return 0;
}

// The command line of kelvora-server.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "settings.h"
#include "store/database_url.h"

namespace kelvora {

struct Options {
  int port = 8787;  // 0 picks a free port, printed at start
  store::DatabaseLocation database;
  std::string bind = "127.0.0.1";
  std::vector<std::string> allowed_origins = {"kelvora-app://localhost", "http://localhost:1420"};
  ServiceSettings settings;
};

struct HelpRequested {};

// Options, a request for the usage text, or an error message.
std::variant<Options, HelpRequested, std::string> parse_options(const std::vector<std::string>& args);

extern const char* const kUsageText;

}  // namespace kelvora

// Service settings that the request handlers and the worker read.
#pragma once

#include <cstdint>
#include <string_view>

namespace kelvora {

struct ServiceSettings {
  std::int64_t access_token_ttl = 3600;  // seconds
  std::int64_t refresh_token_ttl = 30 * 86400;
  std::int64_t ticket_ttl = 300;
  std::int64_t free_ai_limit = 30;  // AI uses a month on the free plan
  std::int64_t pro_ai_limit = 1000;
};

inline std::int64_t ai_limit(std::string_view plan, const ServiceSettings& settings) {
  return plan == "pro" ? settings.pro_ai_limit : settings.free_ai_limit;
}

}  // namespace kelvora

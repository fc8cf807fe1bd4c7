/*
 * Lets pages from a fixed list of origins read the answers and answers their preflight requests;
 * both handlers apply the same origin test.
 */
#include "cors.h"

#include <algorithm>

namespace kelvora::http {

void install_cors(httplib::Server& server, std::vector<std::string> allowed_origins) {
  auto allowed = [origins = std::move(allowed_origins)](const httplib::Request& req) {
    const std::string origin = req.get_header_value("Origin");
    // Compares the whole string, so scheme and port must match too.
    return !origin.empty() && std::find(origins.begin(), origins.end(), origin) != origins.end();
  };
  // Every answer, failures included, names the origin it may be read by.
  server.set_post_routing_handler([allowed](const httplib::Request& req, httplib::Response& res) {
    // Set for refused origins as well, so that a cache keeps answers for different origins apart.
    res.set_header("Vary", "Origin");
    if (allowed(req)) res.set_header("Access-Control-Allow-Origin", req.get_header_value("Origin"));
  });
  server.Options(".*", [allowed](const httplib::Request& req, httplib::Response& res) {
    if (!allowed(req)) {
      res.status = 403;
      return;
    }
    // The allowed origin itself is added by the post-routing handler above.
    res.status = 204;
    res.set_header("Access-Control-Allow-Methods", "GET, POST, PATCH, DELETE, OPTIONS");
    res.set_header("Access-Control-Allow-Headers", "Authorization, Content-Type, Idempotency-Key");
    res.set_header("Access-Control-Max-Age", "600");
  });
}

}  // namespace kelvora::http

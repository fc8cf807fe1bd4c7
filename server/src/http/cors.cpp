/*
 * Registers two hooks on the router: one adds the CORS headers after routing, the other answers
 * OPTIONS preflights. Both share one check, that the Origin header equals a listed origin exactly.
 */
#include "cors.h"

#include <algorithm>

namespace kelvora::http {

void install_cors(Router& router, std::vector<std::string> allowed_origins) {
  auto allowed = [origins = std::move(allowed_origins)](const Request& req) {
    const std::string origin = req.header_value("Origin");
    return !origin.empty() && std::find(origins.begin(), origins.end(), origin) != origins.end();
  };
  // Every answer, failures included, names the origin it may be read by.
  router.after_routing([allowed](const Request& req, Response& res) {
    // Sent to refused origins too, so a cache does not reuse one origin's answer for another.
    res.set_header("Vary", "Origin");
    if (allowed(req)) res.set_header("Access-Control-Allow-Origin", req.header_value("Origin"));
  });
  router.options(".*", [allowed](const Request& req, Response& res) {
    if (!allowed(req)) {
      res.status = 403;
      return;
    }
    res.status = 204;
    res.set_header("Access-Control-Allow-Methods", "GET, POST, PATCH, DELETE, OPTIONS");
    res.set_header("Access-Control-Allow-Headers", "Authorization, Content-Type, Idempotency-Key");
    // Browsers may reuse the preflight's answer for 600 seconds.
    res.set_header("Access-Control-Max-Age", "600");
  });
}

}  // namespace kelvora::http

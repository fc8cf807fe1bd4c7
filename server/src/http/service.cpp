/*
 * Puts the HTTP service together on one server: body limit, error handlers and CORS first, then
 * the JSON routes through one Api, then the sign-in pages. Handlers keep references to the store
 * and options.settings, so both must outlive the server.
 */
#include "service.h"

#include "api.h"
#include "cors.h"
#include "routes.h"

namespace kelvora::http {

namespace {

constexpr std::size_t kMaxBodyBytes = 1 << 20;

}  // namespace

void install_service(httplib::Server& server, store::Store& store, Worker& worker, const Options& options) {
  server.set_payload_max_length(kMaxBodyBytes);
  install_error_handlers(server);
  install_cors(server, options.allowed_origins);

  Api api(server, store);
  add_auth_routes(api, options.settings);
  add_user_routes(api, options.settings);
  add_transcript_routes(api, worker);
  add_task_routes(api);
  add_calendar_routes(api);
  add_brief_routes(api);
  add_signin_pages(server, store, options.settings);
}

}  // namespace kelvora::http

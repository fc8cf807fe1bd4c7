/*
 * Fills one router for the whole service: CORS first, then the JSON routes through an Api that
 * lives only for this call, then the sign-in pages straight on the router.
 */
#include "service.h"

#include "api.h"
#include "cors.h"
#include "routes.h"

namespace kelvora::http {

void install_service(Router& router, store::Store& store, Worker& worker, const Options& options) {
  install_cors(router, options.allowed_origins);

  Api api(router, store);
  add_auth_routes(api, options.settings);
  add_user_routes(api, options.settings);
  add_transcript_routes(api, worker);
  add_task_routes(api);
  add_calendar_routes(api);
  add_brief_routes(api);
  add_signin_pages(router, store, options.settings);
}

}  // namespace kelvora::http

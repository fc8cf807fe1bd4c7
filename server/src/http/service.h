// The whole HTTP face of the service on one router: CORS, the JSON routes
// and the sign-in pages (the limits are the HTTP server's).
#pragma once

#include "options.h"
#include "router.h"
#include "store/store.h"
#include "worker.h"

namespace kelvora::http {

void install_service(Router& router, store::Store& store, Worker& worker, const Options& options);

}  // namespace kelvora::http

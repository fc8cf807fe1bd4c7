// The whole HTTP face of the service on one server: limits, error answers,
// CORS, the JSON routes and the sign-in pages.
#pragma once

#include <httplib.h>

#include "options.h"
#include "pool.h"
#include "worker.h"

namespace kelvora::http {

void install_service(httplib::Server& server, db::Pool& pool, Worker& worker, const Options& options);

}  // namespace kelvora::http

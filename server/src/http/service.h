// The whole HTTP face of the service on one server: limits, error answers,
// CORS, the JSON routes and the sign-in pages.
#pragma once

#include <httplib.h>

#include "options.h"
#include "store/store.h"
#include "worker.h"

namespace kelvora::http {

void install_service(httplib::Server& server, store::Store& store, Worker& worker, const Options& options);

}  // namespace kelvora::http

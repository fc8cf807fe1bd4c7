// Registration of the service's routes, one function per resource.
#pragma once

#include "api.h"
#include "settings.h"
#include "worker.h"

namespace kelvora::http {

void add_auth_routes(Api& api, const ServiceSettings& settings);
void add_user_routes(Api& api, const ServiceSettings& settings);
void add_transcript_routes(Api& api, Worker& worker);
void add_task_routes(Api& api);
void add_calendar_routes(Api& api);
void add_brief_routes(Api& api);

// The browser start pages of the two providers and their local sign-in form.
void add_signin_pages(Router& router, store::Store& store, const ServiceSettings& settings);

}  // namespace kelvora::http

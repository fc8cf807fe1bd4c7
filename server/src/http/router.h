// Which handler answers a request: routes by method and a pattern that must
// match the whole path, a handler that sees every answer after routing, and
// the JSON failures for what no route answers or a handler threw.
#pragma once

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "message.h"

namespace kelvora::http {

using RouteHandler = std::function<void(const Request&, Response&)>;

class Router {
 public:
  // `pattern` is a regular expression over the decoded path; its groups land
  // in Request::matches.
  void add(std::string method, const std::string& pattern, RouteHandler handler);
  void get(const std::string& pattern, RouteHandler handler) { add("GET", pattern, std::move(handler)); }
  void post(const std::string& pattern, RouteHandler handler) { add("POST", pattern, std::move(handler)); }
  void patch(const std::string& pattern, RouteHandler handler) { add("PATCH", pattern, std::move(handler)); }
  void del(const std::string& pattern, RouteHandler handler) { add("DELETE", pattern, std::move(handler)); }
  void options(const std::string& pattern, RouteHandler handler) { add("OPTIONS", pattern, std::move(handler)); }
  // Runs on every answer the routes give, failures included.
  void after_routing(RouteHandler handler) { after_ = std::move(handler); }

  // The answer to a whole request. HEAD is routed as GET. Safe to call from
  // several threads once the routes are in.
  Response handle(Request& request) const;

 private:
  struct Route {
    std::string method;
    std::regex pattern;
    RouteHandler handler;
  };
  void route(Request& request, Response& response) const;

  std::vector<Route> routes_;
  RouteHandler after_;
};

// {"message": ...} answers the HTTP layer gives itself: 400, 404, 413, 417,
// 431, 500, 501 and 503.
Response failure_response(int status);

}  // namespace kelvora::http

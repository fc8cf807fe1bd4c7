/*
 * Finds the handler for a request and turns failures into JSON answers. handle calls route, which
 * tries the routes in the order they were added and runs the first whose method and pattern both
 * fit. No fit gives 404, an unavailable store 503 and any other exception 500. The after-routing
 * handler then gets the finished answer, outside the try block, so what it throws reaches the
 * caller of handle.
 */
#include "router.h"

#include <iostream>
#include <nlohmann/json.hpp>

#include "store/store.h"

namespace kelvora::http {

namespace {

const char* failure_text(int status) {
  switch (status) {
    case 404:
      return "Bulunamadı.";
    case 413:
      return "İstek çok büyük.";
    case 417:
      return "Bu Expect başlığı desteklenmiyor.";
    case 431:
      return "İstek başlığı çok büyük.";
    case 501:
      return "Bu istek yöntemi desteklenmiyor.";
    case 503:
      return "Hizmet şu anda kullanılamıyor, lütfen biraz sonra tekrar deneyin.";
    case 500:
      return "Sunucu hatası, lütfen tekrar deneyin.";
    // Also covers statuses without a text of their own, such as the reader's 414.
    default:
      return "Geçersiz istek.";
  }
}

}  // namespace

Response failure_response(int status) {
  Response response;
  response.status = status;
  response.set_content(nlohmann::json{{"message", failure_text(status)}}.dump(), "application/json; charset=utf-8");
  return response;
}

void Router::add(std::string method, const std::string& pattern, RouteHandler handler) {
  routes_.push_back({std::move(method), std::regex(pattern), std::move(handler)});
}

void Router::route(Request& request, Response& response) const {
  const std::string_view method = request.method == "HEAD" ? std::string_view("GET") : request.method;
  for (const auto& candidate : routes_) {
    std::smatch found;
    if (candidate.method != method || !std::regex_match(request.path, found, candidate.pattern)) continue;
    // Copies the groups as strings, since found only points into request.path: "/tasks/42" against
    // /tasks/(\d+) gives "/tasks/42" and "42".
    request.matches.assign(found.begin(), found.end());
    candidate.handler(request, response);
    return;
  }
  response = failure_response(404);
}

Response Router::handle(Request& request) const {
  Response response;
  const auto log = [&request](const char* what) {
    std::cerr << "kelvora-server: " << request.method << ' ' << request.path << ": " << what << '\n';
  };
  try {
    route(request, response);
  } catch (const store::Unavailable& e) {
    log(e.what());
    // Replaces the whole response, so nothing the handler set before it threw is sent.
    response = failure_response(503);
  } catch (const std::exception& e) {
    log(e.what());
    response = failure_response(500);
  } catch (...) {
    log("unknown error");
    response = failure_response(500);
  }
  if (after_) after_(request, response);
  return response;
}

}  // namespace kelvora::http

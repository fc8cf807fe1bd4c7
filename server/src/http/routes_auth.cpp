/*
 * Registers the two routes that hand out a token pair: one takes a sign-in ticket, the other a
 * refresh token. Both are open, check their field before asking the store, and answer through
 * token_body, so a client reads the same shape from either. The handlers keep a reference to
 * settings, which must outlive them.
 */
#include "routes.h"

namespace kelvora::http {

namespace {

json token_body(const store::TokenPair& pair) {
  return json{{"access_token", pair.access_token},
              {"refresh_token", pair.refresh_token},
              {"token_type", "Bearer"},
              {"expires_in", pair.expires_in}};
}

}  // namespace

void add_auth_routes(Api& api, const ServiceSettings& settings) {
  api.post(R"(/auth/(google|apple)/exchange)",
           [&settings](Call& call) {
             auto ticket = string_field(call.body, "ticket");
             if (!ticket || ticket->empty()) return invalid("ticket", "Giriş bileti eksik.");
             // The captured group is the provider named in the path: "google" for
             // /auth/google/exchange.
             auto pair = call.store.exchange_ticket(call.request.matches[1], *ticket, settings);
             if (!pair) return failure(400, "Giriş bileti geçersiz ya da süresi dolmuş.");
             return Reply{200, token_body(*pair)};
           },
           Access::kOpen);

  api.post(
      "/auth/refresh",
      [&settings](Call& call) {
        auto refresh = string_field(call.body, "refresh_token");
        if (!refresh || refresh->empty()) return invalid("refresh_token", "Yenileme anahtarı eksik.");
        auto pair = call.store.rotate(*refresh, settings);
        if (!pair) return failure(401, "Oturum yenilenemedi, lütfen yeniden giriş yapın.");
        return Reply{200, token_body(*pair)};
      },
      Access::kOpen);
}

}  // namespace kelvora::http
